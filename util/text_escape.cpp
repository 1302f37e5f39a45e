#include "util/text_escape.hpp"

#include <fmt/format.h>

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
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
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

}  // namespace

std::string escape_control_chars(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    walk(
        text, [&](std::string_view s) { out += s; },
        [&](char32_t cp, std::string_view bytes) {
            switch (cp) {
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case 0xFEFF: out += bytes; break;  // no line break: kept
                default: out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
            }
        });
    return out;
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

}  // namespace zorv::util
