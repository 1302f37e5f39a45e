#include "site/page_rewrite.hpp"

#include <gtest/gtest.h>

#include <span>

namespace zorv::site {
namespace {

const WikiLinkIndex kOnlyModuleAuth = wiki_link_index({"modules/auth", "overview"});

TEST(WikiLinkIndexTest, FullPathWinsAndFirstNoteOwnsTheBareName) {
    WikiLinkIndex index = wiki_link_index({"auth", "modules/auth", "x/auth", "y/auth"});
    EXPECT_EQ(index.at("auth"), "/wiki/auth");  // a full key replaces the bare name of an earlier note
    EXPECT_EQ(index.at("modules/auth"), "/wiki/modules/auth");
    index = wiki_link_index({"x/auth", "y/auth"});
    EXPECT_EQ(index.at("auth"), "/wiki/x/auth");  // the first one listed owns it
    EXPECT_EQ(index.at("y/auth"), "/wiki/y/auth");
}

TEST(WikiLinkIndexTest, FileNamesAreEncodedInTheLinks) {
    const WikiLinkIndex index = wiki_link_index({"notas/f x", "f%20x", "h#1?", "a(b)"});
    EXPECT_EQ(index.at("notas/f x"), "/wiki/notas/f%20x");
    EXPECT_EQ(index.at("f x"), "/wiki/notas/f%20x");
    // Names the site cannot serve lead to the page it serves instead.
    EXPECT_EQ(index.at("f%20x"), "/wiki/f~2520x");
    EXPECT_EQ(index.at("h#1?"), "/wiki/h~231~3F");
    std::vector<std::string> unresolved;
    EXPECT_EQ(convert_wikilinks("[[a(b)|x]]", index, unresolved), "[x](/wiki/a%28b%29)");
}

TEST(WikilinkTest, Conversions) {
    struct Case {
        const char* in;
        const char* out;
        std::vector<std::string> unresolved;
    } cases[] = {
        {"ver [[auth]] y [[auth.md]]", "ver [auth](/wiki/modules/auth) y [auth.md](/wiki/modules/auth)", {}},
        {"[[modules/auth]]", "[modules/auth](/wiki/modules/auth)", {}},
        {"[[ modules/auth.md.md | Auth ]]", "[Auth](/wiki/modules/auth)", {}},
        {"[[Modules/Auth]]", "Modules/Auth", {"Modules/Auth"}},  // case matters
        {"[[modules/auth#Set up the Token|token]]", "[token](/wiki/modules/auth#set-up-the-token)", {}},
        {"[[auth#]]", "[auth#](/wiki/modules/auth#)", {}},  // an empty anchor gives "#" alone
        {"[[auth|]]", "[](/wiki/modules/auth)", {}},
        {"[[missing#x|see]] [[missing#x]]", "see missing#x", {"missing#x"}},  // recorded once
        // An embed of a note is a link to its page (an image of a page fails the site's build).
        {"![[overview]]", "[overview](/wiki/overview)", {}},
        {"[[a", "[[a", {}},
        {"[[a]] y [[b", "a y [[b", {"a"}},
        {"[[x]]]]", "x]]", {"x"}},
        // An escaped "[" opens no wikilink; an escaped backslash before it does not count.
        {"\\[[auth]] \\[\\[x]] \\[[`a1b2`](https://a.b/c)] - \\[\\[noreturn]]",
         "\\[[auth]] \\[\\[x]] \\[[`a1b2`](https://a.b/c)] - \\[\\[noreturn]]",
         {}},
        {"\\\\[[auth]] \\[[[auth]]]", "\\\\[auth](/wiki/modules/auth) \\[[auth](/wiki/modules/auth)]", {}},
        // A label holding code, as the section indexes write titles: the code stays code.
        {"- [[modules/auth|Uso de `Vec<T>` en código]]\n", "- [Uso de `Vec<T>` en código](/wiki/modules/auth)\n", {}},
        {"[[auth#Set up|usa ``a|b`` y `c`]] [[overview|`d`]]",
         "[usa ``a|b`` y `c`](/wiki/modules/auth#set-up) [`d`](/wiki/overview)",
         {}},
        {"[[missing|ver `x`]] [[missing]]", "ver `x` missing", {"missing"}},
        // Code alone, and code that the "]]" does not follow on the same line, stays as written.
        {"`[[auth]]` y `[[x]]`", "`[[auth]]` y `[[x]]`", {}},
        {"[[auth|`a`\n]] [[auth|`b\nc`]]", "[[auth|`a`\n]] [[auth|`b\nc`]]", {}},
        {"[[auth|`a`\n```\n]]\n```\n", "[[auth|`a`\n```\n]]\n```\n", {}},
        {"[[auth|`a` <!-- b --> c]]", "[[auth|`a` <!-- b --> c]]", {}},
        // A "]]" in code ends the link for readers of wikilinks: no link in prose.
        {"[[auth|`]]` b]] [[auth|`c`]]", "[[auth|`]]` b]] [`c`](/wiki/modules/auth)", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> unresolved;
        EXPECT_EQ(convert_wikilinks(c.in, kOnlyModuleAuth, unresolved), c.out) << c.in;
        EXPECT_EQ(unresolved, c.unresolved) << c.in;
    }
}

TEST(WikilinkTest, UnresolvedListKeepsFirstOccurrenceOrderAcrossPages) {
    std::vector<std::string> unresolved{"b"};
    convert_wikilinks("[[a]] [[b]]\n", kOnlyModuleAuth, unresolved);
    convert_wikilinks("[[c]] [[a]]\n", kOnlyModuleAuth, unresolved);
    EXPECT_EQ(unresolved, (std::vector<std::string>{"b", "a", "c"}));
}

TEST(WikilinkTest, CodeIsNotConverted) {
    std::vector<std::string> unresolved;
    std::string text = "`[[auth]]` [[auth]]\n```\n[[auth]]\n```\n``[[auth]]`` x\r\nend `[[auth]]";
    EXPECT_EQ(convert_wikilinks(text, kOnlyModuleAuth, unresolved),
              "`[[auth]]` [auth](/wiki/modules/auth)\n```\n[[auth]]\n```\n"
              // a double-backtick span is code; an unpaired backtick is text
              "``[[auth]]`` x\r\nend `[auth](/wiki/modules/auth)");
    EXPECT_TRUE(unresolved.empty());
}

TEST(RelativeLinkTest, Rewrites) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"[code](../src/main.rs)", "code (`../src/main.rs`)"},
        {"[x](other.md#part)", "x (`other.md#part`)"},
        {"[x](../README.md)", "x (`../README.md`)"},
        {"[x]()", "x (``)"},
        {"[x](.md)", "[x](.md)"},  // three bytes ending in ".md"
        {"[x](other.md) [s](sub/other.md)", "[x](other.md) [s](sub/other.md)"},
        {"[x](#top) [y](/guide) [z](https://a.b/c) [m](mailto:team)",
         "[x](#top) [y](/guide) [z](https://a.b/c) [m](mailto:team)"},
        {"![logo](img/logo.png)", "!logo (`img/logo.png`)"},
        {"a](b) [c](d.rs)", "a\\](b) c (`d.rs`)"},  // no "[" before the first "](": its "]" escaped
        {"a\\](b) a](c.md)", "a\\](b) a](c.md)"},
        // A label begun before a code span or on a line before.
        {"[`a`](../x.rs) y", "[`a`\\](../x.rs) y"},
        {"[`a`](x.md) [`b` c](https://a.b)", "[`a`](x.md) [`b` c](https://a.b)"},
        {"[a\nb](../x.rs)", "[a\nb\\](../x.rs)"},
        {"[a [b](c.rs)", "[a b (`c.rs`)"},  // the last "[" opens the label
        {"[x](y.rs", "[x](y.rs"},           // no ")"
        {"`[x](y.rs)` [x](y.rs)", "`[x](y.rs)` x (`y.rs`)"},
        // Parentheses inside a target pair up; a backslash escapes one.
        {"[x](a(b).md) y", "[x](a(b).md) y"},
        {"[x](../a(b)c.rs) y", "x (`../a(b)c.rs`) y"},
        {"[x](a\\)b.md)", "[x](a\\)b.md)"},
        {"[x](a(b.md", "[x](a(b.md"},
        // Only a scheme at the start of the destination leads to another site.
        {"[t](<(https://a.b)>) [u](<https://a.b>)", "t (`<(https://a.b)>`) [u](<https://a.b>)"},
        {"[v](x/https://a.b) [w](http+x://a.b)", "v (`x/https://a.b`) w (`http+x://a.b`)"},
        // A link whose label holds an image.
        {"[![b](https://img.shields.io/b.svg)](LICENSE) y", "![b](https://img.shields.io/b.svg) (`LICENSE`) y"},
        {"[![b](https://img.shields.io/b.svg)](https://a.b/c)", "[![b](https://img.shields.io/b.svg)](https://a.b/c)"},
        {"[a ![b](b.png) c](x.md)", "[a !b (`b.png`) c](x.md)"},
        {"\\[![b](https://i.j/b.svg)](x.rs)", "\\[![b](https://i.j/b.svg)\\](x.rs)"},
    };
    for (const auto& c : cases) EXPECT_EQ(rewrite_relative_links(c.in), c.out) << c.in;
}

