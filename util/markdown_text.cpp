#include "util/markdown_text.hpp"

#include <algorithm>
#include <iterator>
#include <map>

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

namespace {

constexpr std::size_t kNone = std::string_view::npos;

bool is_ascii_punct(char c) {
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (lower_ascii(text[i]) != prefix[i]) return false;
    }
    return true;
}

bool contains_nocase(std::string_view text, std::string_view needle) {
    for (std::size_t at = 0; at + needle.size() <= text.size(); ++at) {
        if (starts_with_nocase(text.substr(at), needle)) return true;
    }
    return false;
}

// One line: its first byte, the end of its text and the start of the next line.
struct LineSpan {
    std::size_t begin = 0;
    std::size_t body_end = 0;
    std::size_t next = 0;
};

std::vector<LineSpan> line_spans(std::string_view text) {
    std::vector<LineSpan> lines;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t nl = text.find('\n', pos);
        LineSpan line{pos, text.size(), text.size()};
        if (nl != kNone) {
            line.body_end = nl > pos && text[nl - 1] == '\r' ? nl - 1 : nl;
            line.next = nl + 1;
        }
        lines.push_back(line);
        pos = line.next;
    }
    return lines;
}

// Moves over spaces and tabs (tab stops every four columns).
void skip_line_blanks(std::string_view text, std::size_t end, std::size_t& pos, std::size_t& col) {
    while (pos < end && (text[pos] == ' ' || text[pos] == '\t')) {
        col = text[pos] == '\t' ? (col / 4 + 1) * 4 : col + 1;
        ++pos;
    }
}

std::size_t run_length(std::string_view text, std::size_t pos, char c) {
    std::size_t end = pos;
    while (end < text.size() && text[end] == c) ++end;
    return end - pos;
}

bool only_blanks(std::string_view text) { return text.find_first_not_of(" \t") == kNone; }

// "***", "- - -", "___": three or more of one of them, nothing else but blanks.
bool is_thematic_break(std::string_view rest) {
    const char c = rest.empty() ? '\0' : rest[0];
    if (c != '*' && c != '-' && c != '_') return false;
    std::size_t count = 0;
    for (char r : rest) {
        if (r == c) {
            ++count;
        } else if (r != ' ' && r != '\t') {
            return false;
        }
    }
    return count >= 3;
}

// The list marker that opens `rest` ("-", "*", "+", "1." … "123456789)"): its
// length, or 0; `first` tells whether an ordered one starts at 1.
std::size_t list_marker(std::string_view rest, bool& ordered_from_one, bool& bullet) {
    bullet = false;
    ordered_from_one = false;
    std::size_t len = 0;
    if (!rest.empty() && (rest[0] == '-' || rest[0] == '*' || rest[0] == '+')) {
        len = 1;
        bullet = true;
    } else {
        while (len < rest.size() && len < 10 && rest[len] >= '0' && rest[len] <= '9') ++len;
        if (len == 0 || len > 9 || len >= rest.size() || (rest[len] != '.' && rest[len] != ')')) return 0;
        ordered_from_one = rest.substr(0, len).find_first_not_of('0') == len - 1 && rest[len - 1] == '1';
        ++len;
    }
    if (len < rest.size() && rest[len] != ' ' && rest[len] != '\t') return 0;
    return len;
}

// A fence ("```", "~~~~") opening `rest`: its character and length, or 0.
std::size_t fence_opening(std::string_view rest, char& fence_char) {
    if (rest.empty() || (rest[0] != '`' && rest[0] != '~')) return 0;
    fence_char = rest[0];
    const std::size_t len = run_length(rest, 0, fence_char);
    if (len < 3) return 0;
    if (fence_char == '`' && rest.find('`', len) != kNone) return 0;
    return len;
}

bool is_atx_heading(std::string_view rest) {
    const std::size_t hashes = run_length(rest, 0, '#');
    return hashes >= 1 && hashes <= 6 && (hashes == rest.size() || rest[hashes] == ' ' || rest[hashes] == '\t');
}

// Tag names of the site's Markdown reader: an HTML block opened by one of the
// first ends at a blank line; a tag of any name not among the second does too
// (the reader takes it for a component).
constexpr std::string_view kBlockTags[] = {
    "address",  "article",    "aside",  "base",    "basefont", "blockquote", "body",     "caption",  "center",
    "col",      "colgroup",   "dd",     "details", "dialog",   "dir",        "div",      "dl",       "dt",
    "fieldset", "figcaption", "figure", "footer",  "form",     "frame",      "frameset", "h1",       "h2",
    "h3",       "h4",         "h5",     "h6",      "head",     "header",     "hr",       "html",     "iframe",
    "legend",   "li",         "link",   "main",    "menu",     "menuitem",   "nav",      "noframes", "ol",
    "optgroup", "option",     "p",      "param",   "search",   "section",    "summary",  "table",    "tbody",
    "td",       "tfoot",      "th",     "thead",   "title",    "tr",         "track",    "ul"};
