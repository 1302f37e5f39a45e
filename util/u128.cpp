/*
 * Writes a 128-bit value in decimal, lowest digit first, then reversed; the do-while yields "0"
 * for zero.
 */
#include "util/u128.hpp"

namespace zorv::util {

std::string u128_text(u128 value) {
    char buf[40];
    std::size_t n = 0;
    do {
        buf[n++] = static_cast<char>('0' + static_cast<int>(value % 10));
        value /= 10;
    } while (value != 0);
    std::string out;
    out.reserve(n);
    while (n > 0) out.push_back(buf[--n]);
    return out;
}

}  // namespace zorv::util
