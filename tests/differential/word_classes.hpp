#pragma once
// How the site copy's reader classes each word "w<digits>" of a Markdown
// text: "code" (code span or code block), "html" (raw HTML inside text),
// "block" (an HTML block) or "text". The differential test compares these
// lines with markdown-it's (markdown_it_classes.mjs); the reader's own tests
// state markdown-it's lines as expected.
#include <cstddef>
#include <string>
#include <string_view>

#include "util/markdown_text.hpp"

namespace zorv::differential {

inline const char* class_of(const zorv::util::MarkdownReading& reading, std::size_t at) {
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

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_word_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "w1:code w2:text …" for the words of `text` in order.
inline std::string word_classes(std::string_view text) {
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
    return line;
}

}  // namespace zorv::differential
