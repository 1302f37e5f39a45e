#include "util/text_escape.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "util/json_writer.hpp"
#include "util/utf8_text.hpp"

namespace zorv::util {

namespace {

// Calls `plain(bytes)` for runs of characters that stay and `special(cp, bytes)`
// for each control character (C0, DEL, C1), U+2028, U+2029 and U+FEFF.
template <class Plain, class Special>
void walk(std::string_view text, Plain&& plain, Special&& special) {
    std::size_t run = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        char32_t cp = 0;
        std::size_t len = 1;
        if (c < 0x20 || c == 0x7F) {
            cp = c;
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            cp = static_cast<unsigned char>(text[i + 1]);  // U+0080..U+009F
            len = 2;
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            cp = 0x2000 + 0x28 + (static_cast<unsigned char>(text[i + 2]) - 0xA8);
            len = 3;
        } else if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBB &&
                   static_cast<unsigned char>(text[i + 2]) == 0xBF) {
            cp = 0xFEFF;
            len = 3;
        } else {
            ++i;
            continue;
        }
        if (i > run) plain(text.substr(run, i - run));
        special(cp, text.substr(i, len));
        i += len;
        run = i;
    }
    if (run < text.size()) plain(text.substr(run));
}

// What is escaped besides the controls (C0, DEL, C1), the line and paragraph
// separators and the bidirectional formatting characters.
enum class Escaped {
    ByteOrderMark,  // U+FEFF too: text shown to a reader
    ZeroWidth,      // U+200B..U+200D too, U+FEFF not: names written into files
};

// Characters that can end a line or hide or reorder what is shown: controls
// (C0, DEL, C1), the line and paragraph separators, the direction marks and
// the bidirectional embeddings, overrides and isolates, and with them either
// the byte order mark or the zero-width space and joiners.
bool is_hidden_char(char32_t cp, Escaped escaped) {
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || cp == 0x200E || cp == 0x200F ||
        (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069)) {
        return true;
    }
    return escaped == Escaped::ByteOrderMark ? cp == 0xFEFF : cp >= 0x200B && cp <= 0x200D;
}

// `escape_control_chars`, keeping line breaks ("\n", "\r\n") and tabs as
// they are when `keep_lines`.
std::string escape_hidden_chars(std::string_view text, bool keep_lines, Escaped escaped) {
    if (!is_valid_utf8(text)) return escape_hidden_chars(utf8_lossy(text), keep_lines, escaped);
    std::string out;
    out.reserve(text.size());
    std::size_t run = 0;
    std::size_t i = 0;
    auto flush = [&] {
        if (i > run) out.append(text.substr(run, i - run));
    };
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            ++i;
            continue;
        }
        char32_t cp = 0;
        const std::size_t len = std::max<std::size_t>(utf8_decode(text, i, cp), 1);
        const bool lays_out = cp == '\n' || cp == '\t' || (cp == '\r' && text.substr(i + 1, 1) == "\n");
        if (!is_hidden_char(cp, escaped) || (keep_lines && lays_out)) {
            i += len;
            continue;
        }
        flush();
        switch (cp) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        }
        i += len;
        run = i;
    }
    flush();
    return out;
}

}  // namespace

std::string escape_control_chars(std::string_view text) {
    return escape_hidden_chars(text, false, Escaped::ByteOrderMark);
}

std::string escape_file_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    std::size_t run = 0;
    std::size_t i = 0;
    while (i < name.size()) {
        char32_t cp = 0;
        const std::size_t len = utf8_decode(name, i, cp);
        if (len > 0) {
            i += len;
            continue;
        }
        out += escape_control_chars(name.substr(run, i - run));
        out += fmt::format("\\x{:02X}", static_cast<unsigned char>(name[i]));
        run = ++i;
    }
    out += escape_control_chars(name.substr(run));
    return out;
}

std::string escape_terminal_text(std::string_view text) {
    return escape_hidden_chars(text, true, Escaped::ByteOrderMark);
}

std::string escape_control_and_zero_width_chars(std::string_view text) {
    return escape_hidden_chars(text, false, Escaped::ZeroWidth);
}

std::string yaml_double_quoted_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    walk(
        text,
        [&](std::string_view s) {
            for (char c : s) {
                if (c == '"' || c == '\\') out += '\\';
                out += c;
            }
        },
        [&](char32_t cp, std::string_view) {
            switch (cp) {
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    out += cp <= 0xFF ? fmt::format("\\x{:02x}", static_cast<std::uint32_t>(cp))
                                      : fmt::format("\\u{:04x}", static_cast<std::uint32_t>(cp));
            }
        });
    return out;
}

std::string js_string_literal(std::string_view text) {
    // utf8_lossy leaves no text the writer refuses.
    JsonWriter json([] { throw std::logic_error("js_string_literal: texto UTF-8 no válido"); });
    if (is_valid_utf8(text)) {
        json.string(text);
    } else {
        json.string(utf8_lossy(text));
    }
    // The JSON string holds "<" and U+2028/U+2029 only as themselves, never
    // inside an escape, so they are replaced byte for byte.
    std::string out;
    out.reserve(json.out.size());
    for (std::size_t i = 0; i < json.out.size(); ++i) {
        const char c = json.out[i];
        if (c == '<') {
            out += "\\u003c";
        } else if (c == '\xE2' && json.out.compare(i + 1, 2, "\x80\xA8") == 0) {
            out += "\\u2028";
            i += 2;
        } else if (c == '\xE2' && json.out.compare(i + 1, 2, "\x80\xA9") == 0) {
            out += "\\u2029";
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace zorv::util
