#include "site/scaffold.hpp"

#include <gtest/gtest.h>

namespace zorv::site {
namespace {

// A project's name heads its home page as written: the page's template reads
// neither an element nor an expression in it, and nothing in it ends the line.
TEST(HomeHeading, TheNameShowsAsWritten) {
    struct Case {
        const char* name;
        const char* heading;
    };
    // clang-format off
    const Case cases[] = {
        {"repo",           "# repo"},
        {"it's: \"x\"",    "# it's: \"x\""},
        {"<x>",            "# &lt;x>"},
        {"a </h1> b",      "# a &lt;/h1> b"},
        {"{{ 1+1 }}",      "# &#123;&#123; 1+1 }}"},
        {"`{{ x }}` y",    "<div v-pre>\n\n# `{{ x }}` y\n</div>\n"},
        {"`<x>`",          "# `<x>`"},
        {"a\nb",           "# a\\nb"},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(home_heading(c.name), c.heading) << c.name;
}

}  // namespace
}  // namespace zorv::site
