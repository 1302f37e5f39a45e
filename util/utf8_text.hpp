#pragma once
// Small UTF-8 text helpers: validation, lossy conversion, trimming of Unicode
// white space (the White_Space property) and full Unicode lower-casing.
#include <string>
#include <string_view>

namespace zorv::util {

// Decodes one well-formed code point at `pos` into `cp`; returns its length in
// bytes, or 0 when the bytes there are not well-formed UTF-8.
std::size_t utf8_decode(std::string_view text, std::size_t pos, char32_t& cp);
// Whether `c` has the Unicode White_Space property.
bool is_unicode_whitespace(char32_t c);
// Whether `c` is a separator (Z), punctuation (P) or a control character (Cc).
bool is_unicode_separator_punctuation_or_control(char32_t c);

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates).
bool is_valid_utf8(std::string_view text);
// `bytes` as UTF-8 text, every ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Trimming of Unicode white space at the start, the end or both ends.
std::string_view ltrim_unicode_ws(std::string_view text);
std::string_view rtrim_unicode_ws(std::string_view text);
std::string_view trim_unicode_ws(std::string_view text);

// Full Unicode lower-casing (language-neutral rules) of a UTF-8 text.
std::string unicode_lower(std::string_view text);

// The number of characters of a UTF-8 text (bytes that do not continue a sequence).
std::size_t char_count(std::string_view text);
// `text` followed by spaces up to `width` characters (a longer text stays whole).
std::string pad_right(std::string_view text, std::size_t width);
// The first `count` characters of a UTF-8 text (the whole text when it is shorter).
std::string_view first_chars(std::string_view text, std::size_t count);
// The text after its leading byte order marks (U+FEFF), however many.
std::string_view without_byte_order_marks(std::string_view text);

}  // namespace zorv::util
