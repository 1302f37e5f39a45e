#include "platform/console.hpp"

#include <gtest/gtest.h>

namespace zorv::platform {
namespace {

// A console write keeps back a sequence cut at the end of a text, and only
// that: the next write completes it.
TEST(ConsoleTextTest, WholeSequencesLeaveACutOneForLater) {
    const struct {
        std::string text;
        std::size_t whole;
    } cases[] = {
        {"", 0},
        {"versión", 8},
        {"versi\xc3", 5},          // ó cut after its first byte
        {"\xe2\x82", 0},           // € cut after two of three
        {"a\xe2\x82\xac", 4},      // € whole
        {"a\xf0\x9f\x98", 1},      // an emoji cut after three of four
        {"a\xf0\x9f\x98\x80", 5},  // and whole
        {"a\xff", 2},              // no sequence at all: shown as it can be
        {"\x80\x80", 2},           // continuation bytes alone
        {"\xc3\xb1\x80", 3},       // one too many
        {"a\xc0", 2},              // never a lead byte
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(whole_utf8_sequences(c.text), c.whole);
    }
}

}  // namespace
}  // namespace zorv::platform
