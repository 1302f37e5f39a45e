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

// The characters a page name of the site cannot hold as they are, "~" (which
// starts the written form) among them.
bool unservable_in_page_name(unsigned char c) {
    if (c < 0x20 || c == 0x7F) return true;
    switch (c) {
        case '#':
        case '%':
        case '?':
        case '[':
        case ']':
        case '\\':
        case '~': return true;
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

std::string site_page_path(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    bool name_start = true;
    for (char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if (unservable_in_page_name(c) || (name_start && c == '.')) {
            out += '~';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        } else {
            out += ch;
        }
        name_start = c == '/';
    }
    return out;
}

}  // namespace zorv::util
