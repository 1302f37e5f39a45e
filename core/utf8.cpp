/*
 * Validates UTF-8 in one forward pass: the lead byte fixes the sequence length, every continuation
 * byte must be 10xxxxxx, and the second byte's range rejects overlong forms, surrogates and values
 * above U+10FFFF.
 */
#include "core/utf8.hpp"

#include <cstddef>

namespace zorv::core {

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        // Lead bytes 110xxxxx, 1110xxxx and 11110xxx give lengths 2, 3 and 4; a stray continuation
        // byte or 0xF8 and up gives 0.
        std::size_t len = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        auto c1 = static_cast<unsigned char>(s[i + 1]);
        if (len == 2 && c < 0xC2) return false;                                           // overlong
        if (len == 3 && ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F))) return false;  // overlong, surrogate
        if (len == 4 && ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 > 0x8F) || c > 0xF4)) return false;
        i += len;
    }
    return true;
}

}  // namespace zorv::core