constexpr std::string_view kInlineTags[] = {
    "a",        "abbr", "acronym",  "audio",    "b",    "bdi",    "bdo",    "big",      "br",     "button", "canvas",
    "cite",     "code", "data",     "datalist", "del",  "dfn",    "em",     "embed",    "i",      "iframe", "img",
    "input",    "ins",  "kbd",      "label",    "map",  "mark",   "meter",  "noscript", "object", "output", "picture",
    "progress", "q",    "ruby",     "s",        "samp", "script", "select", "small",    "span",   "strong", "sub",
    "sup",      "svg",  "textarea", "time",     "u",    "tt",     "var",    "video",    "wbr"};

bool tag_name_char(char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '-'; }

// A complete open or close tag ("<a href='x'>", "</div >") opening `rest`:
// its length, or 0.
std::size_t html_tag_length(std::string_view rest) {
    std::size_t pos = 1;
    const bool closing = pos < rest.size() && rest[pos] == '/';
    if (closing) ++pos;
    if (pos >= rest.size() || !is_ascii_letter(rest[pos])) return 0;
    while (pos < rest.size() && tag_name_char(rest[pos])) ++pos;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    if (closing) {
        while (pos < rest.size() && blank(rest[pos])) ++pos;
        return pos < rest.size() && rest[pos] == '>' ? pos + 1 : 0;
    }
    while (true) {
        const std::size_t before = pos;
        while (pos < rest.size() && blank(rest[pos])) ++pos;
        if (pos >= rest.size()) return 0;
        if (rest[pos] == '>') return pos + 1;
        if (rest[pos] == '/') return pos + 1 < rest.size() && rest[pos + 1] == '>' ? pos + 2 : 0;
        const char c = rest[pos];
        if (pos == before || !(is_ascii_letter(c) || c == '_' || c == ':' || c == '@')) return 0;
        while (pos < rest.size() &&
               (tag_name_char(rest[pos]) || rest[pos] == '_' || rest[pos] == ':' || rest[pos] == '.')) {
            ++pos;
        }
        std::size_t eq = pos;
        while (eq < rest.size() && blank(rest[eq])) ++eq;
        if (eq >= rest.size() || rest[eq] != '=') continue;
        pos = eq + 1;
        while (pos < rest.size() && blank(rest[pos])) ++pos;
        if (pos >= rest.size()) return 0;
        if (rest[pos] == '"' || rest[pos] == '\'') {
            const std::size_t end = rest.find(rest[pos], pos + 1);
            if (end == kNone) return 0;
            pos = end + 1;
        } else {
            const std::size_t start = pos;
            while (pos < rest.size() && !blank(rest[pos]) && std::string_view("\"'=<>`").find(rest[pos]) == kNone) {
                ++pos;
            }
            if (pos == start) return 0;
        }
    }
}

// How an HTML block ends: at a blank line, or at the line holding a text.
struct HtmlBlockEnd {
    bool opens = false;
    std::string_view marker;  // empty: a blank line ends it
    bool nocase = false;
};

// Whether `rest` (a line after its indentation) opens an HTML block, and how
// that block ends. Only some kinds may interrupt a paragraph.
HtmlBlockEnd html_block_start(std::string_view rest, bool in_paragraph) {
    if (rest.empty() || rest[0] != '<') return {};
    for (std::string_view name : {"script", "pre", "style"}) {
        if (starts_with_nocase(rest.substr(1), name)) {
            const std::size_t after = 1 + name.size();
            if (after == rest.size() || rest[after] == ' ' || rest[after] == '\t' || rest[after] == '>') {
                return {true, name == "script" ? "</script>" : name == "pre" ? "</pre>" : "</style>", true};
            }
        }
    }
    if (rest.starts_with("<!--")) return {true, "-->", false};
    if (rest.starts_with("<?")) return {true, "?>", false};
    if (rest.starts_with("<![CDATA[")) return {true, "]]>", false};
    if (rest.size() > 2 && rest[1] == '!' && rest[2] >= 'A' && rest[2] <= 'Z') return {true, ">", false};
    std::size_t pos = rest.size() > 1 && rest[1] == '/' ? 2 : 1;
    const std::size_t name_start = pos;
    if (pos < rest.size() && is_ascii_letter(rest[pos])) {
        while (pos < rest.size() && tag_name_char(rest[pos])) ++pos;
        const std::string_view name = rest.substr(name_start, pos - name_start);
        const bool ends_name = pos == rest.size() || rest[pos] == ' ' || rest[pos] == '\t' || rest[pos] == '>' ||
                               rest.substr(pos).starts_with("/>");
        if (ends_name) {
            std::string lower(name);
            for (char& c : lower) c = lower_ascii(c);
            if (std::find(std::begin(kBlockTags), std::end(kBlockTags), lower) != std::end(kBlockTags)) {
                return {true, {}, false};
            }
            if (std::find(std::begin(kInlineTags), std::end(kInlineTags), name) == std::end(kInlineTags)) {
                return {true, {}, false};
            }
        }
    }
    if (in_paragraph) return {};
    const std::size_t tag = html_tag_length(rest);
    if (tag != 0 && only_blanks(rest.substr(tag))) return {true, {}, false};
    return {};
}