TEST(StrayLtTest, OnlyMarkupThatVitePressCanCloseStays) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Uso de Vec<T> sin límite", "Uso de Vec&lt;T> sin límite"},
        {"List<int> y a < b", "List&lt;int> y a &lt; b"},
        {"<br> <br/> <hr /> <img src=\"a.png\">", "<br> <br/> <hr /> <img src=\"a.png\">"},
        {"<details>\n<summary>Más</summary>\n</details>", "<details>\n<summary>Más</summary>\n</details>"},
        {"<div", "&lt;div"},  // a tag that goes on past the line is not let through
        {"<!-- nota -->", "<!-- nota -->"},
        {"<https://example.com/a?b=1> <mailto:x@y.z> <ana@example.com>",
         "<https://example.com/a?b=1> <mailto:x@y.z> <ana@example.com>"},
        {"<https://a b> <a@> <a@-b.c>", "&lt;https://a b> &lt;a@> &lt;a@-b.c>"},
        {"<Badge> <DIV> <T> <details2> <span_x>", "&lt;Badge> &lt;DIV> &lt;T> &lt;details2> &lt;span_x>"},
        {"<script>alert(1)</script> <style>", "&lt;script>alert(1)&lt;/script> &lt;style>"},
        {"<!DOCTYPE html> <?php", "&lt;!DOCTYPE html> &lt;?php"},
        {"`Vec<T>` Vec<T>\n```\nVec<T>\n```\n", "`Vec<T>` Vec&lt;T>\n```\nVec<T>\n```\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(escape_stray_lt(c.in), c.out) << c.in;
}

TEST(StrayLtTest, TagsThatDoNotPairAreText) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"usa un <div> como contenedor", "usa un &lt;div> como contenedor"},
        {"fin </div> suelto y </title>", "fin &lt;/div> suelto y &lt;/title>"},
        // Pairs over lines and paragraphs, nested, self-closing or void.
        {"<details>\n<summary>Más</summary>\n\nTexto\n\n</details>\n",
         "<details>\n<summary>Más</summary>\n\nTexto\n\n</details>\n"},
        {"<div><span>a</span><div/> <br></br> <img src=a></div>",
         "<div><span>a</span><div/> <br></br> <img src=a></div>"},
        // An end tag closes the nearest open element of its name; what was
        // opened inside it and is still open does not pair.
        {"<b><i>x</b> </i>", "<b>&lt;i>x</b> &lt;/i>"},
        {"<p>uno<p>dos</p>", "&lt;p>uno<p>dos</p>"},
        // Tags in code are not counted.
        {"<div>\n\n```\n</div>\n```\n`</div>`\n", "&lt;div>\n\n```\n</div>\n```\n`</div>`\n"},
        // Tags inside text pair within their paragraph, list item or cell.
        {"a <b> c\n\nd </b>", "a &lt;b> c\n\nd &lt;/b>"},
        {"a <b> c\nd </b>", "a <b> c\nd </b>"},
        {"- a <b>\n- c </b>", "- a &lt;b>\n- c &lt;/b>"},
        {"| <b> | </b> |\n|-|-|\n| <i>x</i> | y |", "| &lt;b> | &lt;/b> |\n|-|-|\n| <i>x</i> | y |"},
        {"<div>\n\na <b> c\n\n</div>", "<div>\n\na &lt;b> c\n\n</div>"},
        // An end tag is "</name", white space and ">" to the site's reader:
        // any other is text and closes nothing. Vue reads "</b/>" as the end
        // of an element "b/", in HTML blocks too.
        {"a <b>x</b/> c", "a &lt;b>x&lt;/b/> c"},
        {"a <b>x</b /> c", "a &lt;b>x&lt;/b /> c"},
        {"a <b>x</b\n/> c", "a &lt;b>x&lt;/b\n/> c"},
        {"a <b>x</b > c", "a <b>x</b > c"},
        {"<div><b>x</b/></div>\n", "<div>&lt;b>x&lt;/b/></div>\n"},
        // An unquoted value ends at a control character, where no tag can go on.
        {"a <b title=x\x01>y</b> c", "a &lt;b title=x\x01>y&lt;/b> c"},
        {"a <b title=x\v>y</b> c", "a <b title=x\v>y</b> c"},
    };
    for (const auto& c : cases) EXPECT_EQ(escape_stray_lt(c.in), c.out) << c.in;
}

// A "<" after a backslash is text to the site's reader already: an entity
// after the backslash would show as written, so the entity takes the
// backslash's place. In an HTML block the backslash escapes nothing.
TEST(StrayLtTest, BackslashEscapedLtStaysAsWritten) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a \\<b> c y \\< d", "a &lt;b> c y &lt; d"},
        {"| <code>\\<c></code> | x |\n|-|-|\n", "| <code>&lt;c></code> | x |\n|-|-|\n"},
        // Written as an entity, it is no tag to the rewrites after it.
        {"a \\<img src=\"../x.png\"> \\<a href=\"javascript:x\">y</a>",
         "a &lt;img src=\"../x.png\"> &lt;a href=\"javascript:x\">y&lt;/a>"},
        // An even run of backslashes escapes itself: the tag is a tag.
        {"a \\\\<b> c", "a \\\\&lt;b> c"},
        {"<div>\n\\<b> \\<x\n</div>\n", "<div>\n\\&lt;b> \\&lt;x\n</div>\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(escape_stray_lt(c.in), c.out) << c.in;
}

