#include "util/slug.hpp"

#include <string_view>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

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

// JavaScript's "\\s": the White_Space characters but U+0085, and U+FEFF.
static bool is_js_space(char32_t cp) {
    switch (cp) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
        case 0xFEFF: return true;
        default: return cp >= 0x2000 && cp <= 0x200A;
    }
}

// The characters a heading anchor writes as "-": white space, ASCII
// punctuation but for "-" itself (which joins the run), and the curly quotes.
static bool is_anchor_separator(char32_t cp) {
    static constexpr std::u32string_view kPunctuation = U"~`!@#$%^&*()-_+=[]{}|\\;:\"'\u201C\u201D\u2018\u2019<>,.?/";
    return is_js_space(cp) || kPunctuation.find(cp) != std::u32string_view::npos;
}

std::string heading_slug(std::string_view text) {
    // Only well-formed UTF-8 takes part: a stray byte is dropped.
    icu::UnicodeString source;
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t cp = 0;
        const std::size_t len = utf8_decode(text, pos, cp);
        if (len == 0) {
            ++pos;
            continue;
        }
        source.append(static_cast<UChar32>(cp));
        pos += len;
    }
    // An ICU built without the compatibility data (the Windows build's) has
    // the canonical decomposition only, which still takes the accents apart.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* decomposition = icu::Normalizer2::getNFKDInstance(status);
    if (U_FAILURE(status)) {
        status = U_ZERO_ERROR;
        decomposition = icu::Normalizer2::getNFDInstance(status);
    }
    icu::UnicodeString decomposed;
    if (U_SUCCESS(status)) decomposed = decomposition->normalize(source, status);
    if (U_FAILURE(status)) decomposed = source;

    icu::UnicodeString slug;
    bool pending_separator = false;
    for (int32_t i = 0; i < decomposed.length(); i = decomposed.moveIndex32(i, 1)) {
        const auto cp = static_cast<char32_t>(decomposed.char32At(i));
        if ((cp >= 0x300 && cp <= 0x36F) || cp <= 0x1F) continue;  // accents and control characters go
        if (is_anchor_separator(cp)) {
            pending_separator = true;
            continue;
        }
        if (pending_separator && !slug.isEmpty()) slug.append(static_cast<UChar>(u'-'));
        pending_separator = false;
        slug.append(static_cast<UChar32>(cp));
    }
    if (!slug.isEmpty() && slug.charAt(0) >= u'0' && slug.charAt(0) <= u'9') slug.insert(0, static_cast<UChar>(u'_'));
    std::string out;
    slug.toUTF8String(out);
    return unicode_lower(out);
}

}  // namespace zorv::util
