/*
 * Writes strings and keys as TOML text, escaping one byte at a time.
 */
#include "util/toml_text.hpp"

#include <fmt/format.h>

namespace zorv::util {

std::string toml_string(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += fmt::format("\\u{:04X}", c);
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

std::string toml_key(std::string_view key) {
    // An empty key is quoted, since a bare key needs at least one character; a single byte outside
    // the set also forces quoting.
    bool bare = !key.empty();
    for (char c : key) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) {
            bare = false;
        }
    }
    return bare ? std::string(key) : toml_string(key);
}

}  // namespace zorv::util
