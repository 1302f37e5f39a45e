/*
 * Checks the nesting guard on text within the limit, text past it, and text it cannot follow. Deep
 * texts are built with dotted and repeat, and each expected column is the position of the first
 * part or bracket past 128 levels.
 */
#include "util/toml_nesting.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zorv::util {
namespace {

// dotted(3) is "a.a.a": two bytes per part after the first, which the expected columns rely on.
std::string dotted(std::size_t parts, std::string_view part = "a") {
    std::string out;
    for (std::size_t i = 0; i < parts; ++i) {
        if (i > 0) out += '.';
        out += part;
    }
    return out;
}

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Both 100 header parts plus 28 key parts and 127 brackets under a one-part key reach exactly 128,
// the highest depth allowed.
TEST(TomlNestingTest, OrdinaryTextPasses) {
    const std::string texts[] = {
        "",
        "# only a comment [[[[[[ a.b.c\n",
        "[project]\nid = \"x\"\nname = 'y' # [[[[\n[agent.adapters.claude]\nargs = [\"-p\", [1, 2], {a = 1}]\n"
        "[agent.adapters.claude.env]\nK = \"v\"\n",
        // Dots and brackets inside strings are not structure.
        "k = \"" + dotted(500) + "[[[[{{{\"\nl = '" + repeat("[", 500) + "'\n",
        "m = \"\"\"\n" + repeat("[", 400) + "\n\\\"\"\" still inside\n\"\"\"\nn = '''" + repeat("{", 300) + "'''\n",
        "s = \"\"\"a\"\"\"\"\"\n",  // two quotes of content before the delimiter
        "\"quoted.key\".'other.key' = 1\n[[projects]]\nid = \"a\"\n[[projects]]\nid = \"b\"\n",
        "d = 1979-05-27 07:32:00Z\nf = [1.5, -2e3, true, inf]\n",
        "a = {b = {c = [[1], [2]]}}\n",
        // Exactly at the limit: 100 header parts and 28 key parts.
        "[" + dotted(100) + "]\n" + dotted(28) + " = 1\n",
        "v = " + repeat("[", 127) + repeat("]", 127) + "\n",
    };
    for (const auto& text : texts) {
        EXPECT_FALSE(find_deep_toml_nesting(text).has_value()) << text.substr(0, 200);
    }
}

// In "q." + dotted(50000), "q" is part 1 and the k-th "a" sits at column 1 + 2k, so the 128th "a",
// part 129, is at 1 + 2 * 128; an opening "[" shifts that by one and "[[" by two.
TEST(TomlNestingTest, DeepTextIsRefusedWhereItGoesTooDeep) {
    struct Case {
        std::string text;
        std::size_t line, column;
    } cases[] = {
        {"q." + dotted(50000) + " = 1\n", 1, 1 + 2 * 128},
        {"x = 1\n[" + dotted(100000) + "]\n", 2, 2 + 2 * 128},
        {"[[" + dotted(129) + "]]\n", 1, 3 + 2 * 128},
        {"[" + dotted(100) + "]\n" + dotted(29) + " = 1\n", 2, 1 + 2 * 28},
        {"v = " + repeat("[", 200), 1, 5 + 127},
        {"v = " + repeat("{a = ", 200) + "1", 1, 6 + 5 * 127},
        {"\"é\" = 1\nw = [\n" + repeat(" [", 300) + "\n", 3, 2 * 127},
        // An unfinished key is still counted.
        {dotted(200), 1, 1 + 2 * 128},
    };
    for (const auto& c : cases) {
        auto excess = find_deep_toml_nesting(c.text);
        // ASSERT ends the test here, since line and column cannot be read from an empty result.
        ASSERT_TRUE(excess.has_value()) << c.text.substr(0, 80);
        EXPECT_EQ(excess->line, c.line) << c.text.substr(0, 80);
        EXPECT_EQ(excess->column, c.column) << c.text.substr(0, 80);
    }
}

TEST(TomlNestingTest, TextItCannotFollowIsLeftToTheParser) {
    // Broken text stops the scan; what came before was within the limit.
    for (const std::string& text :
         {"a = \"open\n" + dotted(300) + " = 1\n", std::string("= = =\n"), std::string("a = [1, 2\n"),
          std::string("a = {b = }\n"), std::string("[a.\n"), std::string("x = \"\"\"never closed\n")}) {
        EXPECT_FALSE(find_deep_toml_nesting(text).has_value()) << text.substr(0, 80);
    }
}

}  // namespace
}  // namespace zorv::util