// The site writes the elements of lists and quotes around the blocks they
// hold: an end tag in an item cannot close an element opened outside it,
// nor one opened in an item stay open past it.
TEST(StrayLtTest, HtmlBlocksPairWithinTheirListItemOrQuote) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"<div>\n\n- a\n\n  </div>\n</div>\n", "<div>\n\n- a\n\n  &lt;/div>\n</div>\n"},
        {"- <div>\n\n  a\n\n  - b\n\n  </div>\n", "- <div>\n\n  a\n\n  - b\n\n  </div>\n"},
        {"- <div>\n- </div>\n", "- &lt;div>\n- &lt;/div>\n"},
        {"> <div>\n\n</div>\n", "> &lt;div>\n\n&lt;/div>\n"},
        {"> <div>\n>\n> </div>\n", "> <div>\n>\n> </div>\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(escape_stray_lt(c.in), c.out) << c.in;
}

// Every tag is read once into one list and decided there: a tag holding
// another in an attribute value is text, and the tags after it keep their
// own decisions.
TEST(StrayLtTest, TagsInsideAttributeValuesAreReadOnce) {
    std::string note = "<span title=\"<b>\">texto\n";
    std::string copy = "&lt;span title=\"&lt;b>\">texto\n";
    for (int i = 0; i < 31; ++i) {
        note += "<i>y</i>\n";
        copy += "<i>y</i>\n";
    }
    EXPECT_EQ(escape_stray_lt(note + "<br>\n"), copy + "<br>\n");
    EXPECT_EQ(escape_stray_lt("<a title=\"<i>\"></a> <i>x</i>"), "&lt;a title=\"&lt;i>\">&lt;/a> <i>x</i>");
    EXPECT_EQ(escape_stray_lt("<a title=\"x<y\">z</a> <em>"), "<a title=\"x<y\">z</a> &lt;em>");
}

// Code and comments take no part in the pairing and stay as written.
TEST(StrayLtTest, CodeAndCommentsStayAsWritten) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a <div> b <!-- </div> --> c", "a &lt;div> b <!-- </div> --> c"},
        {"<div>\n<!--\n</div>\n-->\n", "&lt;div>\n<!--\n</div>\n-->\n"},
        {"<!-- sin cierre <b>", "&lt;!-- sin cierre &lt;b>"},
        {"<div>\n\n~~~\n</div>\n~~~\n\n    </div>\n", "&lt;div>\n\n~~~\n</div>\n~~~\n\n    </div>\n"},
        {"````\n```\n<i>\n````\n<i>", "````\n```\n<i>\n````\n&lt;i>"},
        {"``<i>`` y `<i>`", "``<i>`` y `<i>`"},
    };
    for (const auto& c : cases) EXPECT_EQ(escape_stray_lt(c.in), c.out) << c.in;
}

TEST(CopiedPageTest, BracesInCodeAreShownAsWritten) {
    std::vector<std::string> unresolved;
    EXPECT_EQ(
        rewrite_wiki_page("## La clave `{{ x }}`\n\nUsa `{{ .Name }}`{onclick=x} y {{ y }}.\n\n    {{ z }}\n",
                          kOnlyModuleAuth, unresolved),
        "<div v-pre>\n\n## La clave `{{ x }}`\n</div>\n\nUsa `{{ .Name }}`{v-pre}&#123;onclick=x} y &#123;&#123; y }}.\n\n"
        "<div v-pre>\n\n    {{ z }}\n</div>\n");
    EXPECT_EQ(rewrite_spec_page("~~~\n{{ x }} <div>\n~~~\n"), "~~~\n{{ x }} <div>\n~~~\n");
}

// "<em>" alone on a line opens an HTML block; turned into text, it lets the
// fence below it open, and what the first reading took for code is prose.
TEST(CopiedPageTest, ThePageIsReadAgainWhenTagsBecomeText) {
    EXPECT_EQ(escape_stray_lt("<em>\n```\n<div>\n```\n</div>\n"), "&lt;em>\n```\n<div>\n```\n&lt;/div>\n");
    EXPECT_EQ(rewrite_spec_page("<em>\n```\n\n```\n{{ x }} <b>\n```\n"),
              "&lt;em>\n```\n\n```\n&#123;&#123; x }} &lt;b>\n```\n");
}

// A note and its copy, which the one reading and the step-by-step rewrite
// both give.
struct PageCase {
    const char* in;
    const char* out;
};
void expect_page_on_both_paths(std::span<const PageCase> cases) {
    for (const auto& c : cases) {
        std::vector<std::string> unresolved;
        EXPECT_EQ(rewrite_wiki_page(c.in, kOnlyModuleAuth, unresolved), c.out) << c.in;
        EXPECT_EQ(rewrite_wiki_page_stepwise(c.in, kOnlyModuleAuth, unresolved), c.out) << c.in;
    }
}

// An end tag the site's reader reads as text leaves the element it seems
// to close unclosed: both are text in the copy.
TEST(CopiedPageTest, EndTagsTheSiteReadsAsTextCloseNothing) {
    const PageCase cases[] = {
        {"a <b>x</b/> c\n", "a &lt;b>x&lt;/b/> c\n"},
        {"- a <i>x</i /> c\n", "- a &lt;i>x&lt;/i /> c\n"},
        {"<details>\n<b>x</b/>\n</details>\n", "<details>\n&lt;b>x&lt;/b/>\n</details>\n"},
        {"a <b>x</b > c\n", "a <b>x</b > c\n"},
        // Alone on its line it opens no HTML block: code after it is code.
        {"</b/>\n`<i>` <b>x</b>\n", "&lt;/b/>\n`<i>` <b>x</b>\n"},
        {"<b title=x\x01>\n`<i>`\n", "&lt;b title=x\x01>\n`<i>`\n"},
    };
    expect_page_on_both_paths(cases);
}

// A tag line turned into text lets the lines after it read as text, not as
// the HTML block they were: code there shows what the note holds, not the
// escapes written while it was HTML.
TEST(CopiedPageTest, CodeAfterATagTurnedIntoTextShowsItsText) {
    const PageCase cases[] = {
        {"<Note>\nUse `x<y` and `a{{b}}c`\n</Note>\n", "&lt;Note>\nUse `x<y` and `a{{b}}c`{v-pre}\n&lt;/Note>\n"},
        {"<Listing caption=\"usa `Rc<T>` aqui\">\n", "&lt;Listing caption=\"usa `Rc<T>` aqui\">\n"},
        // Escapes outside the code stay.
        {"<Note>\n`a<b` c<d {{e}}\n</Note>\n", "&lt;Note>\n`a<b` c&lt;d &#123;&#123;e}}\n&lt;/Note>\n"},
    };
    expect_page_on_both_paths(cases);
}

// A comment in text is one for the site's raw HTML reader too, which keeps
// an older rule ("--" inside ends none): what a note comments out stays
// hidden. Comments of HTML blocks are read by the template compiler.
TEST(CopiedPageTest, CommentsInTextStayComments) {
    const PageCase cases[] = {
        {"t<!-- -- c -->t\n", "t<!-- - - c -->t\n"},
        {"a <!-- x --> <!-- ->y --> <!-- z- --> b\n", "a <!-- x --> <!-- ->y --> <!-- z- --> b\n"},
        {"a <!--> b <!---> c\n", "a <!----> b <!----> c\n"},
        // A "<!--" that nothing closes is text; the short forms after it are comments.
        {"a <!-- b <!---> c <!----> d\n", "a &lt;!-- b <!----> c <!----> d\n"},
        {"> q <!-- a --- b --> r\n", "> q <!-- a - - - b --> r\n"},
        {"| a <!-- -- x --> b | c |\n|-|-|\n", "| a <!-- - - x --> b | c |\n|-|-|\n"},
        {"<!-- -- block -->\n\n<div>\n<!-- -- in -->\n</div>\n",
         "<!-- -- block -->\n\n<div>\n<!-- -- in -->\n</div>\n"},
    };
    expect_page_on_both_paths(cases);
}

