// Includes and snippets: lines the site would replace with a file's
// contents, kept as the text they are.
#include "site/page_rewrite.hpp"

#include "site/page_rewrite_steps.hpp"

namespace zorv::site {

namespace {

// VitePress reads "<!--@include: path-->" anywhere in a page (code and
// comments included, white space of any kind and line breaks allowed after
// "<!--") and a line opening with "<<< path" as orders to put that file into
// the page: a page copied from a note must never publish another file. An
// invisible word joiner (U+2060) after the "<!--", or after the first "<" of
// a "<<<" that opens a line (behind quote, list or footnote markers), keeps
// each one text as written.
constexpr std::string_view kWordJoiner = "\u2060";

// Whether the text of a line before a "<<<" is only indentation and the
// markers of quotes, list items or a footnote definition.
bool only_block_markers(std::string_view before) {
    if (before.starts_with("[^")) {
        const std::size_t label_end = before.find("]:");
        if (label_end == std::string_view::npos) return false;
        before.remove_prefix(label_end + 2);
    }
    return before.find_first_not_of(" \t>-*+0123456789.)") == std::string_view::npos;
}

}  // namespace

std::string disarm_includes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    for (std::size_t at = text.find("<!--"); at != std::string_view::npos; at = text.find("<!--", at + 4)) {
        std::size_t after = at + 4;
        while (const std::size_t space = js_space_length(text, after)) after += space;
        if (!text.substr(after).starts_with("@include:")) continue;
        out.append(text.substr(pos, at + 4 - pos)).append("\xE2\x81\xA0");
        pos = at + 4;
    }
    out.append(text.substr(pos));
    return out;
}

std::string keep_file_imports_as_text(std::string text) {
    // A page that names no include is not copied again.
    if (text.find("@include:") != std::string::npos) text = disarm_includes(text);
    for (std::size_t pos = text.find("<<<"); pos != std::string::npos; pos = text.find("<<<", pos + 3)) {
        // A lone "\r" ends a line too, as markdown-it reads the text.
        const std::size_t line_end = text.find_last_of("\r\n", pos);
        const std::size_t line_start = line_end == std::string::npos ? 0 : line_end + 1;
        if (!only_block_markers(std::string_view(text).substr(line_start, pos - line_start))) continue;
        text.insert(pos + 1, kWordJoiner);
    }
    return text;
}

}  // namespace zorv::site