// What a line (after its containers and indentation) opens.
enum class BlockStart { None, Quote, ThematicBreak, ListItem, Fence, Heading, Html };

BlockStart block_start(std::string_view rest, bool in_paragraph) {
    if (rest.empty()) return BlockStart::None;
    if (rest[0] == '>') return BlockStart::Quote;
    if (is_thematic_break(rest)) return BlockStart::ThematicBreak;
    bool from_one = false;
    bool bullet = false;
    if (const std::size_t marker = list_marker(rest, from_one, bullet)) {
        if (!in_paragraph || ((bullet || from_one) && !only_blanks(rest.substr(marker)))) return BlockStart::ListItem;
    }
    char fence_char = 0;
    if (fence_opening(rest, fence_char)) return BlockStart::Fence;
    if (is_atx_heading(rest)) return BlockStart::Heading;
    if (html_block_start(rest, in_paragraph).opens) return BlockStart::Html;
    return BlockStart::None;
}

// "|---|:--:|", "--- | ---": the delimiter row under a table's header.
bool is_table_delimiter_row(std::string_view line) {
    bool dash = false;
    bool pipe = false;
    for (char c : line) {
        if (c == '-') {
            dash = true;
        } else if (c == '|') {
            pipe = true;
        } else if (c != ':' && c != ' ' && c != '\t') {
            return false;
        }
    }
    return dash && pipe;
}

// The cells of a table row: parts between "|" not escaped by a backslash,
// without the empty ones that leading and trailing pipes leave.
std::vector<std::pair<std::size_t, std::size_t>> table_cells(std::string_view row) {
    std::vector<std::pair<std::size_t, std::size_t>> cells;
    std::size_t start = 0;
    for (std::size_t pos = 0; pos < row.size(); ++pos) {
        if (row[pos] == '\\') {
            ++pos;
        } else if (row[pos] == '|') {
            cells.emplace_back(start, pos);
            start = pos + 1;
        }
    }
    cells.emplace_back(start, row.size());
    if (cells.size() > 1 && only_blanks(row.substr(cells.front().first, cells.front().second - cells.front().first))) {
        cells.erase(cells.begin());
    }
    if (cells.size() > 1 && only_blanks(row.substr(cells.back().first, cells.back().second - cells.back().first))) {
        cells.pop_back();
    }
    return cells;
}

struct Range {
    std::size_t begin = 0;
    std::size_t end = 0;
    MarkdownPartKind kind = MarkdownPartKind::CodeSpan;
    std::size_t container_prefix = 0;
    std::optional<std::pair<std::size_t, std::size_t>> heading_line;
};

// The content of a paragraph, a heading or an HTML block: its lines joined
// with "\n", with the offset in the whole text of every byte.
struct JoinedLines {
    std::string text;
    std::vector<std::size_t> origin;

    void add(std::string_view whole, std::size_t begin, std::size_t end) {
        if (!origin.empty()) {
            text += '\n';
            origin.push_back(origin.back() + 1);
        }
        text.append(whole.substr(begin, end - begin));
        for (std::size_t i = begin; i < end; ++i) origin.push_back(i);
    }
    void add_range(std::vector<Range>& ranges, std::size_t from, std::size_t to, MarkdownPartKind kind) const {
        ranges.push_back({origin[from], origin[to - 1] + 1, kind, 0, std::nullopt});
    }
};

