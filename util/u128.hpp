#pragma once
// Unsigned 128-bit counts (run durations) and arithmetic that stops at the
// maximum instead of wrapping.
#include <concepts>
#include <limits>
#include <string>

namespace zorv::util {

using u128 = unsigned __int128;

// The decimal digits of a 128-bit value.
std::string u128_text(u128 value);

// a + b, or the type's maximum when the sum does not fit.
template <class T>
requires std::unsigned_integral<T> || std::same_as<T, u128> T saturating_add(T a, T b) {
    const T max = ~T{0};
    return b > max - a ? max : a + b;
}

// a * b, or the type's maximum when the product does not fit.
template <class T>
requires std::unsigned_integral<T> || std::same_as<T, u128> T saturating_mul(T a, T b) {
    const T max = ~T{0};
    return a != 0 && b > max / a ? max : a * b;
}

}  // namespace zorv::util