TEST(CopiedPageTest, FrontMatterStaysAndRewritesRunInOrder) {
    std::vector<std::string> unresolved;
    std::string note =
        "---\ntitle: Auth <T>\nup: [[auth]]\nsummary: \"{{ x }} [r](../r.rs)\"\n---\n"
        "# Auth\n\nVer [[auth|el módulo]], [src](../src/a.rs) y {{ valor }} con Vec<T>.\n";
    EXPECT_EQ(rewrite_wiki_page(note, kOnlyModuleAuth, unresolved),
              "---\ntitle: Auth <T>\nup: [[auth]]\nsummary: \"{{ x }} [r](../r.rs)\"\n---\n"
              "# Auth\n\nVer [el módulo](/wiki/modules/auth), src (`../src/a.rs`) y &#123;&#123; valor }} con "
              "Vec&lt;T>.\n");
    EXPECT_TRUE(unresolved.empty());

    // A relative link to a file whose name holds "<" ends up as inline code, untouched.
    EXPECT_EQ(rewrite_spec_page("# Spec\n\n[[auth]] [a](../a<b>.rs) {{x}} <T>\n"),
              "# Spec\n\n[[auth]] a (`../a<b>.rs`) &#123;&#123;x}} &lt;T>\n");
    // Without a front matter block the whole text is rewritten.
    EXPECT_EQ(rewrite_spec_page("title: x\n---\n<T>\n"), "title: x\n---\n&lt;T>\n");
}

TEST(CopiedPageTest, SectionIndexTitleWithCodeIsOneLink) {
    std::vector<std::string> unresolved;
    EXPECT_EQ(
        rewrite_wiki_page("# Módulos\n\n- [[modules/auth|Caja &lt;div> con `Vec<T>`]]\n", kOnlyModuleAuth, unresolved),
        "# Módulos\n\n- [Caja &lt;div> con `Vec<T>`](/wiki/modules/auth)\n");
    EXPECT_TRUE(unresolved.empty());
}

// VitePress's own syntax in a note reads as the text it is: no include or
// snippet reaches a file, no attribute list is read, and what VitePress
// writes into the page as it is (alert titles, fence info strings) is escaped.
TEST(SiteSyntaxTest, NotesNeverActAsVitePressSyntax) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        // Includes are read anywhere, code and front matter too.
        {"<!--@include: ../../../velmora-doc.toml-->", "<!--\u2060@include: ../../../velmora-doc.toml-->"},
        {"```\n<!-- @include: ./a.md -->\n```\n", "```\n<!--\u2060 @include: ./a.md -->\n```\n"},
        {"---\ntitle: \"<!-- @include: x -->\"\n---\n", "---\ntitle: \"<!--\u2060 @include: x -->\"\n---\n"},
        {"`<!--\u00a0@include: x-->`", "`<!--\u2060\u00a0@include: x-->`"},
        {"<!-- nada -->\n", "<!-- nada -->\n"},
        // Snippet lines are text.
        {"<<< ../secreto.txt\n", "&lt;&lt;&lt; ../secreto.txt\n"},
        {"> <<< @/snippets/a.js{2}\n", "> &lt;&lt;&lt; @/snippets/a.js&#123;2}\n"},
        // Attribute lists stay text; "{" without "}" and code stay as written.
        {"`x`{% endraw %}", "`x`&#123;% endraw %}"},
        {"## Extractos {%- include badge.html -%}\n", "## Extractos &#123;%- include badge.html -%}\n"},
        {"pulsa {onclick=alert(1)}", "pulsa &#123;onclick=alert(1)}"},
        {"`{a}` y { sin cierre", "`{a}` y { sin cierre"},
        // One plain name is kept: a heading's id, a container's option.
        {"## Título {#titulo}\n::: details Ver {open}\n", "## Título {#titulo}\n::: details Ver {open}\n"},
        {"a {onload} b {v-if} c {#a b}", "a &#123;onload} b &#123;v-if} c &#123;#a b}"},
        {"`{{ x }}`", "`{{ x }}`{v-pre}"},
        // Alert titles and info strings are written raw by VitePress.
        {"> [!info] Usa `<iframe>`\n> texto <b>a</b>\n", "> [!info] Usa `&lt;iframe>`\n> texto <b>a</b>\n"},
        {"> [!TIP] {{ x }} {a}\n", "> [!TIP] &#123;&#123; x }} &#123;a}\n"},
        {"> a\n> [!info] <b>\n", "> a\n> [!info] &lt;b>\n"},
        {"> a\n\n> [!warning]- Plegado `<iframe>`\n", "> a\n\n> [!warning]- Plegado `&lt;iframe>`\n"},
        {"> a\r\n\r\n> [!info] <b>\r\n", "> a\r\n\r\n> [!info] &lt;b>\r\n"},
        {"```<b>\nx <i>\n```\n", "```&lt;b>\nx <i>\n```\n"},
        // A component's tag opening a line would end the paragraph and its
        // code: the lines are joined, a line break reading as a space there.
        {"`cmd <x>\n<arg>` fin\n", "`cmd <x> <arg>` fin\n"},
        {"> `a\n> <arg>` b\n", "> `a <arg>` b\n"},
        {"~~~ js\"onload=x\nx\n~~~\n", "~~~ js&quot;onload=x\nx\n~~~\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> unresolved;
        EXPECT_EQ(rewrite_wiki_page(c.in, kOnlyModuleAuth, unresolved), c.out) << c.in;
    }
}

// The site's attribute reader takes a "{…}" from the end of a text, after
// code, a link or emphasis, and whole lines of one: each such "{" is written
// as text, a heading's trailing "{#id}" stays, and braces it leaves alone
// stay as written.
TEST(SiteSyntaxTest, AttributeListsTheSiteWouldTakeAreText) {
    const PageCase cases[] = {
        // clang-format off
        {"Texto {MD010}\n", "Texto &#123;MD010}\n"},
        {"- Item {MD004}\n", "- Item &#123;MD004}\n"},
        {"y ${x}\n", "y $&#123;x}\n"},
        {"## Título {.clase}\n", "## Título &#123;.clase}\n"},
        {"## Título {#titulo}\n", "## Título {#titulo}\n"},
        {"Título {#titulo}\n===\n", "Título {#titulo}\n===\n"},
        {"Texto {#a}\n", "Texto &#123;#a}\n"},
        {"`x`{a} y\n", "`x`&#123;a} y\n"},
        {"**b**{a}{c} y\n", "**b**&#123;a}&#123;c} y\n"},
        {"| a {b} | c |\n|---|---|\n| d {e} | f |\n", "| a &#123;b} | c |\n|---|---|\n| d &#123;e} | f |\n"},
        {"a {b} c\n", "a {b} c\n"},
        {"a {b}\nc\n", "a {b}\nc\n"},
        {"a\n{b} c}\n", "a\n&#123;b} c}\n"},
        {"- a {b} {c}\n", "- a &#123;b} &#123;c}\n"},
        {"a {b} {c}\n", "a {b} &#123;c}\n"},
        {"a {b}\n\n```\nx {c}\n```\n", "a &#123;b}\n\n```\nx {c}\n```\n"},
        {"a\n\n--- {a\n", "a\n\n--- &#123;a\n"},
        {"a\n\n*** {b} c\n", "a\n\n*** &#123;b} c\n"},
        {"x_{i} y\n", "x_{i} y\n"},
        {"<div>\n{a}\n</div>\n", "<div>\n{a}\n</div>\n"},
        {"## T {#id} ##\n", "## T {#id} ##\n"},
        {"a {b} <!-- c -->\n", "a {b} <!-- c -->\n"},
        {"a {b}\\\n", "a {b}\\\n"},
        {"[a](https://x.y){b} c\n", "[a](https://x.y)&#123;b} c\n"},
        {"| a |\n|---|\n| b |\n\n{c} d {e}\n", "| a |\n|---|\n| b |\n\n&#123;c} d &#123;e}\n"},
        {"- a\n\n{b} c}\n", "- a\n\n&#123;b} c}\n"},
        {"> a {b}\n> c\n", "> a {b}\n> c\n"},
        {"> a {b}\n>\n> c\n", "> a &#123;b}\n>\n> c\n"},
        {"a {b}\n- c\n", "a &#123;b}\n- c\n"},
        {"a {b}\n2. c\n", "a {b}\n2. c\n"},
        {"a {b}\n***\n", "a &#123;b}\n***\n"},
        {"![i](https://a.b/i.png){b} c\n", "![i](https://a.b/i.png)&#123;b} c\n"},
        {"<https://a.b>{c} d\n", "<https://a.b>&#123;c} d\n"},
        {"a {b}  \n", "a &#123;b}  \n"},
        {"*a*\n{b} c}\n", "*a*\n&#123;b} c}\n"},
        {"a `b` {c}\n", "a `b` &#123;c}\n"},
        {"a {b}}\n", "a {b}}\n"},
        // clang-format on
    };
    expect_page_on_both_paths(cases);
}

