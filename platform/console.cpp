/*
 * Finds how much of a text ends in whole UTF-8 sequences, so a console write can hold back a cut
 * one.
 */
#include "platform/console.hpp"

namespace zorv::platform {

std::size_t whole_utf8_sequences(std::string_view text) {
    // The last sequence's first byte is at most three bytes before the end.
    std::size_t start = text.size();
    std::size_t continuations = 0;
    while (start > 0 && continuations < 3 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) {
        --start;
        ++continuations;
    }
    // Only continuation bytes, or nothing at all: no sequence is waiting, so every byte counts as
    // whole.
    if (start == 0) return text.size();
    const auto lead = static_cast<unsigned char>(text[start - 1]);
    const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 1;
    // For "versi\xc3" the lead 0xC3 needs 2 bytes but only 1 is present, so 5 is returned. A byte
    // that begins no sequence has length 1 and keeps the whole text.
    return continuations + 1 < length ? start - 1 : text.size();
}

}  // namespace zorv::platform
