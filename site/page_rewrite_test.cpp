#include "site/page_rewrite.hpp"

#include <gtest/gtest.h>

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
        {"![[overview]]", "![overview](/wiki/overview)", {}},
        {"[[a", "[[a", {}},
        {"[[a]] y [[b", "a y [[b", {"a"}},
        {"[[x]]]]", "x]]", {"x"}},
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
              // inside a double-backtick span the text counts as prose; an
              // unpaired backtick leaves the rest of its line alone
              "``[auth](/wiki/modules/auth)`` x\r\nend `[[auth]]");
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
        {"[x](#top) [y](/guide) [z](https://a.b/c) [m](mailto:team)", "[x](#top) [y](/guide) [z](https://a.b/c) [m](mailto:team)"},
        {"![logo](img/logo.png)", "!logo (`img/logo.png`)"},
        {"a](b) [c](d.rs)", "a](b) c (`d.rs`)"},  // no "[" before the first "]("
        {"[a [b](c.rs)", "[a b (`c.rs`)"},        // the last "[" opens the label
        {"[x](y.rs", "[x](y.rs"},                  // no ")"
        {"`[x](y.rs)` [x](y.rs)", "`[x](y.rs)` x (`y.rs`)"},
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
        {"<div", "<div"},  // end of line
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

}  // namespace
}  // namespace zorv::site
