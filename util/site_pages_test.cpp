// The pages a VitePress site builds from its docs folder, as its build finds
// them.
#include "util/site_pages.hpp"

#include <gtest/gtest.h>

#include "platform/path_text.hpp"
#include "tests/support/e2e.hpp"

namespace zorv::util {
namespace {

// "[a]b]/c.md" and "[[id]].md" count because each holds a bracketed word ("[a]", "[id]"), while
// "-", " ", "ñ" or "." inside the brackets, or an empty pair, do not.
TEST(SitePages, DynamicRoutesAreNamesOfABracketedWord) {
    struct Case {
        const char* path;
        bool dynamic;
    };
    // clang-format off
    const Case cases[] = {
        {"[id].md", true},        {"guia/[id].md", true},      {"[lang]/guia.md", true},
        {"a[b_2]c.md", true},     {"[x]y[z].md", true},        {"[a]b]/c.md", true},
        {"[...slug].md", false},  {"[].md", false},            {"[a-b].md", false},
        {"[a b].md", false},      {"[ñ].md", false},           {"[id.md", false},
        {"id].md", false},        {"~5Bid~5D.md", false},      {"[[id]].md", true},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(is_dynamic_route(c.path), c.dynamic) << c.path;
}

// Traced: "guia/[id].md" and "[lang]/a.md" are dynamic routes, "guia/[id].paths.js" is no ".md"
// page, "wiki/x.md" is in a left-out folder and ".oculta.md" starts with ".". "[...slug].md" and
// "guia/[...rest]/b.md" stay because "..." is not a bracketed word. "[" (0x5B) sorts before "g"
// and "i".
TEST(SitePages, TheBuildFindsNoPageInADynamicRoute) {
    testing::TempDir tmp;
    for (const char* page : {"index.md", "guia/[id].md", "guia/[id].paths.js", "[lang]/a.md", "[...slug].md",
                             "guia/[...rest]/b.md", "wiki/x.md", ".oculta.md"}) {
        testing::write_text(tmp.path() / platform::path_from_utf8(page), "# x\n");
    }
    EXPECT_EQ(site_source_pages(tmp.path(), {"wiki"}),
              (std::vector<std::string>{"[...slug].md", "guia/[...rest]/b.md", "index.md"}));
}

}  // namespace
}  // namespace zorv::util
