/*
 * UTF-8 helpers built on one strict decoder, `utf8_decode`, which rejects overlong forms,
 * surrogates and values above U+10FFFF. Validation, lossy repair and both trims call it wherever a
 * byte is not ASCII. Validation and lossy repair also skip pure-ASCII stretches eight bytes at a
 * time. General categories and lower-casing come from ICU, while white space is matched against a
 * fixed code point list. Character counting, padding and prefixing only tell lead bytes from
 * continuation bytes and do no validation.
 */
#include "util/utf8_text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <cstring>

namespace zorv::util {

// The caller must pass `pos < s.size()`. The ranges below exclude lead bytes C0, C1 and F5 to FF.
// For example, C3 B1 gives (0x03 << 6) | 0x31 = 0xF1, which is ñ.
std::size_t utf8_decode(std::string_view s, std::size_t pos, char32_t& cp) {
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = b(pos);
    std::size_t left = s.size() - pos;
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    auto cont = [&](std::size_t i) { return (b(i) & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) {
        if (left < 2 || !cont(pos + 1)) return 0;
        cp = (char32_t(c & 0x1F) << 6) | (b(pos + 1) & 0x3F);
        return 2;
    }
    if (c >= 0xE0 && c <= 0xEF) {
        if (left < 3 || !cont(pos + 1) || !cont(pos + 2)) return 0;
        unsigned char c1 = b(pos + 1);
        // E0 with a second byte below A0 would be overlong, and ED with a second byte of A0 or
        // above would encode a surrogate (D800 to DFFF).
        if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0)) return 0;
        cp = (char32_t(c & 0x0F) << 12) | (char32_t(c1 & 0x3F) << 6) | (b(pos + 2) & 0x3F);
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (left < 4 || !cont(pos + 1) || !cont(pos + 2) || !cont(pos + 3)) return 0;
        unsigned char c1 = b(pos + 1);
        // F0 below 90 would be overlong, and F4 at 90 or above would exceed U+10FFFF.
        if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90)) return 0;
        cp = (char32_t(c & 0x07) << 18) | (char32_t(c1 & 0x3F) << 12) | (char32_t(b(pos + 2) & 0x3F) << 6) |
             (b(pos + 3) & 0x3F);
        return 4;
    }
    return 0;
}

bool is_unicode_separator_punctuation_or_control(char32_t c) {
    const auto mask = U_GC_Z_MASK | U_GC_P_MASK | U_GC_CC_MASK;
    // The mask covers every separator and punctuation subcategory but only the Cc control
    // characters.
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & mask) != 0;
}

bool is_unicode_whitespace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_valid_utf8(std::string_view text) {
    std::size_t pos = 0;
    char32_t cp = 0;
    while (pos < text.size()) {
        // Runs of ASCII (most text) are passed over eight bytes at a time.
        while (pos + 8 <= text.size()) {
            std::uint64_t word = 0;
            std::memcpy(&word, text.data() + pos, 8);
            // A set high bit in any byte stops the skip. `utf8_decode` then steps through the word
            // one sequence at a time, and it returns 1 for any ASCII bytes before the high one.
            if (word & 0x8080808080808080ull) break;
            pos += 8;
        }
        if (pos == text.size()) break;
        std::size_t n = utf8_decode(text, pos, cp);
        if (n == 0) return false;
        pos += n;
    }
    return true;
}

