#include "util/line_count.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace zorv::util {
namespace {

TEST(CountNewlines, AgreesWithAPlainCount) {
    // Lengths around the sixteen-byte steps and past the 255 steps after which
    // the byte counters are summed; line feeds at the edges and in runs.
    const std::string pattern = "a\nb\r\n\n\n\xff\x0a\x8a\x0b\n";
    for (const std::size_t length : {0u, 1u, 15u, 16u, 17u, 31u, 255u * 16u, 255u * 16u + 1u, 10000u}) {
        std::string text;
        while (text.size() < length) text += pattern;
        text.resize(length);
        SCOPED_TRACE(length);
        EXPECT_EQ(count_newlines(text), static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n')));
        const std::string all(length, '\n');
        EXPECT_EQ(count_newlines(all), length);
    }
}

}  // namespace
}  // namespace zorv::util