// A comment as the inline reader takes it: "<!---->", or "<!--" text "-->"
// where the text neither starts with ">" or "->" nor holds "--".
std::size_t inline_comment_end(std::string_view s, std::size_t at) {
    if (s.substr(at).starts_with("<!---->")) return at + 7;
    std::size_t pos = at + 4;
    if (pos < s.size() && s[pos] == '-') ++pos;
    if (pos >= s.size() || s[pos] == '>' || s[pos] == '-') return kNone;
    ++pos;
    while (pos < s.size()) {
        if (s.substr(pos).starts_with("-->")) return pos + 3;
        if (s[pos] == '-') {
            if (pos + 1 >= s.size() || s[pos + 1] == '-') return kNone;
            pos += 2;
        } else {
            ++pos;
        }
    }
    return kNone;
}

// Code spans of one inline content: a backtick run opens a span closed by the
// next run of the same length; without one the run is text.
class InlineScan {
public:
    explicit InlineScan(std::string_view s) : s_(s) {
        for (std::size_t pos = 0; pos < s.size();) {
            if (s[pos] != '`') {
                ++pos;
                continue;
            }
            const std::size_t run = run_length(s, pos, '`');
            last_run_[run] = pos;
            pos += run;
        }
    }

    // Where the run of `run` backticks that closes a span opened before
    // `from` starts, or kNone.
    std::size_t closing_run(std::size_t from, std::size_t run) const {
        auto last = last_run_.find(run);
        if (last == last_run_.end() || last->second < from) return kNone;
        for (std::size_t pos = from; pos < s_.size();) {
            if (s_[pos] != '`') {
                ++pos;
                continue;
            }
            const std::size_t len = run_length(s_, pos, '`');
            if (len == run) return pos;
            pos += len;
        }
        return kNone;
    }

    // The "]" that ends a link text opened at `open`, or kNone. Code spans
    // inside it are passed over; a link text is looked for within a bounded
    // length, so that many "[" take linear time.
    std::size_t link_text_end(std::size_t open) const {
        constexpr std::size_t kMaxLinkText = 4096;
        const std::size_t limit = std::min(s_.size(), open + kMaxLinkText);
        std::size_t level = 1;
        for (std::size_t pos = open + 1; pos < limit;) {
            const char c = s_[pos];
            if (c == '\\') {
                pos += 2;
            } else if (c == '`') {
                const std::size_t run = run_length(s_, pos, '`');
                const std::size_t close = closing_run(pos + run, run);
                pos = close == kNone ? pos + run : close + run;
            } else {
                if (c == '[') ++level;
                if (c == ']' && --level == 0) return pos;
                ++pos;
            }
        }
        return kNone;
    }

    // The ")" that ends a link's destination and title starting at the "(" at
    // `open`, or kNone when they do not form one.
    std::size_t link_destination_end(std::size_t open) const {
        auto blank = [&](std::size_t pos) { return s_[pos] == ' ' || s_[pos] == '\t' || s_[pos] == '\n'; };
        std::size_t pos = open + 1;
        while (pos < s_.size() && blank(pos)) ++pos;
        if (pos >= s_.size()) return kNone;
        if (s_[pos] == ')') return pos;
        if (s_[pos] == '<') {
            for (++pos; pos < s_.size() && s_[pos] != '>'; ++pos) {
                if (s_[pos] == '\n' || s_[pos] == '<') return kNone;
                if (s_[pos] == '\\') ++pos;
            }
            if (pos >= s_.size()) return kNone;
            ++pos;
        } else {
            std::size_t level = 0;
            const std::size_t start = pos;
            for (; pos < s_.size(); ++pos) {
                const auto c = static_cast<unsigned char>(s_[pos]);
                if (c == ' ' || c < 0x20 || c == 0x7F) break;
                if (c == '\\' && pos + 1 < s_.size() && is_ascii_punct(s_[pos + 1])) {
                    ++pos;
                } else if (c == '(') {
                    if (++level > 32) return kNone;
                } else if (c == ')') {
                    if (level == 0) break;
                    --level;
                }
            }
            if (level != 0 || pos == start) return kNone;
        }
        const std::size_t after_destination = pos;
        while (pos < s_.size() && blank(pos)) ++pos;
        if (pos < s_.size() && pos != after_destination && (s_[pos] == '"' || s_[pos] == '\'' || s_[pos] == '(')) {
            const char close = s_[pos] == '(' ? ')' : s_[pos];
            std::size_t title = pos + 1;
            for (; title < s_.size() && s_[title] != close; ++title) {
                if (close == ')' && s_[title] == '(') break;
                if (s_[title] == '\\') ++title;
            }
            if (title < s_.size() && s_[title] == close) {
                pos = title + 1;
                while (pos < s_.size() && blank(pos)) ++pos;
            } else {
                pos = after_destination;
                while (pos < s_.size() && blank(pos)) ++pos;
            }
        }
        return pos < s_.size() && s_[pos] == ')' ? pos : kNone;
    }

private:
    std::string_view s_;
    std::map<std::size_t, std::size_t> last_run_;
};

