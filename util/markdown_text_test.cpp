#include "util/markdown_text.hpp"

#include <gtest/gtest.h>

namespace zorv::util {
namespace {

TEST(MarkdownCodeSpan, Table) {
    struct Case {
        const char* text;
        const char* span;
    };
    const Case cases[] = {
        {"api", "`api`"},
        {"Ñandú módulo", "`Ñandú módulo`"},
        {"a`b", "``a`b``"},
        {"`x``", "``` `x`` ```"},
        {"dos\nlíneas\r\n## ADDED", "`dos líneas  ## ADDED`"},
    };
    for (const auto& c : cases) EXPECT_EQ(markdown_code_span(c.text), c.span) << c.text;
    EXPECT_EQ(single_line("a\tb\x7f" "c\n"), "a b c ");
}

}  // namespace
}  // namespace zorv::util
