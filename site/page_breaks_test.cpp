// The joining of lines between elements looks at a page's lines before it
// reads the page: what it passes over must be what the reading would find
// no break in.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "site/page_rewrite_steps.hpp"
#include "util/markdown_text.hpp"

namespace zorv::site {
namespace {

// The page with every break the reader of element lines finds written as a
// space, without the look at its lines first.
std::string joined_by_reading(const std::string& text) {
    std::string out;
    std::size_t pos = 0;
    for (const auto& [from, to] : util::element_line_breaks(text)) {
        out.append(text, pos, from - pos).push_back(' ');
        pos = to;
    }
    out.append(text, pos);
    return out;
}

// Pairs of lines around each way a line can end with an element and the
// next open with one (code, fences, emphasis, links, tags), inside lists,
// quotes and fences, with the lines after them blank, absent or text.
TEST(ElementLinesTest, TheLookAtLinesHidesNoBreakTheReadingFinds) {
    const std::string_view openings[] = {"", "x ", "- ", "  ", "    ", "> ", "- x\n\n  ", "```\n", "  ```js\n  "};
    const std::string_view firsts[] = {"*a*", "`a`", "[a](b)", "x ```", "<b>a</b>", "a]", "`a", "x", "~~a~~"};
    const std::string_view seconds[] = {"```", "  ```", "    ```", "``",       "`",   "```  \r", "```x```",
                                        "`b`", "*b*",   "~~~",     "<i>b</i>", "[c]", "  ~~~",   "*/"};
    const std::string_view afters[] = {"", "\n", "\n\n", "\nb```\n", "\n```\n", "\n  \n", "\n> \n", "\nz\n\n"};
    for (const auto opening : openings) {
        for (const auto first : firsts) {
            for (const auto second : seconds) {
                for (const auto after : afters) {
                    const std::string text =
                        std::string(opening) + std::string(first) + "\n" + std::string(second) + std::string(after);
                    ASSERT_EQ(join_element_lines(text), joined_by_reading(text)) << text;
                }
            }
        }
    }
}

}  // namespace
}  // namespace zorv::site
