#include "util/markdown_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
    EXPECT_EQ(single_line("a\tb\x7f"
                          "c\n"),
              "a b c ");
}

TEST(EscapeMustache, OnlyProseIsEscaped) {
    struct Case {
        const char* text;
        const char* escaped;
    };
    const Case cases[] = {
        {"{{ value }}", "&#123;&#123; value }}"},
        {"{{{", "&#123;&#123;{"},
        {"{{{{", "&#123;&#123;&#123;&#123;"},
        {"a `{{ code }}` b {{", "a `{{ code }}` b &#123;&#123;"},
        // An odd number of backticks leaves the last piece as it is.
        {"x {{ `y {{", "x &#123;&#123; `y {{"},
        // The inside of a double-backtick span counts as prose.
        {"``{{``", "``&#123;&#123;``"},
        {"```\n{{ fenced }}\n  ```\n{{ after }}", "```\n{{ fenced }}\n  ```\n&#123;&#123; after }}"},
        {"\t```js\n{{\n", "\t```js\n{{\n"},
        // Tildes and indentation are not fences.
        {"~~~\n{{\n~~~\n    {{", "~~~\n&#123;&#123;\n~~~\n    &#123;&#123;"},
        {"a {{\r\nb {{", "a &#123;&#123;\r\nb &#123;&#123;"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(escape_mustache(c.text), c.escaped) << c.text;
}

TEST(RewriteProse, SegmentsExcludeLineEndingsAndCode) {
    std::vector<std::string> seen;
    auto marked = rewrite_prose("a`b`c`d\r\n```\nx\n```\ne\n", [&](std::string_view segment) {
        seen.emplace_back(segment);
        return "[" + std::string(segment) + "]";
    });
    EXPECT_EQ(marked, "[a]`b`[c]`d\r\n```\nx\n```\n[e]\n");
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "c", "e"}));
}

}  // namespace
}  // namespace zorv::util
