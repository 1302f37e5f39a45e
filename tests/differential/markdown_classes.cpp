// Reads Markdown texts separated by NUL bytes from standard input and prints,
// for each one, a line telling how the site copy's reader classes each word
// "w<digits>" of it: "code" (code span or code block), "html" (raw HTML inside
// text), "block" (an HTML block) or "text". The differential test compares
// these lines with markdown-it's (markdown_it_classes.mjs).
#include <cstddef>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "util/markdown_text.hpp"

namespace {

const char* class_of(const zorv::util::MarkdownReading& reading, std::size_t at) {
    using zorv::util::MarkdownPartKind;
    std::size_t pos = 0;
    for (const auto& part : reading.parts) {
        if (at < pos + part.text.size()) {
            if (part.kind == MarkdownPartKind::CodeSpan || part.kind == MarkdownPartKind::FencedCode ||
                part.kind == MarkdownPartKind::IndentedCode)
                return "code";
            break;
        }
        pos += part.text.size();
    }
    for (const auto& [first, end] : reading.raw_html) {
        if (at >= first && at < end) return "html";
    }
    const std::size_t block = reading.block_at(at);
    if (block != zorv::util::MarkdownReading::kNoBlock && reading.blocks[block].html) return "block";
    return "text";
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_word_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

int main() {
    std::string all((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        const std::string_view text = std::string_view(all).substr(start, end - start);
        const zorv::util::MarkdownReading reading = zorv::util::read_markdown(text);
        std::string line;
        for (std::size_t at = 0; at + 1 < text.size(); ++at) {
            if (text[at] != 'w' || !is_digit(text[at + 1]) || (at > 0 && is_word_char(text[at - 1]))) continue;
            std::size_t stop = at + 1;
            while (stop < text.size() && is_digit(text[stop])) ++stop;
            if (stop < text.size() && is_word_char(text[stop])) continue;
            if (!line.empty()) line += ' ';
            line.append(text.substr(at, stop - at)).append(":").append(class_of(reading, at));
        }
        std::cout << line << '\n';
        start = end + 1;
    }
    return 0;
}
