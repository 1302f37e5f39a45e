#include "site/scaffold.hpp"

#include <gtest/gtest.h>

#include <string>

#include "site/page_rewrite.hpp"
#include "tests/support/project_fixture.hpp"
#include "util/markdown_text.hpp"
#include "util/text_escape.hpp"

namespace zorv::site {
namespace {

using testing::ProjectFixture;

// Names a project may be given, each holding what the site's reader would
// otherwise read: includes, images of repository files, attribute lists,
// dead links, expressions, tags, containers, code, tables, line breaks.
// clang-format off
const char* const kHostileNames[] = {
    "<!--@include: ../SECRET.txt-->",
    "![a](../SECRET.txt)",
    "x {onclick=alert(1)}",
    "Docs {#inicio}",
    "[muerto](/no-existe) y [otro](./nada.md)",
    "[r]: ../.env\n![i][r]",
    "{{ 7*6 }}",
    "\\{\\{ 7*6 }}",
    "<script>alert(1)</script>",
    "a </h1> b",
    "::: v-pre",
    "---",
    "`{{ x }}` y ``z``",
    "a | b",
    "a\nb",
    "<<< ../SECRET.txt",
    ":smile: 8-) http://localhost:5173 [[nota]] $x$ ~~y~~",
    "Documentación ñandú",
    "::: tip --- `a` ``b`` | c ~~d~~ $e$ :smile: 8-) ;) a@b.co C# #",
};
// clang-format on

// A project's name heads its home page as written, guarded: the page's
// template reads neither an element nor an expression in it, and nothing in
// it ends the line or the guard.
TEST(HomeHeading, TheNameShowsAsWritten) {
    struct Case {
        const char* name;
        const char* heading;
    };
    // clang-format off
    const Case cases[] = {
        {"repo",                           "::: v-pre\n\n# repo\n:::"},
        {"Documentación ñandú",            "::: v-pre\n\n# Documentación ñandú\n:::"},
        {"it's: \"x\"",                    "::: v-pre\n\n# it's: \"x\"\n:::"},
        {"<x>",                            "::: v-pre\n\n# &lt;x>\n:::"},
        {"a </h1> b",                      "::: v-pre\n\n# a &lt;/h1> b\n:::"},
        {"{{ 1+1 }}",                      "::: v-pre\n\n# &#123;&#123; 1+1 }}\n:::"},
        {"`{{ x }}` y",                    "::: v-pre\n\n# \\`&#123;&#123; x }}\\` y\n:::"},
        {"a\nb",                           "::: v-pre\n\n# a\\\\nb\n:::"},
        {"a ::: b",                        "::: v-pre\n\n# a &#58;&#58;: b\n:::"},
        {"<!--@include: ../SECRET.txt-->", "::: v-pre\n\n# &lt;!--\\@include: ../SECRET.txt-->\n:::"},
        {"![a](../SECRET.txt)",            "::: v-pre\n\n# !\\[a\\]\\(../SECRET.txt)\n:::"},
        {"x {onclick=alert(1)}",           "::: v-pre\n\n# x &#123;onclick=alert(1)}\n:::"},
        {"Docs {#inicio}",                 "::: v-pre\n\n# Docs &#123;#inicio}\n:::"},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(home_heading(c.name), c.heading) << c.name;
}

// The rewrite every page of the site goes through finds nothing to change in
// the name as written: what the site shows is the name, character for
// character.
TEST(HomeHeading, TheRewriteLeavesTheNameAsWritten) {
    for (const char* name : kHostileNames) {
        const std::string line = "# " + util::markdown_literal_text(util::escape_control_and_zero_width_chars(name));
        EXPECT_EQ(home_heading(name), guard_page_text(line, PageGuard::Region)) << name;
    }
}

// The home page's title is written as the copies write their notes' titles,
// the site's configuration takes the name as a string of its own, and
// neither holds a line the name could add.
TEST(ScaffoldSite, TheNameIsWrittenForEachPlace) {
    struct Case {
        const char* name;
        const char* title;   // the front matter line of index.md
        const char* config;  // the title line of config.mts
    };
    // clang-format off
    const Case cases[] = {
        {"Demo",                           "title: \"Demo\"",
                                           "  title: \"Demo\","},
        {"x {onclick=alert(1)}",           "title: \"x \\\\{onclick=alert(1)\\\\}\"",
                                           "  title: \"x {onclick=alert(1)}\","},
        {"Docs {#inicio}",                 "title: \"Docs \\\\{#inicio\\\\}\"",
                                           "  title: \"Docs {#inicio}\","},
        {"![a](../SECRET.txt)",            "title: \"!\\\\[a\\\\](../SECRET.txt)\"",
                                           "  title: \"![a](../SECRET.txt)\","},
        {"<!--@include: ../SECRET.txt-->", "title: \"<\xE2\x81\xA0!--\\\\@include: ../SECRET.txt-->\"",
                                           "  title: \"\\u003c!--@include: ../SECRET.txt-->\","},
        {"a\nb \"c\"",                     "title: \"a\\\\nb \\\"c\\\"\"",
                                           "  title: \"a\\\\nb \\\"c\\\"\","},
        {"';alert(1)//",                   "title: \"'\\\\;alert(1)//\"",
                                           "  title: \"';alert(1)//\","},
    };
    // clang-format on
    for (const auto& c : cases) {
        ProjectFixture fx;
        fx.config.project.name = c.name;
        const auto project = fx.open();
        scaffold_site(project);
        const std::string index = fx.read("docs/index.md");
        const std::string config = fx.read("docs/.vitepress/config.mts");
        EXPECT_TRUE(index.starts_with("---\nlayout: home\n" + std::string(c.title) + "\n---\n\n")) << index;
        EXPECT_NE(index.find(home_heading(c.name)), std::string::npos) << index;
        EXPECT_NE(config.find("\n" + std::string(c.config) + "\n"), std::string::npos) << config;
    }
}

}  // namespace
}  // namespace zorv::site
