#include "site/scaffold.hpp"

#include <gtest/gtest.h>

namespace zorv::site {
namespace {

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
        {"repo",           "::: v-pre\n\n# repo\n:::"},
        {"it's: \"x\"",    "::: v-pre\n\n# it's: \"x\"\n:::"},
        {"<x>",            "::: v-pre\n\n# &lt;x>\n:::"},
        {"a </h1> b",      "::: v-pre\n\n# a &lt;/h1> b\n:::"},
        {"{{ 1+1 }}",      "::: v-pre\n\n# &#123;&#123; 1+1 }}\n:::"},
        {"`{{ x }}` y",    "::: v-pre\n\n<div>\n\n<div v-pre>\n\n# `{{ x }}` y\n</div>\n\n</div>\n:::"},
        {"`<x>`",          "::: v-pre\n\n# `<x>`\n:::"},
        {"a\nb",           "::: v-pre\n\n# a\\nb\n:::"},
        {"a ::: b",        ":::: v-pre\n\n# a ::: b\n::::"},
        {"\\{\\{ 7*6 }}",   "::: v-pre\n\n# \\{\\{ 7*6 }}\n:::"},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(home_heading(c.name), c.heading) << c.name;
}

}  // namespace
}  // namespace zorv::site
