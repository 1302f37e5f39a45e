#include "util/utf8_text.hpp"

#include <gtest/gtest.h>

namespace zorv::util {
namespace {

TEST(Utf8TextTest, LossyReplacesEachMaximalInvalidPart) {
    // clang-format off
    struct Case {
        std::string in, out;
    } cases[] = {
        {"años", "años"},
        {"\xE2\x82", "\xEF\xBF\xBD"},                   // truncated three-byte sequence: one mark
        {"a\xE2\x82" "b", "a\xEF\xBF\xBD" "b"},
        {"\xFF\xFE", "\xEF\xBF\xBD\xEF\xBF\xBD"},       // two bytes that never start a sequence
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},       // overlong form
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
    };
    // clang-format on
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
    }
}

TEST(Utf8TextTest, LossyAcrossLongAsciiRuns) {
    // Invalid bytes at every offset of an eight-byte word, inside long ASCII runs.
    for (std::size_t at = 0; at < 20; ++at) {
        std::string in(40, 'a');
        std::string want = in;
        in.insert(at, "\xFF\xC3\xB1");
        want.insert(at, "\xEF\xBF\xBD\xC3\xB1");
        EXPECT_EQ(utf8_lossy(in), want) << at;
    }
    EXPECT_EQ(utf8_lossy(std::string(17, 'z') + "\xE2\x82"), std::string(17, 'z') + "\xEF\xBF\xBD");
}

TEST(Utf8TextTest, TrimAndLower) {
    EXPECT_EQ(trim_unicode_ws("\u00A0 hola\u3000\n"), "hola");
    // Unicode white space at the end: no-break space, ideographic space, CR LF, tab.
    EXPECT_EQ(rtrim_unicode_ws("texto \xc2\xa0\xe3\x80\x80\r\n\t"), "texto");
    EXPECT_EQ(rtrim_unicode_ws("  años"), "  años");
    EXPECT_EQ(rtrim_unicode_ws(" \n "), "");
    // A zero-width space is not white space; a broken sequence stops the trim.
    EXPECT_EQ(rtrim_unicode_ws("a\xe2\x80\x8b"), "a\xe2\x80\x8b");
    EXPECT_EQ(rtrim_unicode_ws("a\xe3\x80 "), "a\xe3\x80");
    EXPECT_EQ(unicode_lower("ÑANDÚ Straße K"), "ñandú straße k");
    EXPECT_EQ(unicode_lower("\u212A"), "k");  // Kelvin sign
}

TEST(Utf8TextTest, PaddingCountsCharacters) {
    EXPECT_EQ(pad_right("sí", 4), "sí  ");
    EXPECT_EQ(pad_right("—", 3), "—  ");
    EXPECT_EQ(pad_right("largo", 3), "largo");
}

TEST(Utf8TextTest, FirstCharsNeverCutsACharacter) {
    EXPECT_EQ(first_chars("ñandú", 4), "ñand");
    EXPECT_EQ(first_chars("ñandú", 5), "ñandú");
    EXPECT_EQ(first_chars("ñandú", 9), "ñandú");
    EXPECT_EQ(first_chars("—x", 1), "—");
    EXPECT_EQ(first_chars("abc", 0), "");
}

}  // namespace
}  // namespace zorv::util
