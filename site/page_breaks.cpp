// Joiners and breaks: word joiners before lines the site would read as
// components, lines joined inside code and between elements, code spans
// kept as written.
#include "site/page_rewrite.hpp"

#include "site/page_rewrite_steps.hpp"

namespace zorv::site {

namespace {

// The containers of a paragraph's first line, as the site's reader sees
// them from that line: how many quotes hold it, the columns from the end of
// the last quote marker (and its space) to the paragraph's text, and whether
// those columns are the indentation its continuation lines may lose (a list
// marker stands right before the text, or there are none).
struct ParagraphIndent {
    std::size_t quotes = 0;
    std::size_t columns = 0;
    bool exact = false;
};

// The list marker ("-", "+", "*", "1." or "1)") at `at` of `line` followed
// by a space, or npos: the end of the marker.
std::size_t list_marker_end_at(std::string_view line, std::size_t at) {
    const std::size_t end = util::list_marker_end(line, at);
    return end < line.size() && line[end] == ' ' ? end : std::string_view::npos;
}

// The containers of the paragraph whose first line is `line` (without its
// line ending); nothing where a tab makes the columns unsure.
std::optional<ParagraphIndent> paragraph_indent(std::string_view line) {
    ParagraphIndent indent;
    bool after_marker = false;
    for (std::size_t at = 0; at < line.size();) {
        if (line[at] == '\t') return std::nullopt;
        if (line[at] == ' ') {
            ++at;
            ++indent.columns;
            continue;
        }
        if (line[at] == '>') {
            ++indent.quotes;
            indent.columns = 0;
            after_marker = false;
            ++at;
            if (at < line.size() && line[at] == ' ') ++at;
            continue;
        }
        const std::size_t marker = list_marker_end_at(line, at);
        if (marker == std::string_view::npos) break;
        indent.columns += marker - at;
        at = marker;
        after_marker = true;
    }
    indent.exact = indent.columns == 0 || after_marker;
    return indent;
}

// Where a line break inside a code span comes before the line starting at
// `line`, whose text (a tag) starts at `at`: the bytes from the line break
// to what the site's reader keeps of the line, which then go as one space
// (inside code a line break reads as a space, and spaces beyond the
// containers' indentation are code). Nothing where the containers are unsure.
std::optional<ComponentJoin> code_span_join(std::string_view text, std::size_t paragraph, std::size_t line,
                                            std::size_t at) {
    const std::size_t first = paragraph == 0 ? 0 : text.rfind('\n', paragraph - 1) + 1;
    const std::optional<ParagraphIndent> indent =
        paragraph_indent(text.substr(first, std::min(text.find('\n', first), text.size()) - first));
    if (!indent || line == 0) return std::nullopt;
    std::size_t pos = line;
    for (std::size_t quote = 0; quote < indent->quotes; ++quote) {
        while (pos < at && text[pos] == ' ') ++pos;
        if (pos >= at || text[pos] != '>') return std::nullopt;
        ++pos;
        if (pos < at && text[pos] == ' ') ++pos;
    }
    const std::size_t spaces = at - pos;
    if (text.substr(pos, spaces).find_first_not_of(' ') != std::string_view::npos) return std::nullopt;
    std::size_t lost = spaces;
    if (indent->exact) {
        lost = std::min(spaces, indent->columns);
    } else if (spaces + 3 > indent->columns) {
        return std::nullopt;
    }
    std::size_t from = line - 1;
    if (from > 0 && text[from - 1] == '\r') --from;
    return ComponentJoin{from, pos + lost};
}

}  // namespace

// Where keep_component_lines_in_text puts its word joiners in `text`, read
// as `reading`: before each of those "<" that may stay a tag or stands in
// code, in order; where the line break before the "<" lies inside a code
// span, the lines are joined instead.
std::vector<ComponentJoin> component_joiners(std::string_view text, const util::MarkdownReading& reading) {
    std::vector<ComponentJoin> joiners;
    if (text.find('<') == std::string_view::npos) return joiners;
    static constexpr std::string_view kInlineTags[] = {
        "a",      "abbr",     "acronym",  "audio",  "b",      "bdi",      "bdo",      "big",   "br",
        "button", "canvas",   "cite",     "code",   "data",   "datalist", "del",      "dfn",   "em",
        "embed",  "i",        "iframe",   "img",    "input",  "ins",      "kbd",      "label", "map",
        "mark",   "meter",    "noscript", "object", "output", "picture",  "progress", "q",     "ruby",
        "s",      "samp",     "script",   "select", "small",  "span",     "strong",   "sub",   "sup",
        "svg",    "textarea", "time",     "u",      "tt",     "var",      "video",    "wbr"};
    std::vector<std::pair<std::size_t, std::size_t>> code;   // code blocks and comments
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // code spans over lines
    std::size_t offset = 0;
    for (const auto& part : reading.parts) {
        using util::MarkdownPartKind;
        if (part.kind == MarkdownPartKind::FencedCode || part.kind == MarkdownPartKind::IndentedCode ||
            part.kind == MarkdownPartKind::Comment)
            code.emplace_back(offset, offset + part.text.size());
        if (part.kind == MarkdownPartKind::CodeSpan && part.text.find('\n') != std::string_view::npos)
            spans.emplace_back(offset, offset + part.text.size());
        offset += part.text.size();
    }
    std::size_t next_code = 0;
    std::size_t next_span = 0;
    for (std::size_t line = 0; line < text.size();) {
        const std::size_t nl = text.find('\n', line);
        const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
        const std::size_t next = nl == std::string_view::npos ? text.size() : nl + 1;
        std::size_t at = line;
        std::size_t spaces = 0;
        while (at < end && (text[at] == ' ' || text[at] == '>')) {
            spaces = text[at] == '>' ? 0 : spaces + 1;
            ++at;
        }
        std::size_t name = at + 1;
        if (name < end && text[name] == '/') ++name;
        std::size_t name_end = name;
        while (name_end < end && (is_ascii_alnum(text[name_end]) || text[name_end] == '-')) ++name_end;
        while (next_code < code.size() && code[next_code].second <= at) ++next_code;
        const bool in_code = next_code < code.size() && code[next_code].first <= at;
        if (spaces <= 3 && at < end && text[at] == '<' && name < end && is_ascii_alpha(text[name]) && !in_code &&
            (name_end == end || is_tag_space(text[name_end]) || text[name_end] == '>' ||
             text.substr(name_end).starts_with("/>"))) {
            const std::string_view tag = text.substr(name, name_end - name);
            const std::string lower = ascii_lower(tag);
            const bool block = util::is_html_block_name(lower);
            const bool inline_tag =
                std::find(std::begin(kInlineTags), std::end(kInlineTags), tag) != std::end(kInlineTags);
            const std::size_t held = reading.block_at(at);
            const bool html = held != util::MarkdownReading::kNoBlock && reading.blocks[held].html;
            if (!block && !inline_tag && !html && lower != "script" && lower != "pre" && lower != "style") {
                while (next_span < spans.size() && spans[next_span].second <= at) ++next_span;
                const bool in_span = next_span < spans.size() && spans[next_span].first < line;
                std::optional<ComponentJoin> join;
                if (in_span && held != util::MarkdownReading::kNoBlock)
                    join = code_span_join(text, reading.blocks[held].offset, line, at);
                // In text, the tag of an element the copy does not keep
                // (a component's, "<Note>") is written as text, "&lt;Note>",
                // which opens no block: it needs no joiner, which a reader
                // would copy with the text.
                if (join || in_span || std::binary_search(std::begin(kHtmlElements), std::end(kHtmlElements), tag))
                    joiners.push_back(join.value_or(ComponentJoin{at, at}));
            }
        }
        line = next;
    }
    return joiners;
}

std::string keep_component_lines_in_text(std::string_view text) {
    if (text.find('<') == std::string_view::npos) return std::string(text);
    const std::vector<ComponentJoin> joiners = component_joiners(text, util::read_markdown(text));
    std::string out;
    out.reserve(text.size() + 3 * joiners.size());
    std::size_t pos = 0;
    for (const ComponentJoin& join : joiners) {
        out.append(text.substr(pos, join.from - pos)).append(join.from == join.to ? "\xE2\x81\xA0" : " ");
        pos = join.to;
    }
    out.append(text.substr(pos));
    return out;
}

// `escaped` is `text` with escapes put in: "<" written "&lt;", "{" written
// "&#123;", backslashes added. A tag turned into text may turn the lines
// after it from an HTML block, where such an escape reads as the character,
// into text with code spans, where it shows as written: the escapes that
// stand in code spans of `escaped` as it reads (on one line) are written
// back as the characters they stand for; code shows its "<" and "{" as
// text already. Where that would make the page read otherwise, or the texts
// do not line up so, `escaped` stays.
std::string code_spans_as_written(std::string_view text, std::string escaped) {
    if (escaped.size() == text.size() || escaped.find('`') == std::string::npos) return escaped;
    // The escapes of `escaped`: where each starts, its length, the character.
    struct Escape {
        std::size_t at;
        std::size_t length;
        std::string_view original;
    };
    std::vector<Escape> escapes;
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < text.size() && j < escaped.size()) {
        if (text[i] == escaped[j]) {
            ++i;
            ++j;
        } else if (text[i] == '<' && std::string_view(escaped).substr(j, 4) == "&lt;") {
            escapes.push_back({j, 4, "<"});
            ++i;
            j += 4;
        } else if (text.substr(i, 2) == "\\<" && std::string_view(escaped).substr(j, 4) == "&lt;") {
            escapes.push_back({j, 4, "\\<"});
            i += 2;
            j += 4;
        } else if (text[i] == '{' && std::string_view(escaped).substr(j, 6) == "&#123;") {
            escapes.push_back({j, 6, "{"});
            ++i;
            j += 6;

        } else if (escaped[j] == '\\') {
            ++j;
        } else {
            return escaped;
        }
    }
    // Only an escape on a line holding a backtick may stand in a code span.
    const std::string_view view(escaped);
    bool beside_backtick = false;
    for (std::size_t e = 0, line_end = 0; e < escapes.size() && !beside_backtick; ++e) {
        if (escapes[e].at < line_end && e > 0) continue;  // on the line looked at already
        const std::size_t nl = view.rfind('\n', escapes[e].at);
        const std::size_t line = nl == std::string_view::npos ? 0 : nl + 1;
        line_end = std::min(view.find('\n', escapes[e].at), view.size());
        beside_backtick = view.substr(line, line_end - line).find('`') != std::string_view::npos;
    }
    if (!beside_backtick) return escaped;
    const std::vector<util::MarkdownPart> parts = util::markdown_parts(escaped);
    std::string out;
    std::size_t copied = 0;
    bool restored = false;
    auto escape = escapes.begin();
    for (const auto& part : parts) {
        if (part.kind != util::MarkdownPartKind::CodeSpan || part.text.find('\n') != std::string_view::npos) continue;
        const auto begin = static_cast<std::size_t>(part.text.data() - escaped.data());
        const std::size_t end = begin + part.text.size();
        while (escape != escapes.end() && escape->at < begin) ++escape;
        for (; escape != escapes.end() && escape->at + escape->length <= end; ++escape) {
            out.append(escaped, copied, escape->at - copied);
            out += escape->original;
            copied = escape->at + escape->length;
            restored = true;
        }
    }
    if (!restored) return escaped;
    out.append(escaped, copied);
    // The code spans must stay where they were, everything else as it reads.
    const std::vector<util::MarkdownPart> again = util::markdown_parts(out);
    if (again.size() != parts.size()) return escaped;
    for (std::size_t p = 0; p < parts.size(); ++p) {
        if (again[p].kind != parts[p].kind ||
            (parts[p].kind != util::MarkdownPartKind::CodeSpan && again[p].text != parts[p].text))
            return escaped;
    }
    return out;
}