// A tag of a paragraph may go on over lines, in the white space between its
// attributes and inside quoted values: it is read as one tag, cleaned and
// paired like a tag on one line. Where the lines would not read as that tag
// (a "> " of a quote between its attributes), it stays text.
TEST(SiteSyntaxTest, TagsOverLinesAreTags) {
    // clang-format off
    const PageCase cases[] = {
        {"Texto.\n\n<img alt=\"Two tables: the\nstack.\" src=\"https://a.b/t.svg\" class=\"center\"\nstyle=\"width: 50%;\" />\n",
         "Texto.\n\n<img alt=\"Two tables: the\nstack.\" src=\"https://a.b/t.svg\" class=\"center\"\nstyle=\"width: 50%;\" />\n"},
        {"Otro <img alt=\"a\nb\" src=\"https://a.b/x.svg\"> y.\n", "Otro <img alt=\"a\nb\" src=\"https://a.b/x.svg\"> y.\n"},
        // A relative source on a later line is dropped, a script attribute too.
        {"<img alt=\"a\" src=\"x.svg\"\nclass=\"c\" />\n", "<img alt=\"a\" class=\"c\"/>\n"},
        {"<img alt=\"a\"\nsrc=\"x.svg\">\n", "<img alt=\"a\">\n"},
        {"Ver <img alt=\"a\"\nonerror=\"alert(1)\" src=\"https://a.b/x.png\"> y\n",
         "Ver <img alt=\"a\" src=\"https://a.b/x.png\"> y\n"},
        {"a <span\ntitle=\"t\">b</span> `c`\n", "a <span\ntitle=\"t\">b</span> `c`\n"},
        // Pairs as a tag: an end tag over lines closes what it opened.
        {"a <b>x</b\n\t> c\n", "a <b>x</b\n\t> c\n"},
        {"a <b\nclass=\"k\"> c\n", "a &lt;b\nclass=\"k\"> c\n"},
        // In a list item.
        {"- <img alt=\"a\n  b\" src=\"x.svg\"\n  onerror=\"x\" title=\"t\">\n",
         "- <img alt=\"a\n  b\" title=\"t\">\n"},
        // In a quote: inside a quoted value the tag reads the same;
        // between attributes the "> " would end it here, so it is text.
        {"> <img alt=\"a\n> b\" src=\"x.svg\">\n", "> <img alt=\"a\n> b\">\n"},
        {"> <img alt=\"a\"\n> src=\"x.svg\">\n", "> &lt;img alt=\"a\"\n> src=\"x.svg\">\n"},
        // Backticks inside the tag open no code span; a blank line ends the paragraph.
        {"a <img alt=\"x`\nb`\" src=\"y\"> c\n", "a <img alt=\"x`\nb`\"> c\n"},
        {"a <img alt=\"x\n\nb\" src=\"y\"> c\n", "a &lt;img alt=\"x\n\nb\" src=\"y\"> c\n"},
    };
    // clang-format on
    expect_page_on_both_paths(cases);
}

// The site's emoji reader turns shortcuts standing apart into faces ("(?:(?:x)"
// holds one): one of their signs is escaped, ":name:" codes stay, and so does
// what is no text to it (code, tags, addresses, link targets).
TEST(SiteSyntaxTest, EmojiShortcutsStayText) {
    const PageCase cases[] = {
        // clang-format off
        {"(?:(?:x)\n", "(?\\:(?:x)\n"},
        {"Triste :( hoy\n", "Triste \\:( hoy\n"},
        {":smile: y :o: y :D\n", ":smile: y :o: y \\:D\n"},
        {"a:( b\n", "a:( b\n"},
        {"`x`:(\n", "`x`\\:(\n"},
        {"<https://a.b/:(> y https://a.b/:( x\n", "<https://a.b/:(> y https://a.b/:( x\n"},
        {"[a](#x:(y)) :)\n", "[a](#x:(y)) \\:)\n"},
        {"| a :) | b |\n|---|---|\n", "| a \\:) | b |\n|---|---|\n"},
        {"```\n:(\n```\n", "```\n:(\n```\n"},
        {"<div>\n:(\n</div>\n", "<div>\n:(\n</div>\n"},
        {"8-) ok ;) y :-P\n", "8\\-) ok \\;) y \\:-P\n"},
        {"x\n\n>:( enfado\n", "x\n\n>\\:( enfado\n"},
        {"**a**:) y _b_;)\n", "**a**\\:) y _b_\\;)\n"},
        {"a «:)» b\n", "a «\\:)» b\n"},
        {"nota: (ver)\n", "nota: (ver)\n"},
        {"<b title=\":(\">:(</b>\n", "<b title=\":(\">\\:(</b>\n"},
        // clang-format on
    };
    expect_page_on_both_paths(cases);
}

// A component's tag opening a line inside a code span: the lines are joined
// (the containers' prefix goes, spaces beyond it are code), where the
// containers are sure; elsewhere the tag keeps its word joiner.
TEST(SiteSyntaxTest, CodeSpanLinesBeforeATagAreJoined) {
    const PageCase cases[] = {
        // clang-format off
        {"`cmd <x>\n<arg>`\n", "`cmd <x> <arg>`\n"},
        {"`a\n   <arg>`\n", "`a    <arg>`\n"},
        {"- `a\n  <arg>` c\n", "- `a <arg>` c\n"},
        {"- `a\n   <arg>`\n", "- `a  <arg>`\n"},
        {"> - `a\n>   <arg>`\n", "> - `a <arg>`\n"},
        {"1. > `a\n   > <arg>`\n", "1. > `a <arg>`\n"},
        {"`a\r\n<arg>`\r\n", "`a <arg>`\r\n"},
        {"- x\n\n  `a\n  <arg>`\n", "- x\n\n  `a\n  \u2060<arg>`\n"},
        {"> `a\n<arg>`\n", "> `a\n\u2060<arg>`\n"},
        {"a\n<b-c> d\n", "a\n\u2060&lt;b-c> d\n"},
        // clang-format on
    };
    expect_page_on_both_paths(cases);
}