namespace {

// Returns how many bytes from `pos` still form the start of a well-formed sequence, with a minimum
// of one. For truncated E2 82, the loop accepts 82 and then runs out of input, giving 2. For ED
// A0, the byte A0 is above the 9F limit, so the result is 1.
std::size_t invalid_prefix_length(std::string_view s, std::size_t pos) {
    auto c = static_cast<unsigned char>(s[pos]);
    std::size_t len = (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 1;
    std::size_t k = 1;
    for (; k < len && pos + k < s.size(); ++k) {
        auto d = static_cast<unsigned char>(s[pos + k]);
        unsigned char lo = 0x80, hi = 0xBF;
        if (k == 1) {
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        }
        if (d < lo || d > hi) break;
    }
    return k;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    // Start of the well-formed run not yet copied; runs are copied whole, so
    // large outputs (an agent's 8 MiB) cost one pass and a few copies.
    std::size_t run = 0;
    char32_t cp = 0;
    while (pos < bytes.size()) {
        // ASCII eight bytes at a time.
        std::uint64_t word = 0;
        // The word test needs eight bytes left. Shorter tails go byte by byte.
        if (bytes.size() - pos >= sizeof word) {
            std::memcpy(&word, bytes.data() + pos, sizeof word);
            if ((word & 0x8080808080808080ull) == 0) {
                pos += sizeof word;
                continue;
            }
        }
        if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
            ++pos;
            continue;
        }
        std::size_t n = utf8_decode(bytes, pos, cp);
        if (n == 0) {
            // The pending valid run is copied before its replacement mark, so output order follows
            // input order.
            out.append(bytes.substr(run, pos - run));
            // One U+FFFD for the longest start of a well-formed sequence (the
            // usual "maximal subpart" rule), at least one byte.
            out += "\xEF\xBF\xBD";
            pos += invalid_prefix_length(bytes, pos);
            run = pos;
        } else {
            pos += n;
        }
    }
    // This flushes the trailing valid run, which is the whole input when nothing was replaced.
    out.append(bytes.substr(run));
    return out;
}

std::string_view ltrim_unicode_ws(std::string_view text) {
    std::size_t pos = 0;
    char32_t cp = 0;
    while (pos < text.size()) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte < 0x80) {
            if (!is_unicode_whitespace(byte)) break;
            ++pos;
            continue;
        }
        std::size_t n = utf8_decode(text, pos, cp);
        // An ill-formed sequence ends the trim just as a non-space character would.
        if (n == 0 || !is_unicode_whitespace(cp)) break;
        pos += n;
    }
    return text.substr(pos);
}

std::string_view rtrim_unicode_ws(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        const auto byte = static_cast<unsigned char>(text[end - 1]);
        if (byte < 0x80) {
            if (!is_unicode_whitespace(byte)) break;
            --end;
            continue;
        }
        // Step back to the start of the last code point (at most four bytes).
        std::size_t start = end - 1;
        while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        char32_t cp = 0;
        std::size_t n = utf8_decode(text, start, cp);
        // The decoded length must reach exactly to `end`. Otherwise the trailing bytes are not one
        // whole character and trimming stops.
        if (n != end - start || !is_unicode_whitespace(cp)) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view trim_unicode_ws(std::string_view text) { return rtrim_unicode_ws(ltrim_unicode_ws(text)); }

std::string unicode_lower(std::string_view text) {
    bool ascii = true;
    for (unsigned char c : text) {
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    }
    // Only ASCII letters change on this path, so byte-wise mapping gives the same result as ICU,
    // without the conversion.
    if (ascii) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps the rules language-neutral, so Turkish dotted and dotless i rules are
    // not applied.
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text) {
        // A stray lead byte or invalid byte also counts as a character.
        if ((c & 0xC0) != 0x80) ++n;
    }
    return n;
}

std::string pad_right(std::string_view text, std::size_t width) {
    std::string out(text);
    auto n = char_count(text);
    // "sí" is three bytes but two characters, so a width of 4 adds two spaces.
    if (n < width) out.append(width - n, ' ');
    return out;
}

std::string_view first_chars(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The prefix ends just before the lead byte of character number count+1. In "ñandú" the
        // lead bytes are at 0, 2, 3, 4 and 5, so a count of 4 cuts at byte 5 and gives "ñand". A
        // count of 0 cuts at byte 0.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == count) return text.substr(0, i);
    }
    return text;
}

std::string_view without_byte_order_marks(std::string_view text) {
    constexpr std::string_view mark = "\xEF\xBB\xBF";
    while (text.starts_with(mark)) text.remove_prefix(mark.size());
    return text;
}

}  // namespace zorv::util
