/*
 * Table-driven checks of two helpers behind logging setup: which filter texts are accepted, and
 * whether a NO_COLOR value asks for colours.
 */
#include "platform/log.hpp"

#include <gtest/gtest.h>

namespace zorv::platform {
namespace {

TEST(LogFilterTest, Validation) {
    struct Case {
        const char* filter;
        bool valid;
    } cases[] = {
        {"debug", true},
        {"WARN", true},
        {"zorv::scan=debug,info", true},
        {" off , zorv=trace ", true},
        {"warning,", true},
        {"", false},
        {",", false},
        {"ruidoso", false},
        {"zorv::scan=ruidoso", false},
        {"=debug", false},
        {"debug,zorv=", false},
        {"\xff", false},
    };
    // The cases show that spaces around directives and a trailing comma ("warning,") are
    // tolerated. A text with no directive at all (","), an empty target or an empty level is
    // rejected.
    for (const auto& c : cases) EXPECT_EQ(is_valid_log_filter(c.filter), c.valid) << c.filter;
    // A 600-byte text, beyond the 512-byte limit.
    EXPECT_FALSE(is_valid_log_filter(std::string(600, 'a')));
}

TEST(LogFilterTest, NoColorValue) {
    // clang-format off
    struct Case {
        std::optional<std::string> no_color;
        bool colors;
    } cases[] = {
        {std::nullopt, true},
        {std::string(""), true},
        {std::string("1"), false},
        {std::string("sí"), false},
        {std::string("\xff\xfe"), true},  // not UTF-8: counts as unset
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(log_colors_wanted(c.no_color), c.colors) << c.no_color.value_or("<unset>");
}

}  // namespace
}  // namespace zorv::platform