// The code spans and comments of one inline content.
void scan_inline(const JoinedLines& joined, std::vector<Range>& ranges) {
    const std::string_view s = joined.text;
    const InlineScan scan(s);
    std::map<std::size_t, std::size_t> destinations;  // "(" -> ")" of the links found
    for (std::size_t pos = 0; pos < s.size();) {
        if (!destinations.empty()) {
            auto found = destinations.find(pos);
            if (found != destinations.end()) {
                pos = found->second + 1;
                destinations.erase(destinations.begin(), std::next(found));
                continue;
            }
        }
        const char c = s[pos];
        if (c == '\\') {
            pos += pos + 1 < s.size() && is_ascii_punct(s[pos + 1]) ? 2 : 1;
        } else if (c == '`') {
            const std::size_t run = run_length(s, pos, '`');
            const std::size_t close = scan.closing_run(pos + run, run);
            if (close == kNone) {
                pos += run;
            } else {
                joined.add_range(ranges, pos, close + run, MarkdownPartKind::CodeSpan);
                pos = close + run;
            }
        } else if (c == '<' && s.substr(pos).starts_with("<!--")) {
            const std::size_t end = inline_comment_end(s, pos);
            if (end == kNone) {
                ++pos;
            } else {
                joined.add_range(ranges, pos, end, MarkdownPartKind::Comment);
                pos = end;
            }
        } else if (c == '[') {
            const std::size_t text_end = scan.link_text_end(pos);
            if (text_end != kNone && text_end + 1 < s.size() && s[text_end + 1] == '(') {
                const std::size_t end = scan.link_destination_end(text_end + 1);
                if (end != kNone) destinations.emplace(text_end + 1, end);
            }
            ++pos;
        } else {
            ++pos;
        }
    }
}

// The comments of an HTML block: "<!--" to the first "-->" after it.
void scan_html_block(const JoinedLines& joined, std::vector<Range>& ranges) {
    const std::string_view s = joined.text;
    for (std::size_t pos = s.find("<!--"); pos != kNone; pos = s.find("<!--", pos)) {
        const std::size_t end = s.find("-->", pos + 4);
        if (end == kNone) return;
        joined.add_range(ranges, pos, end + 3, MarkdownPartKind::Comment);
        pos = end + 3;
    }
}

// A paragraph: a table (a header row over a delimiter row with as many
// cells) is read a cell at a time, what comes before it as one content.
void scan_paragraph(std::string_view text, const std::vector<std::pair<std::size_t, std::size_t>>& lines,
                    std::vector<Range>& ranges) {
    std::size_t table = lines.size();
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto row = text.substr(lines[i].first, lines[i].second - lines[i].first);
        const auto header = text.substr(lines[i - 1].first, lines[i - 1].second - lines[i - 1].first);
        if (is_table_delimiter_row(row) && header.find('|') != kNone &&
            table_cells(row).size() == table_cells(header).size()) {
            table = i - 1;
            break;
        }
    }
    JoinedLines joined;
    for (std::size_t i = 0; i < table; ++i) joined.add(text, lines[i].first, lines[i].second);
    if (!joined.origin.empty()) scan_inline(joined, ranges);
    for (std::size_t i = table; i < lines.size(); ++i) {
        const auto row = text.substr(lines[i].first, lines[i].second - lines[i].first);
        for (const auto& [begin, end] : table_cells(row)) {
            if (begin == end) continue;
            JoinedLines cell;
            cell.add(text, lines[i].first + begin, lines[i].first + end);
            scan_inline(cell, ranges);
        }
    }
}

// The block structure of a Markdown text, read line by line as CommonMark
// does: the quotes and list items that hold each line, then its leaf block.
class BlockScan {
public:
    explicit BlockScan(std::string_view text) : text_(text) {}