namespace {

// Whether a line of `text` may end with an element and the next one open
// another (the last byte before the line break, blanks aside, and the first
// after the next line's markers and indentation). A "*" or "_" before a
// blank opens no emphasis, and a fence right after the quotes' markers
// (and the one space each may take) opens a block of its own, as does a
// tag of an HTML block that may end a paragraph ("<div>", "</details>")
// opening a line: neither that line nor the one after it breaks between
// elements.
// Whether `line`, starting at `at` of `text`, holds a run of backticks and
// blanks only, and the line after it is blank or there is none. Such a run
// starts no element: in a paragraph it could open a code span only if a run
// closed it later in the paragraph, which ends at the blank line; where it
// closes one, the line break before it is the code's; elsewhere it is a
// fence.
bool backticks_alone_before_blank(std::string_view text, std::size_t at, std::string_view line) {
    const std::size_t run = line.find_first_not_of('`');
    if (run == 0 || (run != std::string_view::npos && line.find_first_not_of(" \t\r", run) != std::string_view::npos))
        return false;
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) return true;
    const std::size_t after = text.find_first_not_of(" \t\r", end + 1);
    return after == std::string_view::npos || text[after] == '\n';
}

bool may_break_between_elements(std::string_view text) {
    const auto opens_html_block = [&](std::size_t line) {
        std::size_t at = line;
        while (at < text.size() && at - line < 3 && text[at] == ' ') ++at;
        if (at >= text.size() || text[at] != '<') return false;
        if (++at < text.size() && text[at] == '/') ++at;
        std::size_t end = at;
        while (end < text.size() && is_ascii_alnum(text[end])) ++end;
        // ("search" opens one only in later versions of CommonMark.)
        const std::string name = ascii_lower(text.substr(at, end - at));
        if (name.empty() || name == "search" || !util::is_html_block_name(name)) return false;
        return end == text.size() || std::string_view(" \t\r\n>").find(text[end]) != std::string_view::npos ||
               text.substr(end, 2) == "/>";
    };
    for (std::size_t nl = text.find('\n'); nl != std::string_view::npos; nl = text.find('\n', nl + 1)) {
        std::size_t end = nl;
        while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r')) --end;
        if (end == 0 || std::string_view("*_])>`~[}").find(text[end - 1]) == std::string_view::npos) continue;
        std::size_t next = nl + 1;
        bool indented = false;  // by more than the space after a ">"
        while (next < text.size() && (text[next] == ' ' || text[next] == '\t' || text[next] == '>')) {
            indented |= text[next] == '\t' || (text[next] == ' ' && (next == nl + 1 || text[next - 1] != '>'));
            ++next;
        }
        if (next >= text.size() || std::string_view("*_[!<`~]").find(text[next]) == std::string_view::npos) continue;
        const std::string_view line = text.substr(next, std::min(text.find('\n', next), text.size()) - next);
        if ((line[0] == '*' || line[0] == '_') &&
            (line.size() == 1 || line[1] == ' ' || line[1] == '\t' || line[1] == '\r'))
            continue;
        if (backticks_alone_before_blank(text, next, line)) continue;
        if (!indented &&
            (line.starts_with("~~~") ||
             (line.starts_with("```") && line.find('`', line.find_first_not_of('`')) == std::string_view::npos)))
            continue;
        const std::size_t previous = text.rfind('\n', nl == 0 ? 0 : nl - 1);
        if ((text[next] == '<' && opens_html_block(nl + 1)) ||
            (text[end - 1] == '>' &&
             opens_html_block(previous == std::string_view::npos || nl == 0 ? 0 : previous + 1)))
            continue;
        return true;
    }
    return false;
}

}  // namespace

// `text` with each line break between two elements written as a space: the
// site compiles a page's HTML as a Vue template, which drops white space
// holding a line break between two elements ("*a*" / "**b**" would show "ab").
std::string join_element_lines(std::string text) {
    if (!may_break_between_elements(text)) return text;
    const auto breaks = util::element_line_breaks(text);
    if (breaks.empty()) return text;
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    for (const auto& [from, to] : breaks) {
        out.append(text, pos, from - pos).push_back(' ');
        pos = to;
    }
    out.append(text, pos);
    return out;
}

}  // namespace zorv::site
