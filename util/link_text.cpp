#include "util/link_text.hpp"

#include <vector>

namespace zorv::util {

namespace {

// One code span: from its opening backtick to just after its closing run.
struct CodeSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
};

std::size_t backtick_run_end(std::string_view text, std::size_t at) {
    const std::size_t end = text.find_first_not_of('`', at);
    return end == std::string_view::npos ? text.size() : end;
}

// The code spans of a one-line text in order: a run of n backticks opens one
// when a later run of exactly n backticks closes it; a run that finds none is
// plain text and the search goes on after it.
std::vector<CodeSpan> code_spans_of_line(std::string_view text) {
    std::vector<CodeSpan> spans;
    std::vector<bool> unclosed(text.size() + 1, false);  // run lengths that no later run closes
    std::size_t at = text.find('`');
    while (at != std::string_view::npos) {
        const std::size_t run_end = backtick_run_end(text, at);
        const std::size_t length = run_end - at;
        std::size_t next = run_end;
        if (!unclosed[length]) {
            std::size_t close = text.find('`', run_end);
            while (close != std::string_view::npos && backtick_run_end(text, close) - close != length) {
                close = text.find('`', backtick_run_end(text, close));
            }
            if (close == std::string_view::npos) {
                unclosed[length] = true;
            } else {
                next = close + length;
                spans.push_back({at, next});
            }
        }
        at = text.find('`', next);
    }
    return spans;
}

bool holds_link_brackets(std::string_view text) {
    return text.find("[[") != std::string_view::npos || text.find("]]") != std::string_view::npos;
}

}  // namespace

std::string link_text(std::string_view text, LinkSyntax syntax, bool escape_lt) {
    const bool wikilink = syntax == LinkSyntax::Wikilink;
    std::vector<CodeSpan> spans = code_spans_of_line(text);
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