    std::vector<Range> run() {
        for (const LineSpan& line : line_spans(text_)) take_line(line);
        end_paragraph();
        end_html();
        end_indented();
        std::sort(ranges_.begin(), ranges_.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
        return std::move(ranges_);
    }

private:
    enum class Leaf { None, Paragraph, Fence, Indented, Html };
    struct Container {
        bool quote = false;
        std::size_t content_col = 0;
    };

    void take_line(const LineSpan& line) {
        std::size_t pos = line.begin;
        std::size_t col = 0;
        const std::size_t end = line.body_end;
        std::size_t matched = 0;
        for (; matched < containers_.size(); ++matched) {
            std::size_t p = pos;
            std::size_t c = col;
            skip_line_blanks(text_, end, p, c);
            if (containers_[matched].quote) {
                if (p >= end || text_[p] != '>' || c - col > 3) break;
                pos = p + 1;
                col = c + 1;
                if (pos < end && (text_[pos] == ' ' || text_[pos] == '\t')) {
                    col = text_[pos] == '\t' ? (col / 4 + 1) * 4 : col + 1;
                    ++pos;
                }
            } else if (p < end) {
                if (c < containers_[matched].content_col) break;
                while (col < containers_[matched].content_col) {
                    col = text_[pos] == '\t' ? (col / 4 + 1) * 4 : col + 1;
                    ++pos;
                }
            }
        }
        const bool all_matched = matched == containers_.size();
        std::size_t p = pos;
        std::size_t c = col;
        skip_line_blanks(text_, end, p, c);
        const bool blank = p == end;
        const std::string_view rest = text_.substr(p, end - p);

        if (leaf_ == Leaf::Fence) {
            if (all_matched) {
                add_whole_line(line, MarkdownPartKind::FencedCode);
                if (c - col <= 3 && run_length(rest, 0, fence_char_) >= fence_length_ &&
                    only_blanks(rest.substr(run_length(rest, 0, fence_char_)))) {
                    leaf_ = Leaf::None;
                }
                return;
            }
            leaf_ = Leaf::None;
        } else if (leaf_ == Leaf::Html) {
            if (all_matched) {
                if (html_end_.marker.empty() && blank) {
                    end_html();
                    return;
                }
                html_lines_.emplace_back(p, end);
                const bool ends =
                    !html_end_.marker.empty() &&
                    (html_end_.nocase ? contains_nocase(rest, html_end_.marker) : rest.find(html_end_.marker) != kNone);
                if (ends) end_html();
                return;
            }
            end_html();
        } else if (leaf_ == Leaf::Indented) {
            if (all_matched && (blank || c - col >= 4)) {
                // Blank lines belong to the block only when code follows them.
                if (!blank) ranges_.back().end = line.next;
                return;
            }
            end_indented();
        }
        if (leaf_ == Leaf::Paragraph && !all_matched && !blank &&
            (c - col >= 4 || block_start(rest, true) == BlockStart::None)) {
            paragraph_.emplace_back(p, end);
            return;
        }
        if (!all_matched) {
            containers_.resize(matched);
            end_paragraph();
        }
        open_blocks(line, pos, col);
    }

    void open_blocks(const LineSpan& line, std::size_t pos, std::size_t col) {
        const std::size_t end = line.body_end;
        while (true) {
            std::size_t p = pos;
            std::size_t c = col;
            skip_line_blanks(text_, end, p, c);
            const std::string_view rest = text_.substr(p, end - p);
            if (p == end) {
                end_paragraph();
                return;
            }
            if (c - col >= 4) {
                if (leaf_ == Leaf::Paragraph) {
                    paragraph_.emplace_back(p, end);
                } else {
                    leaf_ = Leaf::Indented;
                    ranges_.push_back(
                        {line.begin, line.next, MarkdownPartKind::IndentedCode, pos - line.begin, std::nullopt});
                }
                return;
            }
            const bool in_paragraph = leaf_ == Leaf::Paragraph;
            switch (block_start(rest, in_paragraph)) {
                case BlockStart::Quote:
                    end_paragraph();
                    containers_.push_back({true, 0});
                    pos = p + 1;
                    col = c + 1;
                    if (pos < end && (text_[pos] == ' ' || text_[pos] == '\t')) {
                        col = text_[pos] == '\t' ? (col / 4 + 1) * 4 : col + 1;
                        ++pos;
                    }
                    continue;
                case BlockStart::ListItem: {
                    end_paragraph();
                    bool from_one = false;
                    bool bullet = false;
                    const std::size_t marker = list_marker(rest, from_one, bullet);
                    std::size_t after = p + marker;
                    std::size_t after_col = c + marker;
                    std::size_t content = after;
                    std::size_t content_col = after_col;
                    skip_line_blanks(text_, end, content, content_col);
                    if (content == end || content_col - after_col > 4) {
                        // An empty item, or one that opens with indented code:
                        // its content starts one column after the marker.
                        content_col = after_col + 1;
                        if (after < end) {
                            after_col = text_[after] == '\t' ? (after_col / 4 + 1) * 4 : after_col + 1;
                            ++after;
                        }
                        content = after;
                    }
                    containers_.push_back({false, content_col});
                    if (content == after) {
                        pos = after;
                        col = after_col;
                    } else {
                        pos = content;
                        col = content_col;
                    }
                    if (pos == end) return;
                    continue;
                }
                case BlockStart::ThematicBreak: end_paragraph(); return;
                case BlockStart::Fence:
                    end_paragraph();
                    fence_length_ = fence_opening(rest, fence_char_);
                    leaf_ = Leaf::Fence;
                    add_whole_line(line, MarkdownPartKind::FencedCode);
                    return;
                case BlockStart::Heading: {
                    end_paragraph();
                    JoinedLines heading;
                    heading.add(text_, p, end);
                    const std::size_t first = ranges_.size();
                    scan_inline(heading, ranges_);
                    for (std::size_t i = first; i < ranges_.size(); ++i) {
                        ranges_[i].container_prefix = pos - line.begin;
                        ranges_[i].heading_line = std::make_pair(line.begin, line.next);
                    }
                    return;
                }
                case BlockStart::Html:
                    end_paragraph();
                    html_end_ = html_block_start(rest, in_paragraph);
                    leaf_ = Leaf::Html;
                    html_lines_.emplace_back(p, end);
                    if (!html_end_.marker.empty()) {
                        const std::string_view after_start = rest.substr(1);
                        if (html_end_.nocase ? contains_nocase(after_start, html_end_.marker)
                                             : after_start.find(html_end_.marker) != kNone) {
                            end_html();
                        }
                    }
                    return;
                case BlockStart::None:
                    if (leaf_ == Leaf::Paragraph && rest.find_first_not_of('=') != 0 &&
                        only_blanks(rest.substr(run_length(rest, 0, '=')))) {
                        end_paragraph();  // the underline of a heading
                        return;
                    }
                    leaf_ = Leaf::Paragraph;
                    paragraph_.emplace_back(p, end);
                    return;
            }
        }
    }

    void add_whole_line(const LineSpan& line, MarkdownPartKind kind) {
        if (!ranges_.empty() && ranges_.back().kind == kind && ranges_.back().end == line.begin) {
            ranges_.back().end = line.next;
        } else {
            ranges_.push_back({line.begin, line.next, kind, 0, std::nullopt});
        }
    }

    void end_paragraph() {
        if (leaf_ != Leaf::Paragraph) return;
        scan_paragraph(text_, paragraph_, ranges_);
        paragraph_.clear();
        leaf_ = Leaf::None;
    }

    void end_html() {
        if (leaf_ != Leaf::Html) return;
        JoinedLines joined;
        for (const auto& [begin, end] : html_lines_) joined.add(text_, begin, end);
        scan_html_block(joined, ranges_);
        html_lines_.clear();
        leaf_ = Leaf::None;
    }

    void end_indented() {
        if (leaf_ != Leaf::Indented) return;
        leaf_ = Leaf::None;
    }

    std::string_view text_;
    std::vector<Container> containers_;
    Leaf leaf_ = Leaf::None;
    char fence_char_ = 0;
    std::size_t fence_length_ = 0;
    HtmlBlockEnd html_end_;
    std::vector<std::pair<std::size_t, std::size_t>> paragraph_;
    std::vector<std::pair<std::size_t, std::size_t>> html_lines_;
    std::vector<Range> ranges_;
};

}  // namespace