// A line break between two elements of the HTML (emphasis, code, links,
// images, tags, comments) is dropped by the site's template compiler: such
// lines are joined with a space; a hard break, a break beside text, and
// code stay.
TEST(SiteSyntaxTest, LineBreaksBetweenElementsBecomeSpaces) {
    const PageCase cases[] = {
        // clang-format off
        {"*a*\n**b**\n", "*a* **b**\n"},
        {"`x`\n`y`\n", "`x` `y`\n"},
        {"`x` \n  `y` z\n", "`x` `y` z\n"},
        {"a <b>c</b>\n<i>d</i> e\n", "a <b>c</b> <i>d</i> e\n"},
        {"[a](https://a.b)\n![i](https://a.b/i.png)\n", "[a](https://a.b) ![i](https://a.b/i.png)\n"},
        {"*a* <!-- c -->\n*b*\n", "*a* <!-- c --> *b*\n"},
        {"> *a*\n> `b`\n", "> *a* `b`\n"},
        {"- *a*\n  `b`\n", "- *a* `b`\n"},
        {"*a*\r\n**b**\r\n", "*a* **b**\r\n"},
        {"*a*\n**b**\n===\n", "*a* **b**\n===\n"},
        {"*a*  \n**b**\n", "*a*  \n**b**\n"},
        {"*a*\\\n**b**\n", "*a*\\\n**b**\n"},
        {"*a* x\n**b**\n", "*a* x\n**b**\n"},
        {"*a*\nx **b**\n", "*a*\nx **b**\n"},
        {"\\*a\\*\n**b**\n", "\\*a\\*\n**b**\n"},
        {"```\n*a*\n**b**\n```\n", "```\n*a*\n**b**\n```\n"},
        {"<div>\n<b>a</b>\n<i>b</i>\n</div>\n", "<div>\n<b>a</b>\n<i>b</i>\n</div>\n"},
        {"| `a` | b |\n|---|---|\n| `c` | d |\n", "| `a` | b |\n|---|---|\n| `c` | d |\n"},
        {"*a*\n`b` | c\n---|---\n", "*a*\n`b` | c\n---|---\n"},
        {"`{{x}}`\n`y`\n", "`{{x}}`{v-pre} `y`\n"},
        // clang-format on
    };
    expect_page_on_both_paths(cases);
}

// A link the site cannot serve becomes text, wherever the note writes it.
TEST(SiteLinksTest, LinksTheSiteCannotServeBecomeText) {
    static const CopiedPages pages{"wiki", {"notas/a", "notas/b c"}};
    const PagePlace place{&pages, "notas/a"};
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"[u]: ../reference/unions.html\n", "\\[u\\]: `../reference/unions.html`\n"},
        {"[^1]: ../fuera.md\n", "\\[^1\\]: `../fuera.md`\n"},
        {"> [b]: b%20c.md \"título\"\n", "> [b]: b%20c.md \"título\"\n"},
        {"[a]: a.md\n[w]: https://x.org\n", "[a]: a.md\n[w]: https://x.org\n"},
        // The definitions after one written as text stay definitions.
        {"[u]: ../x.html\n[a]: a.md\n", "\\[u\\]: `../x.html`\n\n[a]: a.md\n"},
        {"> [u]: ../x.html\r\n> [a]: a.md\n", "> \\[u\\]: `../x.html`\r\n>\r\n> [a]: a.md\n"},
        {"[u]: ../x.html\ntexto\n", "\\[u\\]: `../x.html`\ntexto\n"},
        {"[nota]: algo importante\n", "[nota]: algo importante\n"},
        {"`[u]: ../x.html`\n", "`[u]: ../x.html`\n"},
        {"[`INSTALL.md`](./INSTALL.md) [`b`](b%20c.md)\n", "[`INSTALL.md`\\](./INSTALL.md) [`b`](b%20c.md)\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(rewrite_relative_links(c.in, place), c.out) << c.in;
    // Whole pages, read once or again after each rewrite: the definitions
    // after one written as text stay definitions, and a line that goes on a
    // paragraph is not cut from it.
    const struct {
        const char* in;
        const char* kept;
    } whole[] = {
        {"Ver [a].\n\n[u]: ../x.html\n[a]: a.md\n", "\n\n[a]: a.md\n"},
        {"Ver [a].\n\n[t]: javascript:x\n[a]: a.md\n", "\n\n[a]: a.md\n"},
        {"Ver [a].\n\n[l]: LICENSE\n[a]: https://a.b\n", "\n\n[a]: https://a.b\n"},
        // (Code then a link: the line break between them is a space.)
        {"texto\n[t]: javascript:x\n[a](a.md)[b]: c\n", "x` [a](a.md)"},
    };
    for (const auto& page : whole) {
        std::vector<std::string> once_unresolved, stepwise_unresolved;
        const std::string once = rewrite_wiki_page(page.in, kOnlyModuleAuth, once_unresolved, place);
        EXPECT_EQ(once, rewrite_wiki_page_stepwise(page.in, kOnlyModuleAuth, stepwise_unresolved, place)) << page.in;
        EXPECT_NE(once.find(page.kept), std::string::npos) << once;
    }
    // Embeds: a note's becomes a link to its page, anything else its text.
    std::vector<std::string> unresolved;
    EXPECT_EQ(convert_wikilinks("![[overview]] y ![[diagrama.png]]", kOnlyModuleAuth, unresolved),
              "[overview](/wiki/overview) y diagrama.png");
}

