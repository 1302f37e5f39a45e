#include "util/link_text.hpp"

#include <string>
#include <vector>

#include "util/markdown_text.hpp"

namespace zorv::util {

namespace {

// One code span: from its opening backtick to just after its closing run.
struct CodeSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// The code spans of a one-line text in order, as the site's Markdown reader
// finds them in a link's text (util::read_markdown). A letter is put before
// the text, so that no block syntax ("# ", "- ", four spaces) opens there.
// The text is read as the link will hold it: a backslash of the text
// escapes nothing there (link_text doubles those that would), brackets are
// escaped, so no link or target is read, and so is "<" with `escape_lt`, so
// no tag or autolink is: each of them is read as a letter.
std::vector<CodeSpan> code_spans_of_line(std::string_view text, bool escape_lt) {
    // A code span opens with a backtick: a text without one has none to read.
    if (text.find('`') == std::string_view::npos) return {};
    std::string line = "a" + std::string(text);
    for (char& c : line) {
        if (c == '\\' || c == '[' || c == ']' || (escape_lt && c == '<')) c = 'a';
    }
    std::vector<CodeSpan> spans;
    for (const MarkdownPart& part : read_markdown(line).parts) {
        if (part.kind != MarkdownPartKind::CodeSpan) continue;
        const auto begin = static_cast<std::size_t>(part.text.data() - line.data()) - 1;
        spans.push_back({begin, begin + part.text.size()});
    }
    return spans;
}

bool holds_link_brackets(std::string_view text) {
    return text.find("[[") != std::string_view::npos || text.find("]]") != std::string_view::npos;
}

}  // namespace

std::string link_text(std::string_view text, LinkSyntax syntax, bool escape_lt) {
    const bool wikilink = syntax == LinkSyntax::Wikilink;
    std::vector<CodeSpan> spans = code_spans_of_line(text, escape_lt);
    if (wikilink) {
        std::erase_if(spans,
                      [&](const CodeSpan& s) { return holds_link_brackets(text.substr(s.begin, s.end - s.begin)); });
    }
    // What a backslash before it would turn into an escape, or a doubled
    // backslash into plain text.
    auto changed = [&](char c) { return c == '\\' || c == '[' || c == ']' || c == '`' || (escape_lt && c == '<'); };

    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    auto span = spans.begin();
    while (i < text.size()) {
        if (span != spans.end() && span->begin == i) {
            out += text.substr(span->begin, span->end - span->begin);
            i = span->end;
            ++span;
            continue;
        }
        const char c = text[i];
        switch (c) {
            case '\\': out += i + 1 == text.size() || changed(text[i + 1]) ? "\\\\" : "\\"; break;
            case '[': out += wikilink ? "&#91;" : "\\["; break;
            case ']': out += wikilink ? "&#93;" : "\\]"; break;
            case '`': out += wikilink ? "&#96;" : "\\`"; break;
            case '<':
                if (escape_lt) {
                    out += "&lt;";
                } else {
                    out += c;
                }
                break;
            default: out += c;
        }
        ++i;
    }
    return out;
}

}  // namespace zorv::util