std::vector<MarkdownPart> markdown_parts(std::string_view text) {
    const std::vector<Range> ranges = BlockScan(text).run();
    std::vector<MarkdownPart> parts;
    std::size_t pos = 0;
    std::size_t next = 0;
    while (pos < text.size()) {
        if (next < ranges.size() && ranges[next].begin <= pos) {
            const Range& range = ranges[next++];
            if (range.end <= pos) continue;  // within a range already written
            parts.push_back(
                {range.kind, text.substr(pos, range.end - pos), range.container_prefix, range.heading_line});
            pos = range.end;
            continue;
        }
        std::size_t nl = text.find('\n', pos);
        std::size_t body_end = nl == kNone ? text.size() : (nl > pos && text[nl - 1] == '\r' ? nl - 1 : nl);
        const std::size_t stop = next < ranges.size() ? std::min(ranges[next].begin, body_end) : body_end;
        if (stop > pos) {
            parts.push_back({MarkdownPartKind::Prose, text.substr(pos, stop - pos), 0, std::nullopt});
            pos = stop;
        } else {
            const std::size_t line_end = nl == kNone ? text.size() : nl + 1;
            const std::size_t ending_end = next < ranges.size() ? std::min(ranges[next].begin, line_end) : line_end;
            parts.push_back({MarkdownPartKind::Other, text.substr(pos, ending_end - pos), 0, std::nullopt});
            pos = ending_end;
        }
    }
    return parts;
}

std::string rewrite_prose(std::string_view text, const std::function<std::string(std::string_view)>& rewrite) {
    std::string out;
    out.reserve(text.size());
    for (const MarkdownPart& part : markdown_parts(text)) {
        if (part.kind == MarkdownPartKind::Prose) {
            out += rewrite(part.text);
        } else {
            out += part.text;
        }
    }
    return out;
}

