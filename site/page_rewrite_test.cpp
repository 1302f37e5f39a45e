#include "site/page_rewrite.hpp"

#include <gtest/gtest.h>

#include <array>
#include <span>

#include "tests/support/note_places.hpp"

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
        // A label ending in a backslash leaves the "]" after it unescaped.
        {"[[auth|a\\ ]] [[auth|b\\\\ ]] [[auth#x|c\\]]",
         "[a\\\\](/wiki/modules/auth) [b\\\\](/wiki/modules/auth) [c\\\\](/wiki/modules/auth#x)",
         {}},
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
        {"[x]()", "[x](#)"},       // the page itself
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
    EXPECT_EQ(escape_stray_lt("<a title=\"x<y\">z</a> <em>"), "<a title=\"x&lt;y\">z</a> &lt;em>");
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
    // (The lines of an HTML block that loses its tag show as code.)
    EXPECT_EQ(rewrite_spec_page("<em>\n```\n\n```\n{{ x }} <b>\n```\n"),
              "````\n<em>\n```\n````\n\n```\n{{ x }} <b>\n```\n");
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
// The same for a spec's copy too, where what a case checks holds for
// specs alike.
void expect_page_on_all_paths(std::span<const PageCase> cases) {
    expect_page_on_both_paths(cases);
    for (const auto& c : cases) {
        EXPECT_EQ(rewrite_spec_page(c.in), c.out) << c.in;
        EXPECT_EQ(rewrite_spec_page_stepwise(c.in), c.out) << c.in;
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

// An empty list item with a blank line after it holds nothing more: the
// lines after it are read outside it, and "{{" there is no code's. A
// block's line before an item's text ends the list too.
TEST(CopiedPageTest, NothingAfterAnEmptyItemAndABlankLineIsItsCode) {
    const PageCase cases[] = {
        {"-\n\n  a\n    ```\n    {{ 7*6 }}\n    ```\n", "-\n\n  a\n    ```\n    {{ 7*6 }}\n    ```{v-pre}\n"},
        {"-\n\n  a\n    ```\n    {{ 7*6 }}\n", "-\n\n  a\n    ```\n    &#123;&#123; 7*6 }}\n"},
        {"1)\r\n\r\n   a\r\n     <!--\r\n     {{ x }}\r\n",
         "1)\r\n\r\n   a\r\n     &lt;!--\r\n     &#123;&#123; x }}\r\n"},
        {"> *  \n>\n>   a\n>     ~~~\n>     {{ x }}\n", "> *  \n>\n>   a\n>     ~~~\n>     &#123;&#123; x }}\n"},
        {"- b\n  +\n\n    a\n      ```\n      {{ x }}\n", "- b\n  +\n\n    a\n      ```\n      &#123;&#123; x }}\n"},
        // A comment's line before an item's text ends the list: it is code, and what follows is text.
        {"-    0\n    <!--\n    {{ x }}\n\n{{ y }}\n",
         "-    0\n<div v-pre>\n\n    <!--\n    {{ x }}\n</div>\n\n&#123;&#123; y }}\n"},
    };
    expect_page_on_both_paths(cases);
}

// A tag line turned into text lets the lines after it read as text, not as
// the HTML block they were: code there shows what the note holds, not the
// escapes written while it was HTML. (An HTML block of more lines shows as
// code whole.)
TEST(CopiedPageTest, CodeAfterATagTurnedIntoTextShowsItsText) {
    const PageCase cases[] = {
        {"<Note>\nUse `x<y` and `a{{b}}c`\n</Note>\n", "```\n<Note>\nUse `x<y` and `a{{b}}c`\n</Note>\n```\n"},
        {"<Listing caption=\"usa `Rc<T>` aqui\">\n", "```\n<Listing caption=\"usa `Rc<T>` aqui\">\n```\n"},
        {"<Listing caption=\"usa Rc<T> aqui\">\n\n`a<b` c<d {{e}}\n",
         "&lt;Listing caption=\"usa Rc&lt;T> aqui\">\n\n`a<b` c&lt;d &#123;&#123;e}}\n"},
    };
    expect_page_on_both_paths(cases);
}

// An HTML block whose opening tag the copy cannot keep (a component, a
// script or style block, an element the copy refuses, a tag left unclosed)
// shows whole as its source, as code: as text, its first line would open a
// paragraph and the block's other lines would read as Markdown. Its lines
// stay in the list item or quote holding it.
TEST(CopiedPageTest, AnHtmlBlockTheCopyCannotKeepShowsAsCode) {
    const PageCase cases[] = {
        {"Texto.\n\n<Comp>\n*a*\n</Comp>\n", "Texto.\n\n```\n<Comp>\n*a*\n</Comp>\n```\n"},
        {"<style>\n*a*", "```\n<style>\n*a*\n```"},
        {"<div>\n</template>\n~~~\n", "```\n<div>\n</template>\n~~~\n```\n"},
        // A script or style block runs over blank lines to its end tag.
        {"<script setup>\nimport { computed } from 'vue'\n\nconst n = computed(() => 1)\n</script>\n\n# T\n",
         "```\n<script setup>\nimport { computed } from 'vue'\n\nconst n = computed(() => 1)\n</script>\n```\n\n# "
         "T\n"},
        {"<style scoped>\n.a { color: red }\n\n.b { }\n</style> fin\nTexto\n",
         "```\n<style scoped>\n.a { color: red }\n\n.b { }\n</style> fin\n```\nTexto\n"},
        // Such a block ends on the line of its end tag, where the next
        // block may open at once; in a list item, at a blank line too.
        {"<script setup>\nimport g from './g.svg?raw'\n</script>\n<svg-image :svg=\"g\" />\n\nb\n",
         "```\n<script setup>\nimport g from './g.svg?raw'\n</script>\n```\n&lt;svg-image :svg=\"g\" />\n\nb\n"},
        {"- a\n\n  <style>\n  .x { }\n\n  .y { }\n  </style>\n",
         "- a\n\n  ```\n  <style>\n  .x { }\n  ```\n\n  .y &#123; }\n  &lt;/style>\n"},
        {"<!-- a -->\n<Comp>\n*b*\n", "<!-- a -->\n```\n<Comp>\n*b*\n```\n"},
        {"<audio id=\"a\">\n  <source src=\"/a.mp3\" type=\"audio/mpeg\">\n</audio>\n",
         "```\n<audio id=\"a\">\n  <source src=\"/a.mp3\" type=\"audio/mpeg\">\n</audio>\n```\n"},
        // What the block holds is its text: no brace, link or fence of it is read.
        {"<Note>\n{{ n }} [[auth]] [x](../a.md)\n```js\n</Note>\n",
         "````\n<Note>\n{{ n }} [[auth]] [x](../a.md)\n```js\n</Note>\n````\n"},
        {"  <Comp>\n  *a*\n", "```\n  <Comp>\n  *a*\n```\n"},
        {"<Comp>\r\n*a*\r\n\r\nb\r\n", "```\n<Comp>\r\n*a*\n```\r\n\r\nb\r\n"},
        // In a list item or a quote.
        {"- <Comp>\n  *a*\n\n- b\n", "- ```\n  <Comp>\n  *a*\n  ```\n\n- b\n"},
        {"1. a\n\n   <style>\n   *b*\n   </style>\n", "1. a\n\n   ```\n   <style>\n   *b*\n   </style>\n   ```\n"},
        {"> <style>\n> .a { }\n>\n> </style>\n\nb\n", "> ```\n> <style>\n> .a { }\n>\n> </style>\n> ```\n\nb\n"},
        {"> - <Comp>\n>   *a*\n", "> - ```\n>   <Comp>\n>   *a*\n>   ```\n"},
        // A block shown as code pairs with nothing: the tag it closed is
        // left unclosed, and its block shows as its source in turn.
        {"<div>\n\n<Comp>\n</div>\n", "```\n<div>\n```\n\n```\n<Comp>\n</div>\n```\n"},
        {"<div>\n*a*\n\n<Comp>\n</div>\n", "```\n<div>\n*a*\n```\n\n```\n<Comp>\n</div>\n```\n"},
        // A block of one line is that line made text, unless the paragraph
        // it makes would take in the line after it.
        {"<Comp>\n\n<iframe></iframe>\n", "&lt;Comp>\n\n&lt;iframe>&lt;/iframe>\n"},
        {"<html> needs a [`lang`](x.md) *prop*\n\nb\n", "```\n<html> needs a [`lang`](x.md) *prop*\n```\n\nb\n"},
        {"<style>p{}</style>\nTexto\n", "```\n<style>p{}</style>\n```\nTexto\n"},
        {"> <Comp>\nTexto\n", "> ```\n> <Comp>\n> ```\nTexto\n"},
        // Nor a comment left open, which would show what it hides.
        {"<!--x\n", "```\n<!--x\n```\n"},
        {"> <!--x\n", "> ```\n> <!--x\n> ```\n"},
        // Nor one of an element the page keeps, left unpaired (its block
        // shows nothing of it), nor one after a paragraph's line, which the
        // line made text would go on.
        {"<div>\n\nb\n", "```\n<div>\n```\n\nb\n"},
        {"a\n<div>\n", "a\n```\n<div>\n```\n"},
        {"| a |\n|-|\n<div>\n", "| a |\n|-|\n```\n<div>\n```\n"},
        {"# T\n<Comp>\n", "# T\n&lt;Comp>\n"},
        // After a quote or list item, the block stands outside it: after a
        // paragraph's line where it ends the paragraph ("<div>"), after a
        // heading or a blank line of the quote always; after a reference
        // definition it is left to the tags. Lines a paragraph goes on over
        // are no block.
        {"> a\n<div>\n", "> a\n```\n<div>\n```\n"},
        {"1. a\n<div>\n*b*\n", "1. a\n```\n<div>\n*b*\n```\n"},
        {"> [!TIP] t\n> a\n<pre>\n*b*\n", "> [!TIP] t\n> a\n```\n<pre>\n*b*\n```\n"},
        {"> [r]: a\n</a>\n*b*\n", "> [r]: #\n&lt;/a>\n*b*\n"},
        {"> # h\n</a>\n*b*\n", "> # h\n```\n</a>\n*b*\n```\n"},
        {"> a\n>\n</a>\n*b*\n", "> a\n>\n```\n</a>\n*b*\n```\n"},
        {"- # h\n</a>\n*b*\n", "- # h\n```\n</a>\n*b*\n```\n"},
        {"- a\n</a>\n*b*\n", "- a\n&lt;/a>\n*b*\n"},
        // In a code group, where a fenced block shows a tab of its own, it
        // is indented code, apart from a line of text before it.
        {"::: code-group\n\n<Comp>\n*a*\n:::\n\n<Comp>\n*b*\n",
         "::: code-group\n\n    <Comp>\n    *a*\n:::\n\n```\n<Comp>\n*b*\n```\n"},
        {"::: code-group\ntext\n<div>\n*a*\n:::\n", "::: code-group\ntext\n\n    <div>\n    *a*\n:::\n"},
        // A container's closing line ends the block, whatever md4c reads;
        // one opened inside an HTML block is none.
        {"::: tip\n\n<Comp>\n*a*\n:::\nb\n", "::: tip\n\n```\n<Comp>\n*a*\n```\n:::\nb\n"},
        {"<Comp>\n::: tip\n\n<Comp>\n:::\n", "```\n<Comp>\n::: tip\n```\n\n```\n<Comp>\n:::\n```\n"},
        // Blocks the copy keeps stay HTML.
        {"<details>\n<summary>Más</summary>\n\nTexto\n\n</details>\n",
         "<details>\n<summary>Más</summary>\n\nTexto\n\n</details>\n"},
        {"<div>\n<Comp>\n</div>\n", "<div>\n&lt;Comp>\n</div>\n"},
        {"<!-- nota -->\n*a*\n", "<!-- nota -->\n*a*\n"},
        // A tag in a paragraph opens no block.
        {"Texto\n<Note>hola</Note>\n", "Texto\n&lt;Note>hola&lt;/Note>\n"},
    };
    expect_page_on_all_paths(cases);
}

// The wikilinks of a block shown as its source stay as written, and those
// leading nowhere are listed in the order of the note, as `zorv check`
// lists them.
TEST(CopiedPageTest, TheWikilinksOfABlockShownAsCodeAreListed) {
    const std::string note = "[[x]]\n\n<Comp>\n[[auth]] [[y]]\n</Comp>\n\n[[z]]\n";
    for (const bool stepwise : {false, true}) {
        std::vector<std::string> unresolved;
        const std::string page = stepwise ? rewrite_wiki_page_stepwise(note, kOnlyModuleAuth, unresolved)
                                          : rewrite_wiki_page(note, kOnlyModuleAuth, unresolved);
        EXPECT_EQ(page, "x\n\n```\n<Comp>\n[[auth]] [[y]]\n</Comp>\n```\n\nz\n");
        EXPECT_EQ(unresolved, (std::vector<std::string>{"x", "y", "z"}));
    }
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

TEST(CopiedPageTest, FrontMatterIsTheCopysAndRewritesRunInOrder) {
    std::vector<std::string> unresolved;
    std::string note =
        "---\ntitle: Auth <T>\nup: [[auth]]\nsummary: \"{{ x }} [r](../r.rs)\"\n---\n"
        "# Auth\n\nVer [[auth|el módulo]], [src](../src/a.rs) y {{ valor }} con Vec<T>.\n";
    EXPECT_EQ(rewrite_wiki_page(note, kOnlyModuleAuth, unresolved),
              "---\ntitle: \"Auth <\u2060T>\"\n---\n"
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
        {"---\ntitle: \"<!-- @include: x -->\"\n---\n", "---\ntitle: \"<\u2060!-- \\\\@include: x -->\"\n---\n"},
        {"`<!--\u00a0@include: x-->`", "`<!--\u2060\u00a0@include: x-->`"},
        {"<!-- nada -->\n", "<!-- nada -->\n"},
        // Snippet lines are text.
        {"<<< ../secreto.txt\n", "&lt;&lt;&lt; ../secreto.txt\n"},
        {"> <<< @/snippets/a.js{2}\n", "> &lt;&lt;&lt; @/snippets/a.js&#123;2}\n"},
        // Attribute lists stay text; "{" without "}" and code stay as written.
        {"`x`{% endraw %}", "`x`&#123;% endraw %}"},
        // The heading keeps the id the site gives the note's.
        {"## Extractos {%- include badge.html -%}\n", "## Extractos &#123;%- include badge.html -%} {#extractos}\n"},
        {"pulsa {onclick=alert(1)}", "pulsa &#123;onclick=alert(1)}"},
        {"`{a}` y { sin cierre", "`{a}` y { sin cierre"},
        // One plain name is kept: a heading's id, a container's option.
        {"## Título {#titulo}\n::: details Ver {open}\n", "## Título {#titulo}\n::: details Ver {open}\n"},
        {"a {onload} b {v-if} c {#a b}", "a &#123;onload} b &#123;v-if} c &#123;#a b}"},
        {"`{{ x }}`", "`{{ x }}`{v-pre}"},
        // Alert titles and info strings are written raw by VitePress.
        {"> [!info] Usa `<iframe>`\n> texto <b>a</b>\n", "> [!info] Usa &#96;&lt;iframe>&#96;\n> texto <b>a</b>\n"},
        {"> [!TIP] {{ x }} {a}\n", "> [!TIP] &#123;&#123; x }} &#123;a}\n"},
        // The tags text keeps stay tags there, whole; any other "<" is text.
        {"> [!TIP] <b>a</b> <a href=\"https://e.org/x\" >b</a>\n",
         "> [!TIP] <b>a</b> <a href=\"https://e.org/x\" >b</a>\n"},
        {"> [!TIP] <i title=\"{{x}}\">a</i>\n", "> [!TIP] <i title=\"&#123;&#123;x}}\">a</i>\n"},
        {"> [!NOTE] <span title=\"`x`\">a</span> <3 <b\n",
         "> [!NOTE] &lt;span title=\"&#96;x&#96;\">a&lt;/span> &lt;3 &lt;b\n"},
        {"> [!NOTE] <b><i>a</i> </em></b> <br> <i/>\n", "> [!NOTE] <b><i>a</i> &lt;/em></b> <br> <i/>\n"},
        {"> [!NOTE] <b onclick=\"x\">a</b>\n", "> [!NOTE] <b>a</b>\n"},
        {"> a\n> [!info] <b>\n", "> a\n> [!info] &lt;b>\n"},
        {"> a\n\n> [!warning]- Plegado `<iframe>`\n", "> a\n\n> [!warning]- Plegado &#96;&lt;iframe>&#96;\n"},
        {"> a\r\n\r\n> [!info] <b>\r\n", "> a\r\n\r\n> [!info] &lt;b>\r\n"},
        {"```<b>\nx <i>\n```\n", "```&lt;b&gt;\nx <i>\n```\n"},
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

// An alert's title is written into the page as it is, read as no Markdown:
// its links, references, wikilinks, code spans and emoji show as written,
// their signs as character references, and so does what they would pair
// with on the lines after it. Only the title of the quote's first block of
// text is one.
TEST(SiteSyntaxTest, AlertTitlesShowAsWritten) {
    // clang-format off
    const PageCase cases[] = {
        {"> [!TIP] [a](../x.md) ![i](/i.png) [[overview]] `c` :tada:\n> cuerpo [b](https://e.org)\n",
         "> [!TIP] &#91;a&#93;(../x.md) !&#91;i&#93;(/i.png) &#91;&#91;overview&#93;&#93; &#96;c&#96; &#58;tada&#58;\n"
         "> cuerpo [b](https://e.org)\n"},
        {"> [!NOTE] > [x](https://e.org/a) su <sup>[_M_](/it/docs/W)</sup>\n",
         "> [!NOTE] > &#91;x&#93;(https&#58;//e.org/a) su <sup>&#91;_M_&#93;(/it/docs/W)</sup>\n"},
        {"> [!note] [r] y [s][r]\n\n[r]: ../a.rs\n", "> [!note] &#91;r&#93; y &#91;s&#93;&#91;r&#93;\n\n[r]: #\n"},
        // A backtick or bracket of the title pairs with nothing below it.
        {"> [!TIP] a `b [e\n> c` d f](../g.rs)\n", "> [!TIP] a &#96;b &#91;e\n> c` d f\\](../g.rs)\n"},
        {"> [!WARNING] {{ x }} <b>y</b> <3\r\n> z\r\n", "> [!WARNING] &#123;&#123; x }} <b>y</b> &lt;3\r\n> z\r\n"},
        // In a list item, in a quote in a quote, after a block of code.
        {"- > [!TIP] [a](../x.md)\n", "- > [!TIP] &#91;a&#93;(../x.md)\n"},
        {"> > [!TIP] [a](../x.md)\n", "> > [!TIP] &#91;a&#93;(../x.md)\n"},
        {"> ```\n> x\n> ```\n> [!TIP] [a](../x.md)\n", "> ```\n> x\n> ```\n> [!TIP] &#91;a&#93;(../x.md)\n"},
        // No title: not the quote's first block, not a marker, no quote.
        {"> a\n>\n> [!TIP] [a](../x.md)\n", "> a\n>\n> [!TIP] a (`../x.md`)\n"},
        {"> > a\n>\n> [!TIP] [a](../x.md)\n", "> > a\n>\n> [!TIP] a (`../x.md`)\n"},
        {"> [!TODO] [a](../x.md)\n", "> [!TODO] a (`../x.md`)\n"},
        {"[!TIP] [a](../x.md)\n", "[!TIP] a (`../x.md`)\n"},
        {"> ```\n> [!TIP] [a](../x.md)\n> ```\n", "> ```\n> [!TIP] [a](../x.md)\n> ```\n"},
    };
    // clang-format on
    expect_page_on_both_paths(cases);
    // A wikilink of a title leading nowhere is listed all the same.
    std::vector<std::string> unresolved;
    rewrite_wiki_page("> [!TIP] [[nada]]\n", kOnlyModuleAuth, unresolved);
    EXPECT_EQ(unresolved, std::vector<std::string>{"nada"});
}

// VitePress writes the language and the title of a fence's info string into
// the page's template (a code group's tab, the block's class and label): they
// show as text there and "{{" is not evaluated. The code's lines stay.
TEST(SiteSyntaxTest, InfoStringsShowAsText) {
    // clang-format off
    const PageCase cases[] = {
        {"::: code-group\n```js [{{ 7*191 }}]\nx = {{ y }}\n```\n:::\n",
         "::: code-group\n```js [&#123;&#123; 7*191 }}]\nx = {{ y }}\n```\n:::\n"},
        {"```js [<img src=x onerror=alert(1)>] {1,3}\n<b>\n```\n",
         "```js [&lt;img src=x onerror=alert(1)&gt;] {1,3}\n<b>\n```\n"},
        {"~~~ j\"s'<b>&amp; [a&b]\n~~~\n", "~~~ j&quot;s&#39;&lt;b&gt;&amp;amp; [a&amp;b]\n~~~\n"},
        {"```{{{x}}}\r\n{{{x}}}\r\n```\r\n", "```&#123;&#123;{x}}}\r\n{{{x}}}\r\n```\r\n"},
        {"> - ```js:line-numbers {2} [a.js]\n>   x\n>   ```\n", "> - ```js:line-numbers {2} [a.js]\n>   x\n>   ```\n"},
        // Nothing else on the page for the site to take.
        {"````> \n", "````&gt; \n"},
        {"~~~ a'b&c\nx\n~~~\n", "~~~ a&#39;b&amp;c\nx\n~~~\n"},
    };
    // clang-format on
    expect_page_on_both_paths(cases);
}

// Braces the site's reader shows side by side, one or both escaped by a
// backslash, are written so that the page's template reads no expression in
// them ("\\{\\{ x }}" shows "{{ x }}"); a lone escaped brace, and braces in
// an HTML block (where a backslash is text), stay as they were.
TEST(SiteSyntaxTest, EscapedBracesShowAsText) {
    // clang-format off
    const PageCase cases[] = {
        {"Uno \\{\\{7*6}} dos.\n",           "Uno &#123;\\{7*6}} dos.\n"},
        {"a {\\{x}} b\n",                    "a &#123;&#123;x}} b\n"},
        {"a \\{{x}} b\n",                    "a \\{&#123;x}} b\n"},
        {"a \\{ b \\} c\n",                 "a \\{ b \\} c\n"},
        {"a \\\\{\\{x}}\n",                  "a \\\\&#123;&#123;x}}\n"},
        {"## T \\{\\{ x \\}\\}\n",            "## T &#123;\\{ x \\}\\} {#t-x}\n"},
        {"| a |\n|---|\n| \\{\\{x}} |\n",      "| a |\n|---|\n| &#123;\\{x}} |\n"},
        {"::: tip ${\\{ 1 }}\nx\n:::\n",      "::: tip $&#123;&#123; 1 }}\nx\n:::\n"},
        {"[\\{\\{x}}](#a)\n",                "[&#123;\\{x}}](#a)\n"},
        {"`\\{\\{x}}`\n",                    "`\\{\\{x}}`\n"},
    };
    // clang-format on
    expect_page_on_both_paths(cases);
}

// A fence whose language ends in "-vue" is one VitePress compiles with the
// page: the copy writes it as the plain fence it shows as, with its options.
TEST(SiteSyntaxTest, VueFencesAreWrittenAsPlainFences) {
    // clang-format off
    const PageCase cases[] = {
        {"```sh-vue\n{{ 1+1 }}\n```\n",                    "```sh\n{{ 1+1 }}\n```\n"},
        {"~~~ js-vue:line-numbers {1}\n{{ x }}\n~~~\n",     "~~~ js:line-numbers {1}\n{{ x }}\n~~~\n"},
        {"```js\\-vue\nx\n```\n",                         "```js\nx\n```\n"},
        {"```-vue\nx\n```\n",                              "```\nx\n```\n"},
        {"> ```ts-vue [a.ts]\n> x\n> ```\n",               "> ```ts [a.ts]\n> x\n> ```\n"},
        // Not such a language.
        {"```vue\nx\n```\n",                               "```vue\nx\n```\n"},
        {"```sh-vuex\nx\n```\n",                           "```sh-vuex\nx\n```\n"},
        {"```sh -vue\nx\n```\n",                           "```sh -vue\nx\n```\n"},
        {"```sh-v&#117;e\nx\n```\n",                       "```sh-v&amp;#117;e\nx\n```\n"},
    };
    // clang-format on
    expect_page_on_both_paths(cases);
}

// An autolink is one only where the site reads Markdown: in an HTML block
// its "<" opens a tag to the template compiler ("<Ab:c>", which never closes),
// so it is written as text there; elsewhere it stays a link.
TEST(StrayLtTest, AnAutolinkInAnHtmlBlockIsText) {
    // clang-format off
    const PageCase cases[] = {
        {"<!--d\n,-->y<Pregunta:aa->\n",       "<!--d\n,-->y&lt;Pregunta:aa->\n"},
        {"<div>\nx <http://a.b/c> y\n</div>\n", "<div>\nx &lt;http://a.b/c> y\n</div>\n"},
        {"<http://a.b/c>\n",                   "<http://a.b/c>\n"},
        {"> x <Ab:c> y\n",                     "> x <Ab:c> y\n"},
        {"- <a@b.c>\n",                        "- <a@b.c>\n"},
        {"<!-- c -->\n\n* <https://a.b/c>\n",   "<!-- c -->\n\n* <https://a.b/c>\n"},
        {"<div>\n</div>\n\n<https://a.b/c> x\n", "<div>\n</div>\n\n<https://a.b/c> x\n"},
    };
    // clang-format on
    expect_page_on_both_paths(cases);
}

// A container of the site ends every fence opened inside it, where a plain
// Markdown reader reads the fence on: the copy closes such a fence where the
// container closes, so that what follows is read, and rewritten, as the text
// the site shows ("<iframe>" after it is text, not code left as written).
TEST(SiteSyntaxTest, AFenceEndsWhereItsContainerEnds) {
    // clang-format off
    const PageCase cases[] = {
        {"::: tip\n```js\nuno\n:::\n\n<iframe></iframe>\n",
         "::: tip\n```js\nuno\n```\n:::\n\n&lt;iframe>&lt;/iframe>\n"},
        {"::: details Ver\r\n~~~~\n```\n:::\r\n<b>x\r\n",   "::: details Ver\r\n~~~~\n```\n~~~~\r\n:::\r\n&lt;b>x\r\n"},
        // After a container's end a tag alone on its line opens an HTML block,
        // shown as its source.
        {":::: tip\n::: info\n```\na\n:::\n<b>\n::::\n",
         ":::: tip\n::: info\n```\na\n```\n:::\n```\n<b>\n```\n::::\n"},
        // Closed in time, in code, never closed, or no container of the site's: as written.
        {"::: tip\n```\na\n```\n:::\n",                   "::: tip\n```\na\n```\n:::\n"},
        {"```\n::: tip\n```\n:::\n",                        "```\n::: tip\n```\n:::\n"},
        {"::: tip\n```\n<b>\n",                              "::: tip\n```\n<b>\n"},
        {"::: nota\n```\n:::\n<b>\n",                        "::: nota\n```\n:::\n<b>\n"},
        {"- a\n  ::: tip\n  ```\n  :::\n",                  "- a\n  ::: tip\n  ```\n  :::\n"},
    };
    // clang-format on
    expect_page_on_both_paths(cases);
}

// Every page the site builds from outside text is guarded: after its front
// matter, a "v-pre" container that no line of the page can close, with a
// "<div>" within it for each "</div" the page holds; a region of a page the
// user keeps closes its guard after it.
TEST(PageGuardTest, NoLineOrEndTagOfThePageClosesIt) {
    struct Case {
        const char* text;
        PageGuard guard;
        const char* guarded;
    };
    // clang-format off
    const Case cases[] = {
        {"# A\n",                        PageGuard::Page,   "::: v-pre\n\n# A\n"},
        {"",                             PageGuard::Page,   "::: v-pre\n\n"},
        {"::: tip\nx\n:::\n",            PageGuard::Page,   ":::: v-pre\n\n::: tip\nx\n:::\n"},
        {"a ::::::: b",                  PageGuard::Page,   ":::::::: v-pre\n\na ::::::: b"},
        {"</div>\n{{x}}\n<DIV>",          PageGuard::Page,   "::: v-pre\n\n<div>\n\n</div>\n{{x}}\n<DIV>\n\n</div>\n"},
        {"a </Div> </div",               PageGuard::Page,   "::: v-pre\n\n<div><div>\n\na </Div> </div\n\n</div></div>\n"},
        {"## B",                         PageGuard::Region, "::: v-pre\n\n## B\n:::"},
        {"## B\n",                       PageGuard::Region, "::: v-pre\n\n## B\n:::"},
        {"x",                            PageGuard::None,   "x"},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(guard_page_text(c.text, c.guard), c.guarded) << c.text;
}

// A fence the text leaves open is closed after its last line when the guard
// writes lines after the text, so that none of them is its code: its code is
// the text's lines to the end, as a reader of the text alone shows it. A
// fence inside a list item or quote ends before the guard's lines anyway; one
// inside a container the text leaves open runs to the end like any other.
TEST(PageGuardTest, AFenceLeftOpenIsClosedBeforeTheGuardsEnd) {
    struct Case {
        const char* text;
        PageGuard guard;
        const char* guarded;
    };
    // clang-format off
    const Case cases[] = {
        {"```js\n</div>$",                  PageGuard::Page,   "::: v-pre\n\n<div>\n\n```js\n</div>$\n```\n\n</div>\n"},
        {"~~~~\n```\n</div>\n\n\n",         PageGuard::Page,   "::: v-pre\n\n<div>\n\n~~~~\n```\n</div>\n\n\n~~~~\n\n</div>\n"},
        {"   ```\n</div>\n",                PageGuard::Page,   "::: v-pre\n\n<div>\n\n   ```\n</div>\n```\n\n</div>\n"},
        {"````\n```\n</div>",               PageGuard::Page,   "::: v-pre\n\n<div>\n\n````\n```\n</div>\n````\n\n</div>\n"},
        {"::: tip\n```\n</div>\n",          PageGuard::Page,   ":::: v-pre\n\n<div>\n\n::: tip\n```\n</div>\n```\n\n</div>\n"},
        {"```\nx\n```\n~~~\n</div>\n",      PageGuard::Page,   "::: v-pre\n\n<div>\n\n```\nx\n```\n~~~\n</div>\n~~~\n\n</div>\n"},
        {"```\nx",                          PageGuard::Region, "::: v-pre\n\n```\nx\n```\n:::"},
        // Nothing open, or nothing written after the text.
        {"```\n</div>\n```\n",              PageGuard::Page,   "::: v-pre\n\n<div>\n\n```\n</div>\n```\n\n</div>\n"},
        {"```\nx",                          PageGuard::Page,   "::: v-pre\n\n```\nx"},
        {"- a\n\n  ```\n  </div>\n",        PageGuard::Page,   "::: v-pre\n\n<div>\n\n- a\n\n  ```\n  </div>\n\n</div>\n"},
        {"> ```\n> </div>",                 PageGuard::Page,   "::: v-pre\n\n<div>\n\n> ```\n> </div>\n\n</div>\n"},
        {"``` a`b\n</div>\n",               PageGuard::Page,   "::: v-pre\n\n<div>\n\n``` a`b\n</div>\n\n</div>\n"},
        {"    ```\n</div>\n",               PageGuard::Page,   "::: v-pre\n\n<div>\n\n    ```\n</div>\n\n</div>\n"},
        {"``\n</div>\n",                    PageGuard::Page,   "::: v-pre\n\n<div>\n\n``\n</div>\n\n</div>\n"},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(guard_page_text(c.text, c.guard), c.guarded) << c.text;
    // A note's page, rewritten then guarded: its closing line comes after
    // the rewritten text.
    EXPECT_EQ(rewrite_page("a {{x}}\n```vue\n</div>\n{{y}}", {}),
              "::: v-pre\n\n<div>\n\na &#123;&#123;x}}\n```vue\n</div>\n{{y}}\n```\n\n</div>\n");
}

TEST(PageGuardTest, RewritePageGuardsAfterTheFrontMatter) {
    EXPECT_EQ(rewrite_page("---\ntitle: T\nx: 1\n---\n# A {{ b }}\n", {}),
              "---\ntitle: T\n---\n::: v-pre\n\n# A &#123;&#123; b }} {#a-b}\n");
    EXPECT_EQ(rewrite_page("---js\nx\n---\nA\n", {}), "::: v-pre\n\n ---js\nx\n---\nA\n");
    EXPECT_EQ(rewrite_page("# A\n", {.guard = PageGuard::Region}), "::: v-pre\n\n# A\n:::");
}

// The site's attribute reader takes a "{…}" from the end of a text, after
// code, a link or emphasis, and whole lines of one: each such "{" is written
// as text, a heading's trailing "{#id}" stays, and braces it leaves alone
// stay as written.
// VitePress's marker of a dynamic route's parameters at the start of a
// page (which it cuts out and reads as JSON, wherever Markdown puts it)
// reads as the text it is; anywhere else VitePress leaves it alone.
TEST(SiteSyntaxTest, AParamsMarkerOpeningAPageIsText) {
    // clang-format off
    const PageCase cases[] = {
        {"__VP_PARAMS_START{\"a\":1}__VP_PARAMS_END__ marca\n",
         " __VP_PARAMS_START&#123;\"a\":1}__VP_PARAMS_END__ marca\n"},
        {"__VP_PARAMS_START[1]__VP_PARAMS_END__ lead\n",   " __VP_PARAMS_START[1]__VP_PARAMS_END__ lead\n"},
        {"__VP_PARAMS_START[1]__VP_PARAMS_END__",           " __VP_PARAMS_START[1]__VP_PARAMS_END__"},
        // Never closed: nothing is cut, and the space does no harm.
        {"__VP_PARAMS_START sin fin\n",                     " __VP_PARAMS_START sin fin\n"},
        // The build drops every byte order mark before it looks; so does the copy.
        {"\xEF\xBB\xBF__VP_PARAMS_START[1]__VP_PARAMS_END__ x\n",
         " __VP_PARAMS_START[1]__VP_PARAMS_END__ x\n"},
        // Anywhere but the very start it is text already.
        {" __VP_PARAMS_START[1]__VP_PARAMS_END__\n",        " __VP_PARAMS_START[1]__VP_PARAMS_END__\n"},
        {"a\n__VP_PARAMS_START[1]__VP_PARAMS_END__\n",      "a\n__VP_PARAMS_START[1]__VP_PARAMS_END__\n"},
        {"```\n__VP_PARAMS_START[1]__VP_PARAMS_END__\n```\n",
         "```\n__VP_PARAMS_START[1]__VP_PARAMS_END__\n```\n"},
        {"---\ntitle: a\n---\n__VP_PARAMS_START[1]__VP_PARAMS_END__\n",
         "---\ntitle: a\n---\n__VP_PARAMS_START[1]__VP_PARAMS_END__\n"},
        {"__VP_PARAMS_STAR[1]__VP_PARAMS_END__\n",          "__VP_PARAMS_STAR[1]__VP_PARAMS_END__\n"},
    };
    // clang-format on
    expect_page_on_all_paths(cases);
}

TEST(SiteSyntaxTest, AttributeListsTheSiteWouldTakeAreText) {
    const PageCase cases[] = {
        // clang-format off
        {"Texto {MD010}\n", "Texto &#123;MD010}\n"},
        {"- Item {MD004}\n", "- Item &#123;MD004}\n"},
        {"y ${x}\n", "y $&#123;x}\n"},
        {"## Título {.clase}\n", "## Título &#123;.clase} {#titulo}\n"},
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
        // A "{" a backslash escapes is text to the attribute reader and
        // stays: a reference after the backslash would show as written,
        // and name a heading. In an HTML block a backslash escapes nothing.
        {"Text \\{a,b\\} here.\n", "Text \\{a,b\\} here.\n"},
        {"### Copying stage0 \\{std,rustc\\}\n", "### Copying stage0 \\{std,rustc\\}\n"},
        {"**Array&lt;\\{ lead: string \\}&gt;**\n", "**Array&lt;\\{ lead: string \\}&gt;**\n"},
        {"a \\{b}\n", "a \\{b}\n"},
        {"a \\\\{b,c} d\n", "a \\\\&#123;b,c} d\n"},
        {"pulsa \\{onclick=alert(1)}\n", "pulsa \\{onclick=alert(1)}\n"},
        {"a \\{{ b }}\n", "a \\{&#123; b }}\n"},
        {"<div>\n\\{a,b}\n</div>\n", "<div>\n\\&#123;a,b}\n</div>\n"},
        // Around a wikilink or a tag the copy rewrites: what the site reads.
        {"[[nada]]{b} c\n", "nada{b} c\n"},
        {"[[modules/auth]]{b} c\n", "[modules/auth](/wiki/modules/auth)&#123;b} c\n"},
        {"[[nada]]\n\na {b}\n", "nada\n\na &#123;b}\n"},
        {"a <b>{c}\nd\n", "a &lt;b>{c}\nd\n"},
        // clang-format on
    };
    expect_page_on_both_paths(cases);
}

// Each heading of a copied page keeps the id the site gives the note's own
// heading. A list holding one id only stays as written, spaces and all; where
// the copy changes what a heading's id is made of (a component's tag or a
// list written as text, a wikilink, "{{"), it gives the heading the note's id
// in a list of its own, suffixes of repeated ids included. A list that would
// give an id twice fails the page: the second gives the next free one, as a
// repeated slug does.
TEST(SiteSyntaxTest, HeadingsKeepTheIdsOfTheNote) {
    // clang-format off
    const PageCase cases[] = {
        {"# First Steps { #first-steps }\n",          "# First Steps { #first-steps }\n"},
        {"## T {  #a-1_b  } ##\n",                    "## T {  #a-1_b  } ##\n"},
        {"Título { #t }\n===\n",                      "Título { #t }\n===\n"},
        {"## A {#1a}\n",                              "## A {#1a}\n"},
        // Anything besides one id is text, the note's id given again.
        {"## A { #a .c }\n",                          "## A &#123; #a .c } {#a}\n"},
        {"## A {#a #b}\n",                            "## A &#123;#a #b} {#a}\n"},
        {"## A {#a key=v}\n",                         "## A &#123;#a key=v} {#a}\n"},
        {"## A {#á}\n",                               "## A &#123;#á} {#á}\n"},
        // An id the copy would not write as it is stays text.
        {"## A {#a'b}\n",                             "## A &#123;#a'b}\n"},
        {"Texto { #a }\n",                            "Texto &#123; #a }\n"},
        // A component's tag shows as text; the id stays the note's.
        {"## cache <CRoot />\n",                      "## cache &lt;CRoot /> {#cache}\n"},
        {"## cache <A />\n\n## cache <B /> ##\n\n## cache\n",
         "## cache &lt;A /> {#cache}\n\n## cache &lt;B /> {#cache-1} ##\n\n## cache\n"},
        {"## cache-1\n\n## cache <A/>\n\n## cache <B/>\n",
         "## cache-1\n\n## cache &lt;A/> {#cache}\n\n## cache &lt;B/> {#cache-2}\n"},
        {"cache <A/>\n---\n\n> ## cache <B/>\n",      "cache &lt;A/> {#cache}\n---\n\n> ## cache &lt;B/> {#cache-1}\n"},
        {"## Ünïcödé <X/>\n\n## unicode\n",          "## Ünïcödé &lt;X/> {#unicode}\n\n## unicode\n"},
        {"## 1. <X/>\n",                              "## 1. &lt;X/> {#_1}\n"},
        {"## a <X/> {#z}\n",                          "## a &lt;X/> {#z}\n"},
        {"## Use `x`{.c} <X/>\n",                     "## Use `x`&#123;.c} &lt;X/> {#use-x}\n"},
        {"## a {{ b }}\n",                            "## a &#123;&#123; b }} {#a-b}\n"},
        {"## Ver [[auth|Auth]]\n",                    "## Ver [Auth](/wiki/modules/auth) {#ver-auth-auth}\n"},
        // Unchanged headings, and code, need nothing.
        {"## a *b* `c` &amp;\n\n```\n## a <X/>\n```\n", "## a *b* `c` &amp;\n\n```\n## a <X/>\n```\n"},
        // An id given twice.
        {"## x\n\n## y {#x}\n",                       "## x\n\n## y {#x-1}\n"},
        {"## y {#x}\n\n## z { #x }\n",                "## y {#x}\n\n## z {#x-1}\n"},
        {"## A {#same}\n\n## B {#same}\n\n## Same 1\n\n## C {#same}\n",
         "## A {#same}\n\n## B {#same-1}\n\n## Same 1\n\n## C {#same-2}\n"},
        {"## x\n\n## x\n\n## y {#x}\n\n## x <X/>\n",
         "## x\n\n## x\n\n## y {#x-2}\n\n## x &lt;X/> {#x-3}\n"},
        // Even where the other ids cannot be given (a heading ending in a
        // comment).
        {"## a <X/> <!-- c -->\n\n## y {#a}\n\n## z {#a}\n",
         "## a &lt;X/> <!-- c -->\n\n## y {#a}\n\n## z {#a-1}\n"},
    };
    // clang-format on
    expect_page_on_both_paths(cases);
}

// A heading's link to a place of its own page names, for the site's local
// search, the section of that place, which then has two (and the build
// fails): such a link is written as a raw tag whose address stands between
// single quotes, which the search does not read; the page shows the same
// link, and the heading keeps its text and id. So is a reference link to such
// a place. A raw tag gets its quotes so.
TEST(SiteSyntaxTest, HeadingLinksIntoThePageNameNoSection) {
    // clang-format off
    const PageCase cases[] = {
        {"## Alpha\n\n## Beta [ver](#alpha)\n",     "## Alpha\n\n## Beta <a href='#alpha'>ver</a>\n"},
        {"## Uno [ir](#tres)\n\n## Tres\n",         "## Uno <a href='#tres'>ir</a>\n\n## Tres\n"},
        {"# T\n\n## Dos <a href=\"#x\">raw</a>\n", "# T\n\n## Dos <a href='#x'>raw</a>\n"},
        {"## Cambio [<Badge/>](#migration-from-v7)\n",
         "## Cambio <a href='#migration-from-v7'>&lt;Badge/></a> {#cambio}\n"},
        {"Setext [ver *más*](#a \"Título 'b'\")\n===\n",
         "Setext <a href='#a' title='Título &#39;b&#39;'>ver *más*</a>\n===\n"},
        {"## [a](<#x y>) [b](#\\*c&amp;d) [c](#ñ)\n",
         "## <a href='#x%20y'>a</a> <a href='#*c&amp;d'>b</a> <a href='#%C3%B1'>c</a>\n"},
        {"> ## En cita [x](#y) {#id}\n",             "> ## En cita <a href='#y'>x</a> {#id}\n"},
        // Lines a lone "\r" ends, as the site's reader reads them.
        {"# Uso\n-\r# Alpha\n\n## Beta [ver](#alpha)\n", "# Uso\n-\r# Alpha\n\n## Beta <a href='#alpha'>ver</a>\n"},
        {"# Uso\rx\r## Beta [ver](#alpha)\r\r## Alpha\r", "# Uso\rx\r## Beta <a href='#alpha'>ver</a>\r\r## Alpha\r"},
        {"Setext\r\n[a](#x)\r\n===\r\n",                "Setext\r\n<a href='#x'>a</a>\r\n===\r\n"},
        // A setext heading's underline that could open a list item.
        {"y\n-\n# Alpha\n\n## Beta [ver](#alpha)\n",    "y\n-\n# Alpha\n\n## Beta <a href='#alpha'>ver</a>\n"},
        {"> y\n> -\r> ## Beta [ver](#alpha)\n",           "> y\n> -\r> ## Beta <a href='#alpha'>ver</a>\n"},
        // References to a place of the page: full, collapsed, shortcut.
        {"## Beta [ver][r] [ir][] [Alpha  Ref] [no][x]\n\n[r]: #alpha\n> [ir]: <#alpha> \"T\"\n[alpha ref]: #a\n"
         "[alpha ref]: #b\n[x]: /guia\n",
         "## Beta <a href='#alpha'>ver</a> <a href='#alpha' title='T'>ir</a> <a href='#a'>Alpha  Ref</a> [no][x]\n\n"
         "[r]: #alpha\n> [ir]: #alpha \"T\"\n[alpha ref]: #a\n[alpha ref]: #b\n[x]: /guia\n"},
        {"## a [x] `[x]` \\[x]\n\n```\n[y]: #b\n```\n\n## b [y]\n\n[x]: #b\n",
         "## a <a href='#b'>x</a> `[x]` \\[x]\n\n```\n[y]: #b\n```\n\n## b [y]\n\n[x]: #b\n"},
        // Brackets just before such a link, which it keeps from being one,
        // stay text beside its tag.
        {"## a [r][ver](#b) [q][ir][s] \\[t][x](#b) [t\\][y](#b)\n\n[r]: #a\n[s]: #b\n",
         "## a \\[r]<a href='#b'>ver</a> \\[q]<a href='#b'>ir</a> \\[t]<a href='#b'>x</a> [t\\]<a href='#b'>y</a>\n\n"
         "[r]: #a\n[s]: #b\n"},
        {"## a [q][x][s] [a [n]][y](#b)\n\n[x]: /guia\n[s]: #b\n",
         "## a [q][x]<a href='#b'>s</a> \\[a [n]]<a href='#b'>y</a>\n\n[x]: /guia\n[s]: #b\n"},
        // Other links, and links outside headings, stay.
        {"## a [x](/guia#y) [[modules/auth#Uso]]\n\n[x](#y)\n",
         "## a [x](/guia#y) [modules/auth#Uso](/wiki/modules/auth#uso)\n\n[x](#y)\n"},
        {"## a [x][\vr] [y][r\f]\n\n[r]: #b\n",     "## a <a href='#b'>x</a> <a href='#b'>y</a>\n\n[r]: #b\n"},
        // A second label nothing closes is none: the link is a shortcut one.
        // One that closes, brackets nesting in it, names no definition.
        {"## a [ir][> [b] [ver][`]`\n\n[ir]: #b\n[ver]: #c\n",
         "## a <a href='#b'>ir</a>[> [b] <a href='#c'>ver</a>[`]`\n\n[ir]: #b\n[ver]: #c\n"},
        {"## a [ir][x [b] y]\n\n[ir]: #b\n",      "## a [ir][x [b] y]\n\n[ir]: #b\n"},
        // A line the reader takes for no definition leaves the label to a
        // later one.
        {"## a [ir] [s] [t]\n\n> [ir]: <#b [x](#a)\n\n[s]: a(b\n\n[t]: #c \"u\" v\n\n[ir]: #b\n[s]: #b\n[t]: #b\n",
         "## a <a href='#b'>ir</a> <a href='#b'>s</a> <a href='#b'>t</a>\n\n"
         "> [ir]: &lt;#b [x](#a)\n\n[s]: a(b\n\n[t]: #c \"u\" v\n\n[ir]: #b\n[s]: #b\n[t]: #b\n"},
        {"## a [r] [s]\n\n[r]: /guia \"t\"\n[s]: <#c> 'u'\n[r]: #b\n[s]: #b\n",
         "## a [r] <a href='#c' title='u'>s</a>\n\n[r]: /guia \"t\"\n[s]: #c 'u'\n[r]: #b\n[s]: #b\n"},
        // Labels matched as the site's reader matches them: white space of
        // JavaScript's trimmed and joined, full case mappings.
        {"## Beta [ver][r\u00A0x] [ir][\uFEFFr]\n\n[r x]: #alpha\n[r]: #b\n",
         "## Beta <a href='#alpha'>ver</a> <a href='#b'>ir</a>\n\n[r x]: #alpha\n[r]: #b\n"},
        {"## Beta [ver][STRASSE] [ir][\u03D0] [\u212A]\n\n[stra\u00DFe]: #alpha\n[\u03B2]: #b\n[k]: #c\n",
         "## Beta <a href='#alpha'>ver</a> <a href='#b'>ir</a> <a href='#c'>\u212A</a>\n\n"
         "[stra\u00DFe]: #alpha\n[\u03B2]: #b\n[k]: #c\n"},
        {"## a [x][r\u0085] [y][\u00A0]\n\n[r]: #b\n[\u00A0]: #c\n",
         "## a [x][r\u0085] [y][\u00A0]\n\n[r]: #b\n[\u00A0]: #c\n"},
        {"## a `[x](#y)` <b title=\"#y\">b</b>\n",  "## a `[x](#y)` <b title=\"#y\">b</b>\n"},
        {"```\n## a [x](#y)\n```\n",                 "```\n## a [x](#y)\n```\n"},
    };
    // clang-format on
    expect_page_on_both_paths(cases);
}

// An image tag whose file the site lacks shows as a Markdown image of that
// address shows: "!", its alt and the address as text (as code, its
// backticks could pair with a stray one of the paragraph). In an HTML block,
// where Markdown is not read, that text writes its signs as references; an
// image opening an HTML block that goes on below stays an image without its
// source (as text, it would make a paragraph of the block).
TEST(SiteSyntaxTest, AnImageTagLeadingNowhereIsText) {
    // clang-format off
    const PageCase cases[] = {
        {"Mira <img src=\"logo.png\" alt=\"Logo\"> y ![Logo](logo.png).\n",
         "Mira !Logo (logo.png) y !Logo (`logo.png`).\n"},
        {"a <img src=\"foto.png\"> b\n",                "a ! (foto.png) b\n"},
        {"a <img width=\"2\" SRC='x y.png' alt=\"*b* [c] {{d}} e> &amp; {f}\"> b\n",
         "a !\\*b\\* \\[c\\] &#123;&#123;d}} e\\> &amp; &#123;f} (x y.png) b\n"},
        {"<img src=\"foto.png\" alt=\"x\">\n",         "!x (foto.png)\n"},
        {"<img src=\"foto.png\" alt=\"*x*\">\n\nfin\n", "!\\*x\\* (foto.png)\n\nfin\n"},
        {"- <img src=\"foto.png\">\n\n  b\n",          "- ! (foto.png)\n\n  b\n"},
        {"<p>\n<img src=\"foto.png\" alt=\"x\">\n</p>\n", "<p>\n!x (foto.png)\n</p>\n"},
        {"<div><img src=\"x.png\" alt=\"a*b <c> [d]\"></div>\n",
         "<div>!a&#42;b &lt;c&#62; &#91;d&#93; (x.png)</div>\n"},
        {"<img src=\"foto.png\" alt=\"x\">\n<b>y</b>\n", "<img alt=\"x\">\n<b>y</b>\n"},
        {"> <img src=\"foto.png\">\nlazy\n",             "> <img>\nlazy\n"},
        {"a <img src=\"https://a.b/x.png\"> b\n",      "a <img src=\"https://a.b/x.png\"> b\n"},
    };
    // clang-format on
    expect_page_on_both_paths(cases);
}

// A tag of a paragraph may go on over lines, in the white space between its
// attributes and inside quoted values: it is read as one tag, cleaned and
// paired like a tag on one line.
TEST(SiteSyntaxTest, TagsOverLinesAreTags) {
    // clang-format off
    const PageCase cases[] = {
        {"Texto.\n\n<img alt=\"Two tables: the\nstack.\" src=\"https://a.b/t.svg\" class=\"center\"\nstyle=\"width: 50%;\" />\n",
         "Texto.\n\n<img alt=\"Two tables: the\nstack.\" src=\"https://a.b/t.svg\"/>\n"},
        {"Otro <img alt=\"a\nb\" src=\"https://a.b/x.svg\"> y.\n", "Otro <img alt=\"a\nb\" src=\"https://a.b/x.svg\"> y.\n"},
        // A relative source on a later line is dropped, an attribute not kept too.
        {"<img alt=\"a\" src=\"x.svg\"\nclass=\"c\" />\n\nfin\n", "!a (x.svg)\n\nfin\n"},
        {"<img alt=\"a\" src=\"https://a.b/x.svg\"\nclass=\"c\" />\n", "<img alt=\"a\" src=\"https://a.b/x.svg\"/>\n"},
        {"<img alt=\"a\"\nsrc=\"x.svg\">\n", "!a (x.svg)\n"},
        {"Ver <img alt=\"a\"\nonerror=\"alert(1)\" src=\"https://a.b/x.png\"> y\n",
         "Ver <img alt=\"a\" src=\"https://a.b/x.png\"> y\n"},
        {"a <span\ntitle=\"t\">b</span> `c`\n", "a <span\ntitle=\"t\">b</span> `c`\n"},
        // Pairs as a tag: an end tag over lines closes what it opened.
        {"a <b>x</b\n\t> c\n", "a <b>x</b\n\t> c\n"},
        {"a <b\nclass=\"k\"> c\n", "a &lt;b\nclass=\"k\"> c\n"},
        // In a list item.
        {"- <img alt=\"a\n  b\" src=\"https://a.b/x.svg\"\n  onerror=\"x\" title=\"t\">\n",
         "- <img alt=\"a\n  b\" src=\"https://a.b/x.svg\" title=\"t\">\n"},
        {"- <img alt=\"a\n  b\" src=\"x.svg\">\n", "- !a b (x.svg)\n"},
        // In a quote, whose markers open its lines and are no part of it.
        {"> <img alt=\"a\n> b\" src=\"https://a.b/x.svg\">\n", "> <img alt=\"a\n> b\" src=\"https://a.b/x.svg\">\n"},
        {"> <img alt=\"a\n> b\" src=\"x.svg\">\n", "> !a b (x.svg)\n"},
        {"> <img alt=\"a\"\n> src=\"x.svg\">\n", "> !a (x.svg)\n"},
        // Backticks inside the tag open no code span; a blank line ends the paragraph.
        {"a <img alt=\"x`\nb`\" src=\"y\"> c\n", "a !x\\` b\\` (y) c\n"},
        {"a <img alt=\"x\n\nb\" src=\"y\"> c\n", "a &lt;img alt=\"x\n\nb\" src=\"y\"> c\n"},
        // In an HTML block the lines reach the template compiler as
        // written: a tag goes on over them, its ">" or its end tag on the
        // next line, cleaned as on one line.
        {"x\n\n<div>\n<a href=\"https://a.b\"\n>label</a\n>\n</div>\n",
         "x\n\n<div>\n<a href=\"https://a.b\"\n>label</a\n>\n</div>\n"},
        {"<pre class=\"x\">a\n  <b>b</b>\n</pre\n>\n", "<pre>a\n  <b>b</b>\n</pre\n>\n"},
        {"<div>\n<img\n  src=\"https://a.b/x.png\"\n  alt=\"x\" />\n</div>\n",
         "<div>\n<img\n  src=\"https://a.b/x.png\"\n  alt=\"x\" />\n</div>\n"},
        {"<div>\n<img\n  src=\"x.png\"\n  alt=\"x\" />\n</div>\n", "<div>\n!x (x.png)\n</div>\n"},
        {"<p>Ver <a href=\"https://a.b\"\n  onclick=\"x\" title=\"t\">y</a\n>.</p>\n",
         "<p>Ver <a href=\"https://a.b\" title=\"t\">y</a\n>.</p>\n"},
        {"<div>\n<a href=\"java\nscript:alert(1)\">x</a>\n</div>\n", "<div>\n<a>x</a>\n</div>\n"},
        {"<div>\n<a href=\"https://a.b\" title=\"<i>\n\">x</a>\n</div>\n",
         "<div>\n&lt;a href=\"https://a.b\" title=\"&lt;i>\n\">x&lt;/a>\n</div>\n"},
        // A component's tag over lines stays text, line by line, as does a
        // tag that a blank line or a quote's markers cut.
        {"<div>\n<Foo a=\"\n<b>\">x</b>\n</div>\n", "<div>\n&lt;Foo a=\"\n<b>\">x</b>\n</div>\n"},
        {"<div>\n<a href=\"https://a.b\"\n\ntitle=\"x\">y</a>\n</div>\n",
         "<div>\n&lt;a href=\"https://a.b\"\n\ntitle=\"x\">y&lt;/a>\n</div>\n"},
        // A blank line ends no "<pre>" block.
        {"<pre>\n<a href=\"https://a.b\"\n\n>x</a>\n</pre>\n", "<pre>\n<a href=\"https://a.b\"\n\n>x</a>\n</pre>\n"},
        {"> <div>\n> <a\n> href=\"x\">y</a>\n> </div>\n", "> <div>\n> &lt;a\n> href=\"x\">y&lt;/a>\n> </div>\n"},
    };
    // clang-format on
    expect_page_on_both_paths(cases);
}

// A tag of a paragraph over lines is the tag it is wherever the paragraph
// stands: in list items of any depth and in quotes, whose markers open its
// lines after the first and are no part of it to the site's reader. It is
// judged as on one line: an element the copy keeps stays (cleaned of what
// runs script), an image whose file the site lacks is text, an element it
// does not keep shows as its source.
TEST(SiteSyntaxTest, ATagOverLinesIsATagWhereverItsParagraphStands) {
    struct Form {
        const char* in;
        const char* out;
    };
    // clang-format off
    const Form forms[] = {
        {"See <a\nhref=\"https://example.com/x\">the page</a> here.",
         "See <a\nhref=\"https://example.com/x\">the page</a> here."},
        {"See <a href=\"https://example.com/x\"\ntitle=\"t\" onclick=\"x()\">the page</a> here.",
         "See <a href=\"https://example.com/x\" title=\"t\">the page</a> here."},
        {"Ver <img alt=\"a\"\nsrc=\"x.svg\"> y", "Ver !a (x.svg) y"},
        {"Ver <img alt=\"a\"\nsrc=\"https://a.b/x.svg\"> y", "Ver <img alt=\"a\"\nsrc=\"https://a.b/x.svg\"> y"},
        {"a <b\nclass=\"k\">x</b> c", "a <b>x</b> c"},
        {"a <Badge\ntext=\"b\"/> c", "a &lt;Badge\ntext=\"b\"/> c"},
    };
    // clang-format on
    for (const auto& form : forms) {
        for (const auto& where : testing::kNotePlaces) {
            if (!testing::fits(where, form.in)) continue;
            const std::string in = testing::at_place(where, form.in);
            const std::string out = testing::at_place(where, form.out);
            std::vector<std::string> unresolved;
            EXPECT_EQ(rewrite_wiki_page(in, kOnlyModuleAuth, unresolved), out) << where.name << ":\n" << in;
            EXPECT_EQ(rewrite_wiki_page_stepwise(in, kOnlyModuleAuth, unresolved), out) << where.name << ":\n" << in;
        }
    }
    // A line opening with ">" opens a quote, which ends the paragraph: the
    // site's reader shows the tag cut there as its source, and so does the copy.
    expect_page_on_both_paths(
        std::array<PageCase, 1>{{{"See <a href=\"https://example.com/x\"\n>the page</a> here.\n",
                                  "See &lt;a href=\"https://example.com/x\"\n>the page&lt;/a> here.\n"}}});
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
        // Beside what the other rewrites change, and in the blocks around.
        {"[[modules/auth|Auth]] :) y [[nada]];)\n", "[Auth](/wiki/modules/auth) \\:) y nada;)\n"},
        {"[[modules/auth|Auth :)]]\n", "[Auth \\:)](/wiki/modules/auth)\n"},
        {"{{ x }} :) [y](nada.md) :(\n", "&#123;&#123; x }} \\:) [y](nada.md) \\:(\n"},
        {"<div>\n:)\n\n:) x\n</div>\n\n- a :)\n> b ;)\n", "<div>\n:)\n\n\\:) x\n</div>\n\n- a \\:)\n> b \\;)\n"},
        {"| a | b |\n|---|---|\n| <b>:)</b> | `c`:) |\n", "| a | b |\n|---|---|\n| <b>\\:)</b> | `c`\\:) |\n"},
        // A link made text leaves a reference definition, whose label shows nowhere.
        {"[;) [x](../src/a.c)\n\\[b]: ../b.md\n", "[;) x (`../src/a.c`)\n\\[b]: ../b.md\n"},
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
        // In text a component's tag is written as text, which needs no
        // joiner; a kept element's that VitePress reads as a component
        // keeps it.
        {"a\n<b-c> d\n", "a\n&lt;b-c> d\n"},
        {"<Note>hola</Note>\n", "&lt;Note>hola&lt;/Note>\n"},
        {"Texto\n  <Note>hola</Note>\n", "Texto\n  &lt;Note>hola&lt;/Note>\n"},
        {"a\n<rt>x</rt>\n", "a\n\u2060<rt>x</rt>\n"},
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
        // A fence or a list item opens a block of its own; backticks that
        // open no fence (a backtick after them) open code.
        {"*a*\n```c\nd\n```\n", "*a*\n```c\nd\n```\n"},
        {"> *a*\n> ~~~\n> x\n> ~~~\n", "> *a*\n> ~~~\n> x\n> ~~~\n"},
        {"- *a*\n* `b`\n", "- *a*\n* `b`\n"},
        {"*a*\n_ b_\n", "*a*\n_ b_\n"},
        {"*a*\n<details>\n<summary>*b*</summary>\n</details>\n", "*a*\n<details>\n<summary>*b*</summary>\n</details>\n"},
        {"*a*\n<span>x</span>\n<div>\n</div>\n", "*a* <span>x</span>\n<div>\n</div>\n"},
        {"- *a*\n  ```\n  *b*\n  **c**\n  ```\n", "- *a*\n  ```\n  *b*\n  **c**\n  ```\n"},
        {"<div>\n<b>a</b>\n</div>\n\n*a*\n**b**\n", "<div>\n<b>a</b>\n</div>\n\n*a* **b**\n"},
        {"*a*\n```c`d```\n", "*a* ```c`d```\n"},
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
        {"[u]: ../reference/unions.html\n", "[u]: #\n"},
        {"[^1]: ../fuera.md\n", "[^1]: #\n"},
        {"> [b]: b%20c.md \"título\"\n", "> [b]: b%20c.md \"título\"\n"},
        {"[a]: a.md\n[w]: https://x.org\n", "[a]: a.md\n[w]: https://x.org\n"},
        // One leading nowhere stays a definition: the lines after it read as before.
        {"[u]: ../x.html\n[a]: a.md\n", "[u]: #\n[a]: a.md\n"},
        {"> [u]: ../x.html\r\n> [a]: a.md\n", "> [u]: #\r\n> [a]: a.md\n"},
        {"[u]: ../x.html\ntexto\n", "[u]: #\ntexto\n"},
        {"[nota]: algo importante\n", "[nota]: algo importante\n"},
        {"`[u]: ../x.html`\n", "`[u]: ../x.html`\n"},
        {"[`INSTALL.md`](./INSTALL.md) [`b`](b%20c.md)\n", "`INSTALL.md` (`./INSTALL.md`) [`b`](b%20c.md)\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(rewrite_relative_links(c.in, place), c.out) << c.in;
    // Whole pages, read once or again after each rewrite: the definitions
    // after one leading nowhere stay definitions, and a line that goes on a
    // paragraph is not cut from it.
    const struct {
        const char* in;
        const char* kept;
    } whole[] = {
        {"Ver [a].\n\n[u]: ../x.html\n[a]: a.md\n", "\n\n[u]: #\n[a]: a.md\n"},
        {"Ver [a].\n\n[t]: javascript:x\n[a]: a.md\n", "\n\n[t]: #\n[a]: a.md\n"},
        {"Ver [a].\n\n[l]: LICENSE\n[a]: https://a.b\n", "\n\n[l]: #\n[a]: https://a.b\n"},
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

// Links and reference definitions are read as the site's reader reads
// them: white space around a destination, "<…>", escapes and "&"; a line
// that is no definition stays as written; a definition the reader passes
// over (a label defined before) stays hidden; a destination on the next
// line is one.
TEST(SiteLinksTest, LinksAndDefinitionsAreReadAsTheSiteReadsThem) {
    static const CopiedPages pages{"wiki", {"notas/a", "notas/target", "notas/options in depth", "Q&A", "notas/f"}};
    const PagePlace place{&pages, "notas/a"};
    const PageCase cases[] = {
        // clang-format off
        {"[s]( ./target.md)\n", "[s]( ./target.md)\n"},
        {"[s]( ./target.md \"t\" )\n", "[s]( ./target.md \"t\" )\n"},
        {"[s](\n./target.md)\n", "[s](\n./target.md)\n"},
        {"[s](<./target.md>)\n", "[s](./target.md)\n"},
        {"[a](<./options in depth.md>)\n", "[a](./options%20in%20depth.md)\n"},
        {"[a](<options in depth.md> \"t\")\n", "[a](options%20in%20depth.md \"t\")\n"},
        {"[qa](../Q&A.md)\n", "[qa](../Q&A.md)\n"},
        {"[e](.\\/target.md) [f](targ\\et.md)\n", "[e](.\\/target.md) f (`targ\\et.md`)\n"},
        {"[crater]( https://example.com/x)\n", "[crater]( https://example.com/x)\n"},
        {"[u](<https://a.b>)\n", "[u](<https://a.b>)\n"},
        {"[n]( ./nada.md) [m](<./nada b.md>)\n", "n (` ./nada.md`) m (`<./nada b.md>`)\n"},
        {"[qa](../Q&amp;A.md) [j](< javascript:x>) [k]( javascript:x)\n",
         "qa (`../Q&amp;A.md`) j (`< javascript:x>`) k (` javascript:x`)\n"},
        // Not a definition: text after its title. The line after goes on its paragraph.
        {"Use [c].\n\n[b]: x \"t\", more\n[c]: https://example.com/\n",
         "Use [c].\n\n[b]: x \"t\", more\n[c]: https://example.com/\n"},
        {"A [b].\n\n[b]: f.md \"t\"\n", "A [b].\n\n[b]: f.md \"t\"\n"},
        {"A [b].\n\n[b]: <f.md>\n", "A [b].\n\n[b]: f.md\n"},
        // A label holding code matches its uses as written.
        {"The compiler ([`Ty<'tcx>`]).\n\n[`Ty<'tcx>`]: https://example.com/ty\n",
         "The compiler ([`Ty<'tcx>`]).\n\n[`Ty<'tcx>`]: https://example.com/ty\n"},
        {"[`Ty<'tcx>`] a<b\n\n[`Ty<'tcx>`]: https://example.com/ty\n",
         "[`Ty<'tcx>`] a&lt;b\n\n[`Ty<'tcx>`]: https://example.com/ty\n"},
        {"[`<b>`]\n\n[`<b>`]: https://example.com/ty\n", "[`<b>`]\n\n[`&lt;b>`]: https://example.com/ty\n"},
        // An image's label beyond ASCII is no other label.
        {"A [gate]. `![é]` ![é]\n\n[gate]: f.md\n", "A [gate]. `![é]` ![é]\n\n[gate]: f.md\n"},
        // A second definition of a label stays hidden.
        {"A [g].\n\n[g]: f.md\n[g]: ../nada.md\n", "A [g].\n\n[g]: f.md\n[g]: #\n"},
        {"A [g] [h].\n\n[g]: f.md\n[h]: ../nada.md\n[G]: ../nada.md\n",
         "A [g] h (`../nada.md`).\n\n[g]: f.md\n[h]: #\n[G]: #\n"},
        {"A [g].\n\n[g]: ../nada.md\n[g]: ../nada.md\n", "A g (`../nada.md`).\n\n[g]: #\n[g]: #\n"},
        // The destination alone on the next line.
        {"A [^multiple].\n\n[^multiple]:\n    One\n", "A ^multiple (`One`).\n\n[^multiple]:\n    \\#\n"},
        {"A [^m].\n\n[^m]:\n    f.md\n", "A [^m].\n\n[^m]:\n    f.md\n"},
        {"A [m] [n].\n\n[m]:\n  https://e.com/m\n[n]: https://e.com/n \"t\nu\"\n",
         "A [m] [n].\n\n[m]:\n  https://e.com/m\n[n]: https://e.com/n \"t\nu\"\n"},
        // A title over lines.
        {"A [x].\n\n[x]: f.md \"a\nb\"\n", "A [x].\n\n[x]: f.md \"a\nb\"\n"},
        {"A [x].\n\n[x]: ../nada.md \"a\nb\"\n", "A x (`../nada.md`).\n\n[x]: # \"a\nb\"\n"},
        {"A [x].\n\n[x]: ../nada.md \"a\n\nb\"\n", "A [x].\n\n[x]: ../nada.md \"a\n\nb\"\n"},
        {"A [x].\r\n\r\n[x]: ../nada.md \"a\r\nb\"\r\n", "A x (`../nada.md`).\r\n\r\n[x]: # \"a\r\nb\"\r\n"},
        {"A [x].\n\n[x]: ../nada.md 'a\nb' c\n", "A [x].\n\n[x]: ../nada.md 'a\nb' c\n"},
        // clang-format on
    };
    for (const auto& c : cases) {
        std::vector<std::string> unresolved;
        EXPECT_EQ(rewrite_wiki_page(c.in, kOnlyModuleAuth, unresolved, place), c.out) << c.in;
        EXPECT_EQ(rewrite_wiki_page_stepwise(c.in, kOnlyModuleAuth, unresolved, place), c.out) << c.in;
        EXPECT_EQ(rewrite_spec_page(c.in, place), rewrite_spec_page_stepwise(c.in, place)) << c.in;
    }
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
        {"<a href=\"x\"onclick=\"alert(1)\"></a>", "&lt;a href=\"x\"onclick=\"alert(1)\">&lt;/a>"},
        {"<a OnMouseOver=alert(1) title='it\"s'></a>", "<a title=\"it&quot;s\"></a>"},
        {"<a title=\">\" onclick=\"alert(1)\"></a>", "<a title=\">\"></a>"},
        {"<div @click=\"x\" :title=\"y\" v-html=\"z\" .inner-html=\"w\" #default></div>", "<div></div>"},
        {"<div is=\"vue:Content\"></div> <p IS='vue:Badge' title=t></p>", "<div></div> <p title=\"t\"></p>"},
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

// Only the elements and attributes that the code hosting sites keep in a
// rendered README stay; any other tag shows as its source, and a tag shown
// as text is text to its last byte: no tag inside its values acts.
TEST(ScriptInPagesTest, OnlyTheElementsAndAttributesOfAReadmeStay) {
    // clang-format off
    const PageCase cases[] = {
        // Elements that embed, send, redirect, style or draw are text.
        {"<iframe src=\"https://otro.example/\"></iframe>\n", "&lt;iframe src=\"https://otro.example/\">&lt;/iframe>\n"},
        {"a <object data=\"x.swf\"></object> <embed src=\"https://otro.example/x\"> b\n",
         "a &lt;object data=\"x.swf\">&lt;/object> &lt;embed src=\"https://otro.example/x\"> b\n"},
        {"<meta http-equiv=\"refresh\" content=\"0;url=https://otro.example/\">\n",
         "&lt;meta http-equiv=\"refresh\" content=\"0;url=https://otro.example/\">\n"},
        {"<form action=\"https://otro.example/\"><input name=\"q\"><button>Enviar</button></form>\n",
         "&lt;form action=\"https://otro.example/\">&lt;input name=\"q\">&lt;button>Enviar&lt;/button>&lt;/form>\n"},
        {"<link rel=\"stylesheet\" href=\"https://otro.example/a.css\">\n\n<base href=\"https://otro.example/\">\n",
         "&lt;link rel=\"stylesheet\" href=\"https://otro.example/a.css\">\n\n&lt;base href=\"https://otro.example/\">\n"},
        {"<link rel=\"stylesheet\" href=\"https://otro.example/a.css\">\n<base href=\"https://otro.example/\">\n",
         "```\n<link rel=\"stylesheet\" href=\"https://otro.example/a.css\">\n<base href=\"https://otro.example/\">\n```\n"},
        {"<style>p{display:none}</style>\n", "&lt;style>p&#123;display:none}&lt;/style>\n"},
        {"<svg><circle r=\"5\"/></svg> <math><mi>x</mi></math>\n",
         "&lt;svg>&lt;circle r=\"5\"/>&lt;/svg> &lt;math>&lt;mi>x&lt;/mi>&lt;/math>\n"},
        {"a <video src=\"https://a.b/v.mp4\"></video> <template>x</template> <u>y</u> b\n",
         "a &lt;video src=\"https://a.b/v.mp4\">&lt;/video> &lt;template>x&lt;/template> &lt;u>y&lt;/u> b\n"},
        // Elements of the lists that the page's template would take for components.
        {"<tt>a</tt> <strike>b</strike> <h7>c</h7>\n", "&lt;tt>a&lt;/tt> &lt;strike>b&lt;/strike> &lt;h7>c&lt;/h7>\n"},
        // The elements of a README stay as written.
        {"<details>\n<summary>Más</summary>\n\nTexto\n\n</details>\n", "<details>\n<summary>Más</summary>\n\nTexto\n\n</details>\n"},
        {"Pulsa <kbd>Ctrl</kbd>, x<sup>2</sup> y<sub>i</sub><br> <img src=\"https://a.b/c.png\" alt=\"c\" width=\"20\">\n",
         "Pulsa <kbd>Ctrl</kbd>, x<sup>2</sup> y<sub>i</sub><br> <img src=\"https://a.b/c.png\" alt=\"c\" width=\"20\">\n"},
        {"<details open title='t' aria-label=\"x\" role=group></details>\n",
         "<details open title='t' aria-label=\"x\" role=group></details>\n"},
        // Attributes outside the list are left out; the tag is written again.
        {"<div id=\"x\" class=\"y\" style=\"color:red\" align=\"center\" data-x=\"1\">\n\nz\n\n</div>\n",
         "<div align=\"center\">\n\nz\n\n</div>\n"},
        {"<a href=\"https://a.b\" name=n target=\"_blank\" id=\"i\" download>x</a>\n",
         "<a href=\"https://a.b\" name=\"n\" target=\"_blank\">x</a>\n"},
        {"<img src=\"https://a.b/c.png\" name=\"querySelector\" longdesc=\"https://a.b/d\" srcset=\"https://a.b/e.png 2x\">\n",
         "<img src=\"https://a.b/c.png\" longdesc=\"https://a.b/d\">\n"},
        {"<blockquote cite=\"https://a.b\">x</blockquote> <q cite=\"javascript:alert(1)\">y</q> <span cite=\"z\" href=\"w\">v</span>\n",
         "<blockquote cite=\"https://a.b\">x</blockquote> <q>y</q> <span>v</span>\n"},
        {"<p ontouchstart=\"x\" tabindex=\"0\">a</p>\n", "<p tabindex=\"0\">a</p>\n"},
        // A tag shown as text keeps every byte as text.
        {"<video title=\"<img src=x onerror=alert(1)>\">\n", "&lt;video title=\"&lt;img src=x onerror=alert(1)>\">\n"},
        {"a <Foo a=\"<img src=x onerror=alert(1)>\"> b\n", "a &lt;Foo a=\"&lt;img src=x onerror=alert(1)>\"> b\n"},
        {"a <Foo a='<b>x</b>' c=\"<https://a.b>\"> <b>y</b>\n", "a &lt;Foo a='&lt;b>x&lt;/b>' c=\"&lt;https://a.b>\"> <b>y</b>\n"},
        {"a \\<Foo a=\"<img src=x>\"> b\n", "a &lt;Foo a=\"&lt;img src=x>\"> b\n"},
        {"a <span title=\"<img src=x>\">b</span>\n", "a &lt;span title=\"&lt;img src=x>\">b&lt;/span>\n"},
        {"a <Foo b=\"\n<img src=x>\"> c\n", "a &lt;Foo b=\"\n&lt;img src=x>\"> c\n"},
        {"> a <Foo b=\"\n> <img src=x>\"> c\n", "> a &lt;Foo b=\"\n> &lt;img src=x>\"> c\n"},
        {"<div>\n<Foo a=\"<img src=x onerror=alert(1)>\">\n</div>\n",
         "<div>\n&lt;Foo a=\"&lt;img src=x onerror=alert(1)>\">\n</div>\n"},
        // A kept tag holds no "<" in its values: what reads them again finds no tag.
        {"<a title='<svg onload=alert(1)>'>x</a>\n", "<a title=\"&lt;svg onload=alert(1)>\">x</a>\n"},
    };
    // clang-format on
    expect_page_on_both_paths(cases);
}

// A <script> or <style> (or any element whose text a browser hides) opened
// inside text hides the page's HTML up to its end tag, past the blocks of
// the note: what the note's reader never shows, the page leaves out. Ended
// within its own block it shows as its source, whole.
TEST(ScriptInPagesTest, WhatABrowserHidesPastItsBlockIsLeftOut) {
    // clang-format off
    const PageCase cases[] = {
        // Never ended: its tag shows, and nothing after it.
        {"dos<style>\n\ntres\n\n## &lt;\n",               "dos&lt;style>\n"},
        {"a <style> b\n- c\n",                             "a &lt;style>\n"},
        {"a <title>\n\n`</title>` \\</title>\n\nb\n",       "a &lt;title>\n"},   // code and escapes end nothing
        // Ended past its block: left out with its tags.
        {"uno <script>\n\ndos\n\n</script> tres\n",        "uno  tres\n"},
        {"a <script>\n\n</SCRIPT >\n\nb\n",                "a \n\nb\n"},
        {"a <style><script>\n\n- b</style> c\n\nd\n",      "a  c\n\nd\n"},
        {"a <iframe>\n\nb <!-- </iframe> -->\n\nc\n",      "a  -->\n\nc\n"},
        // Ended within its block, or no such element: as before.
        {"a <title>x</title> b\n\nc\n",                    "a &lt;title>x&lt;/title> b\n\nc\n"},
        {"a <style>\nx</style> b\n\nc\n",                  "a &lt;style>\nx&lt;/style> b\n\nc\n"},
        {"a <styled>\n\nb\n",                              "a &lt;styled>\n\nb\n"},
        {"`<style>`\n\nb\n",                               "`<style>`\n\nb\n"},
        {"a <style>\n",                                    "a &lt;style>\n"},
        // The reference definitions it hides still define: they follow the
        // page's text, where they show nothing (but for one in code).
        {"[a][r] <style>\n\n- [r]: https://e.org/x\n",      "[a][r] &lt;style>\n\n[r]: https://e.org/x\n"},
        {"[a][r] <script>\n\n[r]:\n/x \"t\"\n</script> b\n", "[a][r]  b\n\n[r]:\n/x \"t\"\n"},
        {"[a][r] <style>\n\n[r]: ../../src/a.rs\n",        "a (`../../src/a.rs`) &lt;style>\n\n[r]: #\n"},
        {"[a][r] <style>\n\n    [r]: https://e.org/x\n",  "[a][r] &lt;style>\n"},
    };
    // clang-format on
    expect_page_on_all_paths(cases);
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
        {"---\ntitle: 'a </script> b''s'\n---\n# T\n", "---\ntitle: \"a <\u2060/script> b's\"\n---\n# T\n"},
        {"---\ntitle: \"</SCRIPT \"\nx: [</Script>]\n---\n", "---\ntitle: \"<\u2060/SCRIPT \"\n---\n"},
        {"---\ntitle: a\\b </scrip>\n---\nx\n", "---\ntitle: \"a\\\\b <\u2060/scrip>\"\n---\nx\n"},
        // YAML escapes that spell the tag: the value is written by the copy.
        {"---\ntitle: \"a <\\/script> b\"\n---\nx\n", "---\ntitle: \"a <\u2060/script> b\"\n---\nx\n"},
        {"---\ntitle: \"a \\x3C/script> b\"\n---\nx\n", "---\ntitle: \"a <\u2060/script> b\"\n---\nx\n"},
        // Keys VitePress turns into markup: only the title is kept.
        {"---\ntitle: T\nid: x\nhead: [[script, {}, \"alert(1)\"]]\n---\nx\n", "---\ntitle: T\n---\nx\n"},
        {"---\nlayout: home\nhero: {name: \"<img src=x onerror=alert(1)>\"}\n---\nx\n", "x\n"},
        {"---\n\"h\\x65ad\": [[script]]\ntitle: \"a\\\"b\"\n---\n", "---\ntitle: \"a\\\"b\"\n---\n"},
        {"---\ntitle: 'a </script>'\nnext: {text: x}\n---\n", "---\ntitle: \"a <\u2060/script>\"\n---\n"},
        {"---\nheadline: x\nprevious: y\n---\n", ""},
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
    // clang-format off
    const PageCase cases[] = {
        {"---js\nx()\n---\nTexto\n",                " ---js\nx()\n---\nTexto\n"},
        {"--- javascript\r\nx()\r\n---\r\nT\r\n",    " --- javascript\r\nx()\r\n---\r\nT\r\n"},
        {"---coffee\nx\n---\n",                      " ---coffee\nx\n---\n"},
        {"---x\n",                                   " ---x\n"},
        {"---yaml\ntitle: a\n---\n",                 " ---yaml\ntitle: a\n---\n"},
        {"---\u00A0js\nx\n---\n",                     " ---\u00A0js\nx\n---\n"},
        {"\xEF\xBB\xBF---js\nx\n---\n",                 " ---js\nx\n---\n"},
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
        {"\xEF\xBB\xBF---\ntitle: a\n---\n<T>\n",          "---\ntitle: a\n---\n&lt;T>\n"},
        {"---\u0085\ntitle: a\n---\nT\n",              "---\ntitle: a\n---\nT\n"},
        // No opener.
        {"----js\nx\n",                              "----js\nx\n"},
        {"\n---js\nx\n",                              "\n---js\nx\n"},
    };
    // clang-format on
    expect_page_on_all_paths(cases);
}

// The front matter of every copied page is the copy's own: its first bytes
// are that block, or a line no reader of front matter takes for an opener,
// whatever the note puts before its first "---" (byte order marks, which the
// site's build drops however many there are; a dynamic route's parameters).
// The block holds only the note's title and description, written so that
// the site shows them as the text they are.
TEST(FrontMatterForSiteTest, TheCopyWritesItsOwnBlock) {
    const std::string bom = "\xEF\xBB\xBF";
    std::vector<std::pair<std::string, std::string>> cases;
    for (int marks = 0; marks <= 3; ++marks) {
        std::string marked;
        for (int i = 0; i < marks; ++i) marked += bom;
        cases.emplace_back(marked + "---js\nrequire('fs')\n---\nT\n", " ---js\nrequire('fs')\n---\nT\n");
        cases.emplace_back(marked + "--- javascript\nx()\n---\nT\n", " --- javascript\nx()\n---\nT\n");
        cases.emplace_back(marked + "---\ntitle: a\n---\nT\n", "---\ntitle: a\n---\nT\n");
        cases.emplace_back(marked + "---\n---\nT\n", "T\n");
        cases.emplace_back(marked + "# T\n", "# T\n");
        // After a block the copy does not keep, the body's own opener.
        cases.emplace_back("---\ntags: [a]\n---\n" + marked + "---js\nx()\n---\n", " ---js\nx()\n---\n");
        cases.emplace_back(marked + "__VP_PARAMS_START[1]__VP_PARAMS_END__---js\nx()\n---\n",
                           " __VP_PARAMS_START[1]__VP_PARAMS_END__---js\nx()\n---\n");
    }
    // Other generators' openers: VitePress reads only "---"; they stay text.
    cases.emplace_back("+++\ntitle = \"x\"\n+++\nT\n", "+++\ntitle = \"x\"\n+++\nT\n");
    cases.emplace_back(";;;\n{\"title\": \"x\"}\n;;;\nT\n", ";;;\n&#123;\"title\": \"x\"}\n;;;\nT\n");
    cases.emplace_back("{\n  \"title\": \"x\"\n}\nT\n", "{\n  \"title\": \"x\"\n}\nT\n");
    // Every key but the title and the description is left out.
    for (const char* key : {"head: [[script, {}, \"alert(1)\"]]",
                            "layout: home",
                            "dir: rtl",
                            "lang: ar",
                            "hero: {name: x}",
                            "features: [{title: x}]",
                            "prev: {text: x, link: /y}",
                            "next: false",
                            "titleTemplate: ':title'",
                            "pageClass: x",
                            "sidebar: false",
                            "aside: left",
                            "outline: deep",
                            "navbar: false",
                            "footer: false",
                            "editLink: false",
                            "lastUpdated: false",
                            "search: false",
                            "markdownStyles: false",
                            "tags: [a]",
                            "desconocida: x",
                            "\"<<\": {head: x}",
                            "1: uno"}) {
        cases.emplace_back(std::string("---\ntitle: T\n") + key + "\n---\nx\n", "---\ntitle: T\n---\nx\n");
        cases.emplace_back(std::string("---\n") + key + "\n---\nx\n", "x\n");
    }
    // Titles: what VitePress would read as Markdown is escaped; "<" and a
    // "&" that could start a reference get a word joiner.
    const std::pair<const char*, const char*> titles[] = {
        {"Estado", "Estado"},
        {"Guía de instalación (borrador), v2.1/3", "Guía de instalación (borrador), v2.1/3"},
        {"'Guía: instalación'", "\"Guía: instalación\""},
        {"'Uno <dos> \"tres\" & cuatro'", "\"Uno <\u2060dos> \\\"tres\\\" & cuatro\""},
        {"'a &amp; b &#60; c &x'", "\"a &\u2060amp; b &\u2060#60; c &\u2060x\""},
        {"'**negrita** y `código` _x_ ~~t~~'",
         "\"\\\\*\\\\*negrita\\\\*\\\\* y \\\\`código\\\\` \\\\_x\\\\_ \\\\~\\\\~t\\\\~\\\\~\""},
        {"'[x](y) ![i](j) <https://a.b>'", "\"\\\\[x\\\\](y) !\\\\[i\\\\](j) <\u2060https\\\\://a.b>\""},
        {"':smile: a:b a: b;c x-) :)'", "\"\\\\:smile: a\\\\:b a: b\\\\;c x-\\\\) \\\\:)\""},
        {"'C:\\Users\\x \\* y\\'", "\"C\\\\:\\\\Users\\\\x \\\\\\\\\\\\* y\\\\\""},
        {"'{#id} $x$ @user a@b.c <3'", "\"\\\\{#id\\\\} \\\\$x\\\\$ \\\\@user a\\\\@b.c <\u20603\""},
        {"\"línea\\nsegunda\\r\\ntercera\"", "línea segunda tercera"},
        {"\"true\"", "\"true\""},
        {"\"123\"", "\"123\""},
        {"' espacios '", "\" espacios \""},
        {"\"\"", "\"\""},
        {"\"a\\u2028b\\u0085c\"", "\"a\\u2028b\\x85c\""},
        {"!!str etiquetado", "etiquetado"},
    };
    for (const auto& [yaml, written] : titles) {
        cases.emplace_back(std::string("---\ntitle: ") + yaml + "\n---\nx\n",
                           std::string("---\ntitle: ") + written + "\n---\nx\n");
    }
    // Descriptions: written into an attribute as they are, and set again by the client.
    const std::pair<const char*, const char*> descriptions[] = {
        {"Resumen del módulo", "Resumen del módulo"},
        {"'\"><img src=x onerror=alert(1)><meta x=\"'",
         "\"&quot;><\u2060img src=x onerror=alert(1)><\u2060meta x=&quot;\""},
        {"'a & b &amp; c'", "\"a & b &\u2060amp; c\""},
        {"\"a </script> **b**\"", "\"a <\u2060/script> **b**\""},
    };
    for (const auto& [yaml, written] : descriptions) {
        cases.emplace_back(
            std::string("---\ndescription: ") + yaml + "\ndir: '\"><img src=x onerror=alert(1)><x y=\"'\n---\nx\n",
            std::string("---\ndescription: ") + written + "\n---\nx\n");
    }
    cases.emplace_back("---\ndescription: [a, b]\ntitle: 5\n---\nx\n", "x\n");  // not texts
    cases.emplace_back("---\ndescription: D\ntitle: T\n---\nx\n", "---\ntitle: T\ndescription: D\n---\nx\n");
    for (const auto& [in, out] : cases) {
        std::vector<std::string> unresolved;
        EXPECT_EQ(rewrite_wiki_page(in, kOnlyModuleAuth, unresolved), out) << in;
        EXPECT_EQ(rewrite_wiki_page_stepwise(in, kOnlyModuleAuth, unresolved), out) << in;
        EXPECT_EQ(rewrite_spec_page(in), out) << in;
        EXPECT_EQ(rewrite_spec_page_stepwise(in), out) << in;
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
        "[l]: a.md \"t\", u\n",
        "[l]:\n",
        "[m]:\n  https://e.com/m\n",
        "[k]:\n  ../nada.md\n",
        "  f.md \"t\"\n",
        "[n]: https://e.com/ \"t\n",
        "\"\n",
        "[`a<'b`]: a.md\n",
        "[s]( a.md \"t\" )",
        "[s](<b c.md>)",
        "\\{a}",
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
        " :) ",
        ";)",
        "x-)",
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
        // Lines a fence or an HTML block seem to hold, which the reader of
        // element lines reads as a paragraph.
        "1. ```\n```js\n[w](#top)<Note>\n<arg><a title='`'>[x](../src/a.c)</b>## T ",
        "[y](a.md):::\n|---|---|\n~~~\n> [!info] Usa `<i>` <b>\n  <Note>\n::: tip\n`code`<div>[l]: LICENSE\n"
        "[t](<(https://a.b)>)",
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
