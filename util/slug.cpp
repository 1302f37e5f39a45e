#include "util/slug.hpp"

#include <unicode/uchar.h>

#include "util/utf8_text.hpp"

namespace zorv::util {

// Whether `cp` is a Unicode letter or number: the Alphabetic property, or the
// categories Nd, Nl and No.
static bool is_letter_or_number(char32_t cp) {
    auto c = static_cast<UChar32>(cp);
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    switch (u_charType(c)) {
        case U_DECIMAL_DIGIT_NUMBER:
        case U_LETTER_NUMBER:
        case U_OTHER_NUMBER: return true;
        default: return false;
    }
}

std::string slugify(std::string_view text) {
    std::string out;
    bool last_was_separator = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t cp = 0;
        std::size_t len = utf8_decode(text, pos, cp);
        if (len == 0) {
            // A byte that is not well-formed UTF-8 separates like punctuation.
            len = 1;
            cp = 0xFFFD;
        }
        if (is_letter_or_number(cp)) {
            if (cp >= 'A' && cp <= 'Z') {
                out.push_back(static_cast<char>(cp - 'A' + 'a'));
            } else {
                out.append(text.substr(pos, len));
            }
            last_was_separator = false;
        } else if (!last_was_separator && !out.empty()) {
            out.push_back('-');
            last_was_separator = true;
        }
        pos += len;
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    return out;
}

std::string heading_slug(std::string_view text) {
    text = trim_unicode_ws(text);
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t cp = 0;
        std::size_t len = utf8_decode(text, pos, cp);
        if (len == 0) {
            // A byte that is not well-formed UTF-8 is no letter: dropped.
            ++pos;
            continue;
        }
        if (is_letter_or_number(cp)) {
            out += unicode_lower(text.substr(pos, len));
        } else if ((cp == ' ' || cp == '-') && !out.ends_with('-')) {
            out.push_back('-');
        }
        pos += len;
    }
    std::size_t first = out.find_first_not_of('-');
    if (first == std::string::npos) return {};
    std::size_t last = out.find_last_not_of('-');
    return out.substr(first, last - first + 1);
}

}  // namespace zorv::util
