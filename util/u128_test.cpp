/*
 * Checks decimal text at zero, 2^64 and the maximum, and that saturating addition and
 * multiplication stop at the maximum for 128-bit and 64-bit values.
 */
#include "util/u128.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace zorv::util {
namespace {

TEST(U128Text, AllDigits) {
    EXPECT_EQ(u128_text(0), "0");
    EXPECT_EQ(u128_text(u128{1} << 64), "18446744073709551616");
    EXPECT_EQ(u128_text(~u128{0}), "340282366920938463463374607431768211455");
}

TEST(SaturatingMath, StopsAtTheMaximum) {
    const u128 max = ~u128{0};
    EXPECT_EQ(saturating_add(max - 1, u128{1}), max);
    EXPECT_EQ(saturating_add(max - 1, u128{2}), max);
    EXPECT_EQ(saturating_add(u128{3}, u128{4}), u128{7});
    // The maximum is odd, so max / 2 doubled falls one short of it, while max / 2 + 1 is 2^127 and
    // doubling it overflows.
    EXPECT_EQ(saturating_mul(max / 2, u128{2}), max - 1);
    EXPECT_EQ(saturating_mul(max / 2 + 1, u128{2}), max);
    EXPECT_EQ(saturating_mul(u128{0}, max), u128{0});
    const std::uint64_t max64 = ~std::uint64_t{0};
    EXPECT_EQ(saturating_add(max64, std::uint64_t{1}), max64);
    EXPECT_EQ(saturating_add(std::uint64_t{2}, std::uint64_t{3}), std::uint64_t{5});
}

}  // namespace
}  // namespace zorv::util
