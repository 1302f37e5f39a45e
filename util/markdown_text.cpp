#include "util/markdown_text.hpp"

#include <algorithm>

namespace zorv::util {

std::string single_line(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) c = ' ';
    }
    return out;
}

std::string markdown_code_span(std::string_view text) {
    std::string content = single_line(text);
    std::size_t longest = 0;
    std::size_t run = 0;
    for (char c : content) {
        run = c == '`' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    std::string fence(longest + 1, '`');
    bool pad = !content.empty() && (content.front() == '`' || content.back() == '`');
    std::string out = fence;
    if (pad) out += ' ';
    out += content;
    if (pad) out += ' ';
    out += fence;
    return out;
}

}  // namespace zorv::util