std::string escape_mustache_segment(std::string_view segment) {
    std::string out;
    out.reserve(segment.size());
    std::size_t pos = 0;
    while (true) {
        std::size_t at = segment.find("{{", pos);
        if (at == std::string_view::npos) break;
        out += segment.substr(pos, at - pos);
        out += "&#123;&#123;";
        pos = at + 2;
    }
    out += segment.substr(pos);
    return out;
}

std::string escape_lt(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '<') {
            out += "&lt;";
        } else {
            out += c;
        }
    }
    return out;
}

std::string escape_mustache(std::string_view text) { return rewrite_prose(text, escape_mustache_segment); }

namespace {

std::string_view first_line_ending(std::string_view text) {
    const std::size_t nl = text.find('\n');
    if (nl == kNone) return "\n";
    return nl > 0 && text[nl - 1] == '\r' ? std::string_view("\r\n") : std::string_view("\n");
}

// `code` with a word joiner between the braces of every "{{".
std::string joined_braces(std::string_view code) {
    std::string out;
    for (std::size_t pos = 0; pos < code.size(); ++pos) {
        out += code[pos];
        if (code[pos] == '{' && pos + 1 < code.size() && code[pos + 1] == '{') out += "\xE2\x81\xA0";
    }
    return out;
}

}  // namespace

std::string mark_code_braces(std::string_view text) {
    const std::vector<MarkdownPart> parts = markdown_parts(text);
    const std::string_view ending = first_line_ending(text);
    auto holds_braces = [](const MarkdownPart& part) { return part.text.find("{{") != kNone; };
    auto held_by_list_marker = [](std::string_view prefix) { return prefix.find_first_not_of(" \t>") != kNone; };
    // Headings to put into an element: first byte -> (end of line, prefix).
    std::map<std::size_t, std::pair<std::size_t, std::string_view>> wrapped_headings;
    for (const auto& part : parts) {
        if (part.kind != MarkdownPartKind::CodeSpan || !part.heading_line || !holds_braces(part)) continue;
        const std::string_view prefix = text.substr(part.heading_line->first, part.container_prefix);
        if (!held_by_list_marker(prefix)) {
            wrapped_headings.emplace(part.heading_line->first, std::make_pair(part.heading_line->second, prefix));
        }
    }
    std::string out;
    out.reserve(text.size());
    // The lines around a block put into an element that the page compiler
    // leaves alone. The element ends at a blank line; without one after it,
    // it would take in the line that follows as HTML.
    auto open_element = [&](std::string_view prefix) {
        const std::string_view blank = prefix.substr(0, prefix.find_last_not_of(" \t") + 1);
        out.append(prefix).append("<div v-pre>").append(ending).append(blank).append(ending);
    };
    auto close_element = [&](std::string_view prefix, std::size_t next_line) {
        const std::string_view blank = prefix.substr(0, prefix.find_last_not_of(" \t") + 1);
        if (!out.ends_with('\n')) out += ending;
        out.append(prefix).append("</div>").append(ending);
        const std::string_view after = text.substr(next_line, text.find('\n', next_line) - next_line);
        if (next_line < text.size() && !only_blanks(after)) out.append(blank).append(ending);
    };
    // The heading put into an element that the part being written belongs
    // to: the end of its line and its prefix.
    bool in_heading = false;
    std::pair<std::size_t, std::string_view> heading{0, {}};
    std::size_t pos = 0;
    for (const MarkdownPart& part : parts) {
        if (auto found = wrapped_headings.find(pos); found != wrapped_headings.end()) {
            in_heading = true;
            heading = found->second;
            open_element(heading.second);
        }
        pos += part.text.size();
        if (part.kind == MarkdownPartKind::CodeSpan && holds_braces(part)) {
            out += part.text;
            if (!part.heading_line || !wrapped_headings.contains(part.heading_line->first)) out += "{v-pre}";
        } else if (part.kind == MarkdownPartKind::IndentedCode && holds_braces(part)) {
            const std::string_view prefix = part.text.substr(0, part.container_prefix);
            if (held_by_list_marker(prefix)) {
                // The block starts on the line of its list marker, where no
                // line can go before it.
                out += joined_braces(part.text);
            } else {
                open_element(prefix);
                out += part.text;
                close_element(prefix, pos);
            }
        } else {
            out += part.text;
        }
        if (in_heading && pos >= heading.first) {
            close_element(heading.second, pos);
            in_heading = false;
        }
    }
    return out;
}

}  // namespace zorv::util
