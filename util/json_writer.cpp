/*
 * Writes JSON text into the out buffer: strings are checked as UTF-8 and escaped, and begin, item
 * or key, and end keep a count of items per open container in counts_, which decides each comma
 * and the two spaces of indent per depth unless the writer is compact. Each value inside a
 * container follows a call to item or key, and each begin is closed by an end; flush writes the
 * buffer and empties it.
 */
#include "util/json_writer.hpp"

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "util/utf8_text.hpp"
#include "platform/console.hpp"

namespace zorv::util {

// Sixteen bytes at a time where the processor allows: most paths and marker
// texts are such texts.
std::size_t plain_json_text_length(std::string_view text) {
    const char* s = text.data();
    const std::size_t n = text.size();
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    // Only whole 16-byte blocks go here; the bytes left over are checked one by one below.
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        // As signed bytes, those below 0x20 and those of 0x80 or more are less than 0x20.
        const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                          _mm_cmplt_epi8(v, space));
        // Bit k of the mask is byte k of the block: a stop at byte 3 of the block at 16 gives mask
        // 0b1000 and length 19.
        if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stop))) {
            return i + static_cast<std::size_t>(std::countr_zero(mask));
        }
    }
#endif
    for (; i < n; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        // Bytes of 0x80 or more end the plain run too, as do quotes, backslashes and control
        // bytes.
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return i;
    }
    return n;
}

bool is_plain_json_text(std::string_view text) { return plain_json_text_length(text) == text.size(); }

void JsonWriter::string(std::string_view text) {
    if (!is_valid_utf8(text)) {
        on_invalid_text_();
        std::abort();  // the handler must throw
    }
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    // Runs of characters that need no escape are copied whole.
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Bytes of 0x80 or more pass unchanged, the text being valid UTF-8.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text, plain, i - plain);
        plain = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0xF]);
        }
    }
    out.append(text, plain, text.size() - plain);
    out.push_back('"');
}

void JsonWriter::number(u128 value) { out += u128_text(value); }
void JsonWriter::number(std::int64_t value) { out += std::to_string(value); }
void JsonWriter::boolean(bool value) { out += value ? "true" : "false"; }
void JsonWriter::null() { out += "null"; }

void JsonWriter::string_or_null(const std::optional<std::string>& text) {
    if (text) {
        string(*text);
    } else {
        null();
    }
}

void JsonWriter::string_or_null(std::optional<std::string_view> text) {
    if (text) {
        string(*text);
    } else {
        null();
    }
}

void JsonWriter::number_or_null(const std::optional<u128>& value) {
    if (value) {
        number(*value);
    } else {
        null();
    }
}

void JsonWriter::strings(const std::vector<std::string>& list) {
    begin('[');
    for (const auto& text : list) {
        item();
        string(text);
    }
    end(']');
}

void JsonWriter::begin(char open) {
    out.push_back(open);
    counts_.push_back(0);
}

void JsonWriter::item() {
    // The count goes up after the test, so the first item gets no comma.
    if (counts_.back()++ > 0) out.push_back(',');
    newline(counts_.size());
}

void JsonWriter::key(std::string_view name) {
    item();
    string(name);
    out += compact_ ? ":" : ": ";
}

void JsonWriter::end(char close) {
    // An empty container closes on the line it opened: "[]" or "{}".
    const bool empty = counts_.back() == 0;
    counts_.pop_back();
    if (!empty) newline(counts_.size());
    out.push_back(close);
}

// At depth 1 each line feed of pretty is followed by two spaces, so its lines sit under the
// current item.
void JsonWriter::raw(std::string_view pretty) {
    // JSON strings hold no raw line feed, so every line feed is a layout break.
    const std::size_t indent = counts_.size() * 2;
    for (char c : pretty) {
        out.push_back(c);
        if (c == '\n') out.append(indent, ' ');
    }
}

void JsonWriter::flush(std::FILE* file) {
    if (!out.empty() && !platform::write_text(file, out)) {
        // The throw comes before clear, so on failure out keeps its text.
        throw fmt::system_error(errno, "cannot write to file");
    }
    out.clear();
}

void JsonWriter::newline(std::size_t depth) {
    if (compact_) return;
    out.push_back('\n');
    out.append(depth * 2, ' ');
}

}  // namespace zorv::util
