#include "util/url_text.hpp"

namespace zorv::util {

namespace {

bool needs_encoding(unsigned char c) {
    if (c < 0x20 || c == 0x7F) return true;
    switch (c) {
        case ' ':
        case '#':
        case '%':
        case '(':
        case ')':
        case '?':
        case '\\': return true;
        default: return false;
    }
}

}  // namespace

std::string percent_encode_path(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if (needs_encoding(c)) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        } else {
            out += ch;
        }
    }
    return out;
}

}  // namespace zorv::util