TEST(ScriptInPagesTest, HtmlTagsLoseWhatRunsScript) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"<details open ontoggle=\"document.title='x'\"></details>", "<details open></details>"},
        {"<a href=\"javascript:alert(1)\">x</a>", "<a>x</a>"},
        {"<a HREF=\" JAVA&#x09;SCRIPT:alert(1)\" title=t></a>", "<a title=\"t\"></a>"},
        {"<a href=\"&#106;avascript:alert(1)\"></a>", "<a></a>"},
        {"<a href=\"&#x0006A;avascript&colon;alert(1)\"></a>", "<a></a>"},
        {"<a href=\"javascript&#58alert(1)\"></a>", "<a></a>"},
        {"<a href=\"java&Tab;script:alert(1)\"></a>", "<a></a>"},
        {"<a href=\"jav&#x61script:alert(1)\"></a>", "<a></a>"},
        {"<a href=\"java&unknown;script:x\"></a>", "<a></a>"},
        {"<a href='\x01\x02 javascript:alert(1)'></a>", "<a></a>"},
        {"<a href=vbscript:msgbox></a>", "<a></a>"},
        {"<a href='data:text/html,<script>alert(1)</script>'></a>", "<a></a>"},
        {"<img src=x onerror=alert(1)>", "<img src=\"x\">"},
        // No tag to the site's Markdown reader (CommonMark), which shows them as text.
        {"<img/onerror=alert(1) src=a.png>", "&lt;img/onerror=alert(1) src=a.png>"},
        {"<svg onload=alert(1)></svg>", "<svg></svg>"},
        {"<a href=\"x\"onclick=\"alert(1)\"></a>", "&lt;a href=\"x\"onclick=\"alert(1)\">&lt;/a>"},
        {"<a OnMouseOver=alert(1) title='it\"s'></a>", "<a title=\"it&quot;s\"></a>"},
        {"<a title=\">\" onclick=\"alert(1)\"></a>", "<a title=\">\"></a>"},
        {"<div @click=\"x\" :title=\"y\" v-html=\"z\" .inner-html=\"w\" #default></div>", "<div></div>"},
        {"<button formaction=\"javascript:alert(1)\"></button>", "<button></button>"},
        {"<div is=\"vue:Content\"></div> <p IS='vue:Badge' title=t></p>", "<div></div> <p title=\"t\"></p>"},
        {"<iframe srcdoc=\"&lt;script&gt;alert(1)&lt;/script&gt;\"></iframe>", "<iframe></iframe>"},
        {"<object data=\"javascript:alert(1)\"><embed src=\"data:text/html,x\"></object>", "<object><embed></object>"},
        {"<base href=\"https://otro.example/\">", "&lt;base href=\"https://otro.example/\">"},
        {"<br onclick=x/> <br onclick=x />", "<br> <br/>"},
        {"<a></a onclick=\"x\">", "&lt;a>&lt;/a onclick=\"x\">"},
        // Nothing to drop: the tag stays as written.
        {"<a href=\"https://a.b/c\" title='x'></a>", "<a href=\"https://a.b/c\" title='x'></a>"},
        {"<a href=\"/x?y=a&b:c\">javascript: texto</a>", "<a href=\"/x?y=a&b:c\">javascript: texto</a>"},
        {"<a href=\"notas/data:x.md\"></a>", "<a href=\"notas/data:x.md\"></a>"},
        // A tag whose end cannot be seen on its line is text.
        {"<details open\nontoggle=\"x\">", "&lt;details open\nontoggle=\"x\">"},
        {"<a title=\"`\" onclick=\"x\">", "&lt;a title=\"`\" onclick=\"x\">"},
        {"<a href=\"x", "&lt;a href=\"x"},
        // Autolinks and reference definitions to script URLs.
        {"<javascript:alert(1)> <VBScript:x> <https://a.b>", "&lt;javascript:alert(1)> &lt;VBScript:x> <https://a.b>"},
        {"[r]: javascript:alert(1)", "\\[r]: javascript:alert(1)"},
        {"  [r]:  JAVA&#x09;SCRIPT:x", "  \\[r]:  JAVA&#x09;SCRIPT:x"},
        {"[r]: https://a.b", "[r]: https://a.b"},
        // Attribute lists after a heading, a link or emphasis.
        {"**b**{onclick=\"x\"}", "**b**&#123;onclick=\"x\"}"},
        {"## T { #id @click=x }", "## T &#123; #id @click=x }"},
        {"[y](/){href='javascript:x'} {v-html=y", "[y](/)&#123;href='javascript:x'} &#123;v-html=y"},
        {"## T {#id .cls title=\"a b\"} {x}", "## T {#id .cls title=\"a b\"} {x}"},
        // Code stays as written.
        {"`<a onclick=x>` `{onclick=x}`\n```\n<img onerror=x>\n```\n",
         "`<a onclick=x>` `{onclick=x}`\n```\n<img onerror=x>\n```\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(escape_stray_lt(c.in), c.out) << c.in;
}

TEST(ScriptInPagesTest, LongTagsAndAttributeListsAreText) {
    const std::string padding(5000, 'x');
    EXPECT_EQ(escape_stray_lt("<a title=\"" + padding + "\" onclick=y>"), "&lt;a title=\"" + padding + "\" onclick=y>");
    EXPECT_EQ(escape_stray_lt("{" + padding + " onclick=y}"), "&#123;" + padding + " onclick=y}");
    EXPECT_EQ(escape_stray_lt("{title=x}" + padding), "{title=x}" + padding);
    // Many unfinished tags and lists on one line: each is read only up to a
    // bounded length.
    std::string many;
    for (int i = 0; i < 20000; ++i) many += "<a b=\"{c ";
    EXPECT_TRUE(escape_stray_lt(many).starts_with("&lt;a b=\"&#123;c &lt;a b=\"&#123;c "));
}

TEST(ScriptInPagesTest, MarkdownLinksToScriptUrlsBecomeText) {
    const char* urls[] = {
        "javascript:alert(1)",     "JAVASCRIPT:alert(1)",       " javascript:alert(1)",
        "java\tscript:alert(1)",   "javascript://%0aalert(1)",  "java&#x09;script:alert(1)",
        "javascript\\:alert(1)",   "vbscript:msgbox",           "data:text/html;base64,PHNjcmlwdD4=",
        "jav&#97;script:alert(1)", "javascript:alert(1) \"t\"",
    };
    for (std::string url : urls) {
        EXPECT_EQ(rewrite_relative_links("[x](" + url + ") y"), "x (`" + url + "`) y") << url;
        EXPECT_EQ(rewrite_relative_links("![i](" + url + ")"), "!i (`" + url + "`)") << url;
    }
    EXPECT_EQ(rewrite_relative_links("[x](<javascript:alert(1)>)"), "x (`<javascript:alert(1)>`)");
    EXPECT_EQ(rewrite_relative_links("[x](https://a.b/javascript:x) [y](data.md)"),
              "[x](https://a.b/javascript:x) [y](data.md)");
}

TEST(ScriptInPagesTest, FrontMatterCannotAddScript) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"---\ntitle: 'a </script> b''s'\n---\n# T\n", "---\ntitle: 'a <\u2060/script> b''s'\n---\n# T\n"},
        {"---\ntitle: \"</SCRIPT \"\nx: [</Script>]\n---\n",
         "---\ntitle: \"<\u2060/SCRIPT \"\nx: [<\u2060/Script>]\n---\n"},
        {"---\ntitle: a\\b </scrip>\n---\nx\n", "---\ntitle: a\\b </scrip>\n---\nx\n"},
        // YAML escapes that still spell the tag: the block is left out.
        {"---\ntitle: \"a <\\/script> b\"\n---\nx\n", "x\n"},
        {"---\ntitle: \"a \\x3C/script> b\"\n---\nx\n", "x\n"},
        // Keys VitePress turns into markup: only the title is kept.
        {"---\ntitle: T\nid: x\nhead: [[script, {}, \"alert(1)\"]]\n---\nx\n", "---\ntitle: \"T\"\n---\nx\n"},
        {"---\nlayout: home\nhero: {name: \"<img src=x onerror=alert(1)>\"}\n---\nx\n", "x\n"},
        {"---\n\"h\\x65ad\": [[script]]\ntitle: \"a\\\"b\"\n---\n", "---\ntitle: \"a\\\"b\"\n---\n"},
        {"---\ntitle: 'a </script>'\nnext: {text: x}\n---\n", "---\ntitle: \"a <\u2060/script>\"\n---\n"},
        {"---\nheadline: x\nprevious: y\n---\n", "---\nheadline: x\nprevious: y\n---\n"},
        // Not opened by "---" at the very start: VitePress reads it as body.
        {"\n---\ntitle: x\n---\n<img src=/x onerror=alert(1)>\n", "\n---\ntitle: x\n---\n<img src=\"/x\">\n"},
    };
    std::vector<std::string> unresolved;
    for (const auto& c : cases) {
        EXPECT_EQ(rewrite_wiki_page(c.in, kOnlyModuleAuth, unresolved), c.out) << c.in;
        EXPECT_EQ(rewrite_spec_page(c.in), c.out) << c.in;
    }
}

// The site reads front matter in the language named after the opening
// "---" ("---js" runs the block as a program): a copied page opens with no
// block but the copy's own plain one, and its first lines read as in the note.
TEST(ScriptInPagesTest, NoFrontMatterOpenerButTheCopysOwn) {
    struct Case {
        const char* in;
        const char* out;
    };
    // clang-format off
    const Case cases[] = {
        {"---js\nx()\n---\nTexto\n",                " ---js\nx()\n---\nTexto\n"},
        {"--- javascript\r\nx()\r\n---\r\nT\r\n",    " --- javascript\r\nx()\r\n---\r\nT\r\n"},
        {"---coffee\nx\n---\n",                      " ---coffee\nx\n---\n"},
        {"---x\n",                                   " ---x\n"},
        {"---yaml\ntitle: a\n---\n",                 " ---yaml\ntitle: a\n---\n"},
        {"---\u00A0js\nx\n---\n",                     " ---\u00A0js\nx\n---\n"},
        {"\xEF\xBB\xBF---js\nx\n---\n",                 "\xEF\xBB\xBF ---js\nx\n---\n"},
        // Without a line feed the reader drops the last character first.
        {"---js",                                    " ---js"},
        {"---j",                                     " ---j"},
        // A thematic break the reader takes for a block, never closed or left out.
        {"--- - -\nx\n",                             " --- - -\nx\n"},
        {"---\nnunca cerrado\n",                      " ---\nnunca cerrado\n"},
        {"---\n",                                    " ---\n"},
        {"---\ntitle: [\n---\n---js\nx\n---\n",         " ---js\nx\n---\n"},
        // The copy's own block: plain, and the reader reads only the first one.
        {"---\ntitle: a\n---\n---js\nx\n---\n",         "---\ntitle: a\n---\n---js\nx\n---\n"},
        {"\xEF\xBB\xBF---\ntitle: a\n---\n<T>\n",          "\xEF\xBB\xBF---\ntitle: a\n---\n&lt;T>\n"},
        {"---\u0085\ntitle: a\n---\nT\n",              "---\ntitle: a\n---\nT\n"},
        // No opener.
        {"----js\nx\n",                              "----js\nx\n"},
        {"\n---js\nx\n",                              "\n---js\nx\n"},
    };
    // clang-format on
    for (const auto& c : cases) {
        std::vector<std::string> unresolved;
        EXPECT_EQ(rewrite_wiki_page(c.in, kOnlyModuleAuth, unresolved), c.out) << c.in;
        EXPECT_EQ(rewrite_wiki_page_stepwise(c.in, kOnlyModuleAuth, unresolved), c.out) << c.in;
        EXPECT_EQ(rewrite_spec_page(c.in), c.out) << c.in;
        EXPECT_EQ(rewrite_spec_page_stepwise(c.in), c.out) << c.in;
    }
}

}  // namespace
}  // namespace zorv::site

namespace zorv::site {
namespace {

// A page is read once, or again after each rewrite where a rewrite could
// change how the rest reads: both give the same page. Pages are put
// together from pieces of the constructs the rewrites meet, with a fixed seed.
TEST(OneReadingTest, GivesThePageEveryRewriteReadingAgainGives) {
    static const CopiedPages pages{"wiki", {"notas/a", "notas/b c", "modules/auth"}};
    const PagePlace place{&pages, "notas/a"};
    const char* const pieces[] = {
        "\n",
        "\n\n",
        "  ",
        "> ",
        "- ",
        "1. ",
        "    ",
        "```js\n",
        "```\n",
        "~~~\n",
        "# ",
        "## T ",
        "`",
        "``",
        "`code`",
        "`a {{ b }}`",
        "[[auth]]",
        "[[modules/auth|Auth]]",
        "![[overview]]",
        "[[x|y]]",
        "[[a `b` c]]",
        "[[auth#Set up|`x`]]",
        "[[",
        "]]",
        "[x](../src/a.c)",
        "[y](a.md)",
        "[z](b%20c.md)",
        "[w](#top)",
        "[v]()",
        "[u]: ../r.html\n",
        "[t]: javascript:x\n",
        "[l]: LICENSE\n",
        "[l]: LICENSE \"t\"\n",
        "[`l`]: ../l.md\n",
        "[l]",
        "[x][l]",
        "![a][u]",
        "[![b](https://i.j/b.svg)](../a)",
        "[t](<(https://a.b)>)",
        "<http://localhost:5173/x>",
        "http://localhost:3000/a.",
        "<b>",
        "</b>",
        "</b/>",
        "</i />",
        "<div>",
        "</div>",
        "<details>\n",
        "</details>\n",
        "<arg>",
        "<img src=\"a.png\" alt=x>",
        "<a href=\"javascript:x\">",
        "<a title='`'>",
        "Vec<T>",
        "a < b",
        "<!-- c -->",
        "<!-- -- c -->",
        "<!-->",
        "\\<",
        "<Note>\n",
        "<!--",
        "-->",
        "{{ x }}",
        "{{{",
        "{#id}",
        "{onclick=x}",
        "{.c}",
        "| a | b |\n",
        "|---|---|\n",
        "|-|-|\n",
        "> [!info] Usa `<i>` <b>\n",
        "::: tip\n",
        ":::\n",
        "***\n",
        "texto ",
        "Título\n===\n",
        "<<< ./a.js\n",
        "<!-- @include: ../x.md -->",
        "\\",
        "!",
        "(",
        ")",
        "]",
        "[",
    };
    // Pages where the two once parted. A rewrite changed which backtick runs
    // pair into code: the site's reader scans a link's text for code first,
    // so a run that closes nothing after it leaves the code spans before it
    // as text.
    const char* const found[] = {
        "[[`code`[[modules/auth|Auth]]![[overview]]`a {{ b }}`# [x][l]-->[[auth#Set up|`x`]]`[",
        "[[a `b` c]]()`{{{- <http://localhost:5173/x>[[auth]][[a `b` c]]``",
        // A heading's "{#id}" right after a link or an image, which the
        // site's attribute reader gives to that element.
        "| a | b |\n![[overview]]!~~~\n`code`[l]***\n## T ![a][u]{#id}<!-- c -->)[[",
        ":::\n\n    <Listing caption=\"`Rc<T>`\">\n***\n# [[auth]]{#id}",
    };
    for (const std::string text : found) {
        std::vector<std::string> once_unresolved;
        std::vector<std::string> stepwise_unresolved;
        EXPECT_EQ(rewrite_wiki_page(text, kOnlyModuleAuth, once_unresolved, place),
                  rewrite_wiki_page_stepwise(text, kOnlyModuleAuth, stepwise_unresolved, place))
            << text;
        EXPECT_EQ(rewrite_spec_page(text, place), rewrite_spec_page_stepwise(text, place)) << text;
    }
    std::uint32_t seed = 1;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    const std::size_t count = std::size(pieces);
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        for (std::uint32_t n = 1 + next() % 14; n > 0; --n) text += pieces[next() % count];
        std::vector<std::string> once_unresolved;
        std::vector<std::string> stepwise_unresolved;
        ASSERT_EQ(rewrite_wiki_page(text, kOnlyModuleAuth, once_unresolved, place),
                  rewrite_wiki_page_stepwise(text, kOnlyModuleAuth, stepwise_unresolved, place))
            << text;
        ASSERT_EQ(once_unresolved, stepwise_unresolved) << text;
        ASSERT_EQ(rewrite_spec_page(text, place), rewrite_spec_page_stepwise(text, place)) << text;
    }
}

}  // namespace
}  // namespace zorv::site
