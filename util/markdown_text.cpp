#include "util/markdown_text.hpp"

#include <md4c.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <iterator>
#include <map>

#include "util/utf8_text.hpp"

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

// JavaScript's white space: what "\s" of its regular expressions and its
// trim() take.
bool is_script_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

}  // namespace

std::string reference_label_key(std::string_view label) {
    std::string key;
    key.reserve(label.size());
    bool ascii = true;
    bool space = false;
    for (std::size_t at = 0; at < label.size();) {
        const auto byte = static_cast<unsigned char>(label[at]);
        char32_t c = byte;
        std::size_t length = 1;
        if (byte >= 0x80) {
            ascii = false;
            length = utf8_decode(label, at, c);
            if (length == 0) {
                length = 1;
                c = 0xFFFD;
            }
        }
        if (is_script_space(c)) {
            space = !key.empty();
        } else {
            if (space) key += ' ';
            space = false;
            if (length == 1 && byte >= 'a' && byte <= 'z') {
                key += static_cast<char>(byte - 'a' + 'A');
            } else {
                key.append(label.substr(at, length));
            }
        }
        at += length;
    }
    if (ascii) return key;
    // Lower case first: it joins what upper case alone keeps apart ("ϴ" and
    // "Θ", the Kelvin sign and "K", "ẞ" and "SS").
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(key.data(), static_cast<int32_t>(key.size())));
    text.toLower(icu::Locale::getRoot());
    text.toUpper(icu::Locale::getRoot());
    std::string folded;
    text.toUTF8String(folded);
    return folded;
}

bool reference_label_may_match_otherwise(std::string_view label) {
    for (std::size_t at = 0; at < label.size();) {
        if (static_cast<unsigned char>(label[at]) < 0x80) {
            ++at;
            continue;
        }
        char32_t c = 0;
        const std::size_t length = utf8_decode(label, at, c);
        if (length == 0) {
            ++at;
            continue;
        }
        if (u_charType(static_cast<UChar32>(c)) == U_UNASSIGNED) return true;
        at += length;
    }
    return false;
}

std::size_t list_marker_end(std::string_view row, std::size_t at) {
    std::size_t digits = at;
    while (digits < row.size() && digits - at < 9 && row[digits] >= '0' && row[digits] <= '9') ++digits;
    if (digits > at) {
        return digits < row.size() && (row[digits] == '.' || row[digits] == ')') ? digits + 1 : std::string_view::npos;
    }
    return at < row.size() && (row[at] == '-' || row[at] == '*' || row[at] == '+') ? at + 1 : std::string_view::npos;
}

namespace {

constexpr std::size_t kNone = std::string_view::npos;
// Zeros after the text md4c reads.
constexpr std::size_t kParsePadding = 16;

// The callbacks md4c hands a reader's pieces of the text to.
struct Md4cCallbacks {
    int (*enter_block)(MD_BLOCKTYPE, void*, void*);
    int (*leave_block)(MD_BLOCKTYPE, void*, void*);
    int (*enter_span)(MD_SPANTYPE, void*, void*);
    int (*leave_span)(MD_SPANTYPE, void*, void*);
    int (*text)(MD_TEXTTYPE, const MD_CHAR*, MD_SIZE, void*);
};

// Has md4c read `text` with `flags`, handing `reader` to `callbacks`.
// md4c can look a few bytes past the end of its input on some texts: it
// reads a copy with zeros after it, at which `parsed` points while it reads
// (and at `text` afterwards).
void parse_padded(std::string_view text, unsigned flags, const Md4cCallbacks& callbacks, void* reader,
                  const char*& parsed) {
    MD_PARSER parser{};
    parser.abi_version = 0;
    parser.flags = flags;
    parser.enter_block = callbacks.enter_block;
    parser.leave_block = callbacks.leave_block;
    parser.enter_span = callbacks.enter_span;
    parser.leave_span = callbacks.leave_span;
    parser.text = callbacks.text;
    std::string padded;
    padded.reserve(text.size() + kParsePadding);
    padded.assign(text);
    padded.append(kParsePadding, '\0');
    parsed = padded.data();
    md_parse(parsed, static_cast<MD_SIZE>(text.size()), &parser, reader);
    parsed = text.data();
}

bool only_blanks(std::string_view text) { return text.find_first_not_of(" \t") == kNone; }

// Whether `text` holds `what` at `at`.
bool holds_at(std::string_view text, std::size_t at, std::string_view what) {
    return at <= text.size() && text.size() - at >= what.size() &&
           std::char_traits<char>::compare(text.data() + at, what.data(), what.size()) == 0;
}

// Whether a piece of inline raw HTML is whole: md4c hands over one that spans
// lines a line at a time, and a later line may itself start with "<".
bool raw_html_whole(std::string_view html) {
    if (html.size() > 1 && (html[1] == '!' || html[1] == '?')) {
        if (holds_at(html, 0, "<!--")) return html.size() >= 5 && html.ends_with("-->");
        if (holds_at(html, 0, "<?")) return html.size() >= 4 && html.ends_with("?>");
        if (holds_at(html, 0, "<![CDATA[")) return html.size() >= 12 && html.ends_with("]]>");
    }
    return html.ends_with('>');
}

// Whether a tag md4c read as raw HTML inside text (`html`, from its "<" to
// its ">") is one to the site's reader too, which reads a tag as
// "<name", attributes each after white space (a name, then perhaps "=" and
// a value: unquoted, or in single or double quotes), white space, perhaps
// "/", and ">"; an end tag as "</name", white space and ">". md4c also takes
// an end tag ending in "/>" ("</b/>") and an unquoted value going on past a
// control character. A tag over lines holds its containers' marks ("> ")
// between them: only its end is looked at. Comments and the other raw HTML
// are taken as md4c reads them.
bool site_reads_raw_tag(std::string_view html) {
    const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const auto alnum = [&](char c) { return alpha(c) || (c >= '0' && c <= '9'); };
    if (html.size() < 3 || (html[1] != '/' && !alpha(html[1]))) return true;
    const bool closing = html[1] == '/';
    if (html.find_first_of("\r\n") != kNone) return !closing || !html.ends_with("/>");
    std::size_t at = closing ? 2 : 1;
    if (at >= html.size() || !alpha(html[at])) return false;
    while (at < html.size() && (alnum(html[at]) || html[at] == '-')) ++at;
    while (true) {
        const std::size_t spaces = at;
        while (at < html.size() && space(html[at])) ++at;
        if (at < html.size() && html[at] == '>') return at + 1 == html.size();
        if (closing) return false;
        if (holds_at(html, at, "/>")) return at + 2 == html.size();
        if (at == spaces || at >= html.size() || !(alpha(html[at]) || html[at] == '_' || html[at] == ':')) return false;
        while (++at < html.size() &&
               (alnum(html[at]) || html[at] == ':' || html[at] == '.' || html[at] == '_' || html[at] == '-')) {
        }
        std::size_t value = at;
        while (value < html.size() && space(html[value])) ++value;
        if (value >= html.size() || html[value] != '=') continue;
        ++value;
        while (value < html.size() && space(html[value])) ++value;
        if (value >= html.size()) return false;
        if (html[value] == '"' || html[value] == '\'') {
            const std::size_t end = html.find(html[value], value + 1);
            if (end == kNone) return false;
            at = end + 1;
        } else {
            // A NUL is U+FFFD to the site's reader.
            at = value;
            while (at < html.size() && std::string_view("\"'=<>`").find(html[at]) == kNone &&
                   (html[at] == '\0' || static_cast<unsigned char>(html[at]) > 0x20)) {
                ++at;
            }
            if (at == value) return false;
        }
    }
}

// The end of the comment opening at `open` ("<!--") as the site's reader
// takes it within [open, limit), or kNone: "<!-->", "<!--->", or what
// follows read as bytes other than "-", "-" and a byte other than "-", or
// "--" and a byte other than ">", up to the first "-->" after them. So
// "--->" inside is passed over, and "<!-- a --->" is none.
std::size_t site_comment_end(std::string_view text, std::size_t open, std::size_t limit) {
    limit = std::min(limit, text.size());
    std::size_t at = open + 4;
    if (at < limit && text[at] == '>') return at + 1;
    if (at + 1 < limit && text[at] == '-' && text[at + 1] == '>') return at + 2;
    while (at < limit) {
        if (text[at] != '-') {
            ++at;
        } else if (at + 1 < limit && text[at + 1] != '-') {
            at += 2;
        } else if (at + 2 < limit && text[at + 1] == '-') {
            if (text[at + 2] == '>') return at + 3;
            at += 3;
        } else {
            return kNone;
        }
    }
    return kNone;
}

// A part of the text that is not prose, as offsets in the text.
struct Range {
    std::size_t begin = 0;
    std::size_t end = 0;
    MarkdownPartKind kind = MarkdownPartKind::CodeSpan;
    std::size_t container_prefix = 0;
    std::optional<std::pair<std::size_t, std::size_t>> heading_line;
};

// The first byte of the line holding `pos`, and the first byte of the line after it.
std::size_t line_start(std::string_view text, std::size_t pos) {
    if (pos == 0) return 0;
    const std::size_t nl = text.rfind('\n', pos - 1);
    return nl == kNone ? 0 : nl + 1;
}
std::size_t next_line(std::string_view text, std::size_t pos) {
    const std::size_t nl = text.find('\n', pos);
    return nl == kNone ? text.size() : nl + 1;
}

bool is_container_char(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '>'; }

// Whether the line starting at `pos` closes a fence of `fence`: after the
// quote markers and indentation of its containers, three or more of the
// fence's character and nothing else but blanks.
bool is_closing_fence(std::string_view text, std::size_t pos, char fence) {
    std::string_view line = text.substr(pos, next_line(text, pos) - pos);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    std::size_t at = 0;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '>')) ++at;
    std::size_t run = 0;
    while (at + run < line.size() && line[at + run] == fence) ++run;
    return run >= 3 && only_blanks(line.substr(at + run));
}

// The text as the site's Markdown reader reads it. md4c reads it (CommonMark
// with tables); its callbacks hand over pieces of the text, most of them
// pointing into it, from which the ranges of code, comments and blocks are
// found: a code span lies between the backtick runs around its first and
// last piece, a code block takes the whole lines from its opening fence to
// its closing one, and so on. Pieces md4c writes itself (the line breaks of
// code, the indentation of code lines) point elsewhere; they are counted,
// not placed.
class Md4cReader {
public:
    explicit Md4cReader(std::string_view text)
        : text_(text), parsed_(text.data()), backticks_(text.find('`') != std::string_view::npos) {}

    void run() {
        parse_padded(text_, MD_FLAG_TABLES, {&enter_block, &leave_block, &enter_span, &leave_span, &on_text}, this,
                     parsed_);
        std::erase_if(raw_html, [&](const auto& html) {
            if (site_reads_raw_tag(text_.substr(html.first, html.second - html.first))) return false;
            text_tags.push_back(html.first);
            return true;
        });
        find_text_tag_blocks();
        end_text_comment();
        finish_fenced_blocks();
        std::stable_sort(ranges.begin(), ranges.end(),
                         [](const Range& a, const Range& b) { return a.begin < b.begin; });
    }

    std::vector<Range> ranges;
    std::vector<MarkdownBlock> blocks;
    // The opening runs of code spans md4c read from inside a comment it left as text.
    std::vector<std::size_t> runs_in_comments;
    std::vector<std::pair<std::size_t, std::size_t>> tables;  // their lines
    std::vector<std::pair<std::size_t, std::size_t>> raw_html;
    std::vector<std::pair<std::size_t, std::size_t>> html_blocks;  // first byte, end of text
    // The paragraphs and the texts of tight list items: first byte, end of text.
    std::vector<std::pair<std::size_t, std::size_t>> paragraphs;
    // The texts of the headings and of the table's cells, as those of
    // paragraphs: only of a text holding a backtick, which their code spans
    // need.
    std::vector<std::pair<std::size_t, std::size_t>> headings;
    std::vector<std::pair<std::size_t, std::size_t>> cells;
    // The "<" of each tag md4c read as raw HTML, or as the line that opens
    // an HTML block, which the site's reader reads as text ("</b/>").
    std::vector<std::size_t> text_tags;

private:
    // The HTML blocks md4c opened with a line holding only a tag (of an
    // element that opens no block of its own) that the site's reader takes
    // for text: their "<" goes to text_tags.
    void find_text_tag_blocks() {
        for (const auto& [first, end] : html_blocks) {
            std::size_t at = first;
            while (at < end && (text_[at] == ' ' || text_[at] == '\t')) ++at;
            if (at + 2 >= end || text_[at] != '<') continue;
            const std::size_t name = at + (text_[at + 1] == '/' ? 2 : 1);
            std::string lower;
            for (std::size_t i = name; i < end; ++i) {
                const char c = text_[i];
                if (c >= 'A' && c <= 'Z') {
                    lower += static_cast<char>(c - 'A' + 'a');
                } else if ((c >= 'a' && c <= 'z') || (!lower.empty() && ((c >= '0' && c <= '9') || c == '-'))) {
                    lower += c;
                } else {
                    break;
                }
            }
            if (lower.empty()) continue;
            if (is_html_block_name(lower) ||
                (name == at + 1 && (lower == "script" || lower == "pre" || lower == "style" || lower == "textarea")))
                continue;
            std::size_t line_end = std::min(end, text_.find_first_of("\r\n", at));
            while (line_end > at && (text_[line_end - 1] == ' ' || text_[line_end - 1] == '\t')) --line_end;
            if (!site_reads_raw_tag(text_.substr(at, line_end - at))) text_tags.push_back(at);
        }
        std::sort(text_tags.begin(), text_tags.end());
    }

    struct CodeBlock {
        bool fenced = false;
        char fence = 0;
        std::size_t info = kNone;   // the info string's first byte
        std::size_t first = kNone;  // the first byte of code placed
        std::size_t lines_before_first = 0;
        std::size_t indent_before_first = 0;
        std::size_t last_end = kNone;
        std::size_t lines = 0;
        std::size_t pending_indent = 0;
    };
    struct FencedBlock {
        std::size_t begin = 0;
        std::size_t content_end = 0;  // after its last line of code
        std::size_t end = 0;          // after its closing fence, when it has one
    };

    std::optional<std::size_t> offset_of(const MD_CHAR* piece, MD_SIZE size) const {
        const auto* begin = parsed_;
        if (piece < begin || piece + size > begin + text_.size()) return std::nullopt;
        return static_cast<std::size_t>(piece - begin);
    }

    void new_block(bool html) {
        end_text_comment();
        block_ranges_ = ranges.size();
        ++block_id_;
        block_placed_ = false;
        block_html_ = html;
    }

    static int enter_block(MD_BLOCKTYPE type, void* detail, void* self) {
        auto& r = *static_cast<Md4cReader*>(self);
        if (type == MD_BLOCK_P || type == MD_BLOCK_LI) {
            r.paragraph_stack_.push_back(r.paragraphs.size());
            r.paragraphs.emplace_back(kNone, kNone);
        } else if (type != MD_BLOCK_DOC && type != MD_BLOCK_QUOTE && type != MD_BLOCK_UL && type != MD_BLOCK_OL) {
            r.paragraph_stack_.push_back(kNone);
        }
        if (type == MD_BLOCK_LI || type == MD_BLOCK_QUOTE) r.containers_.push_back(++r.container_count_);
        if (type == MD_BLOCK_QUOTE) r.quotes_.push_back(r.container_count_);
        switch (type) {
            case MD_BLOCK_CODE: {
                const auto* d = static_cast<const MD_BLOCK_CODE_DETAIL*>(detail);
                r.code_block_ = CodeBlock{};
                r.code_block_->fenced = d->fence_char != 0;
                r.code_block_->fence = static_cast<char>(d->fence_char);
                if (d->info.size > 0) {
                    if (auto at = r.offset_of(d->info.text, d->info.size)) r.code_block_->info = *at;
                }
                break;
            }
            case MD_BLOCK_TABLE: r.table_first_ = kNone; break;
            case MD_BLOCK_HTML:
                r.in_html_block_ = true;
                r.html_first_ = r.html_end_ = kNone;
                r.new_block(true);
                break;
            case MD_BLOCK_H:
                r.in_heading_ = true;
                if (r.backticks_) r.headings.emplace_back(kNone, kNone);
                r.heading_first_ = kNone;
                r.heading_spans_.clear();
                r.new_block(false);
                break;
            case MD_BLOCK_TH:
            case MD_BLOCK_TD:
                r.in_cell_ = true;
                if (r.backticks_) r.cells.emplace_back(kNone, kNone);
                r.new_block(false);
                break;
            case MD_BLOCK_P:
            case MD_BLOCK_LI: r.new_block(false); break;
            default: break;
        }
        return 0;
    }

    static int leave_block(MD_BLOCKTYPE type, void*, void* self) {
        auto& r = *static_cast<Md4cReader*>(self);
        if (type != MD_BLOCK_DOC && type != MD_BLOCK_QUOTE && type != MD_BLOCK_UL && type != MD_BLOCK_OL &&
            !r.paragraph_stack_.empty())
            r.paragraph_stack_.pop_back();
        if ((type == MD_BLOCK_LI || type == MD_BLOCK_QUOTE) && !r.containers_.empty()) r.containers_.pop_back();
        if (type == MD_BLOCK_QUOTE && !r.quotes_.empty()) r.quotes_.pop_back();
        switch (type) {
            case MD_BLOCK_CODE:
                if (r.code_block_) r.end_code_block(*r.code_block_);
                r.code_block_.reset();
                break;
            case MD_BLOCK_TABLE:
                if (r.table_first_ != kNone) {
                    r.tables.emplace_back(line_start(r.text_, r.table_first_), next_line(r.text_, r.table_end_ - 1));
                }
                r.table_first_ = kNone;
                break;
            case MD_BLOCK_HTML:
                r.end_html_block();
                r.in_html_block_ = false;
                r.new_block(false);
                break;
            case MD_BLOCK_H:
                r.end_heading();
                r.in_heading_ = false;
                r.new_block(false);
                break;
            case MD_BLOCK_TH:
            case MD_BLOCK_TD:
                r.in_cell_ = false;
                r.new_block(false);
                break;
            case MD_BLOCK_P:
            case MD_BLOCK_LI: r.new_block(false); break;
            default: break;
        }
        return 0;
    }

    static int enter_span(MD_SPANTYPE type, void*, void* self) {
        auto& r = *static_cast<Md4cReader*>(self);
        if (type == MD_SPAN_CODE) r.code_span_ = std::make_pair(kNone, kNone);
        return 0;
    }

    static int leave_span(MD_SPANTYPE type, void*, void* self) {
        auto& r = *static_cast<Md4cReader*>(self);
        if (type == MD_SPAN_CODE && r.code_span_) {
            r.end_code_span(r.code_span_->first, r.code_span_->second);
            r.code_span_.reset();
        }
        return 0;
    }

    static int on_text(MD_TEXTTYPE type, const MD_CHAR* piece, MD_SIZE size, void* self) {
        auto& r = *static_cast<Md4cReader*>(self);
        const std::optional<std::size_t> at = r.offset_of(piece, size);
        if (at) r.read_end_ = std::max(r.read_end_, *at + size);
        if (r.code_block_) {
            CodeBlock& block = *r.code_block_;
            if (at) {
                if (block.first == kNone) {
                    block.first = *at;
                    block.lines_before_first = block.lines;
                    block.indent_before_first = block.pending_indent;
                }
                block.last_end = *at + size;
            } else if (size == 1 && piece[0] == '\n') {
                ++block.lines;
                block.pending_indent = 0;
            } else {
                block.pending_indent += size;
            }
            return 0;
        }
        if (!at) return 0;
        r.block_end_ = *at + size;
        if (!r.paragraph_stack_.empty() && r.paragraph_stack_.back() != kNone) {
            auto& [first, end] = r.paragraphs[r.paragraph_stack_.back()];
            if (first == kNone) first = *at;
            end = *at + size;
        }
        if ((r.in_heading_ && !r.headings.empty()) || (r.in_cell_ && !r.cells.empty())) {
            auto& [first, end] = r.in_heading_ ? r.headings.back() : r.cells.back();
            if (first == kNone) first = *at;
            end = *at + size;
        }
        if (type == MD_TEXT_NORMAL && !r.in_html_block_ && !r.code_span_) {
            std::size_t from = std::max(*at, r.comment_end_);
            if (!r.text_comments_.empty()) from = std::max(from, r.text_comments_.back() + 4);
            for (std::size_t open = r.comment_open_from(from); open != kNone && open + 4 <= *at + size;
                 open = r.comment_open_from(open + 4)) {
                r.text_comments_.push_back(open);
            }
        }
        if (r.table_first_ == kNone) r.table_first_ = *at;
        r.table_end_ = *at + size;
        if (!r.block_placed_) {
            r.blocks.push_back({.offset = r.block_start(*at),
                                .html = r.block_html_,
                                .container = r.containers_.empty() ? 0 : r.containers_.back(),
                                .heading = r.in_heading_,
                                .quote = r.quotes_.empty() ? 0 : r.quotes_.back()});
            r.block_placed_ = true;
        }
        r.blocks.back().end = *at + size;
        if (r.in_heading_ && r.heading_first_ == kNone) r.heading_first_ = *at;
        if (r.in_html_block_) {
            if (r.html_first_ == kNone) r.html_first_ = *at;
            r.html_end_ = *at + size;
        } else if (r.code_span_) {
            if (r.code_span_->first == kNone) r.code_span_->first = *at;
            r.code_span_->second = *at + size;
        } else if (type == MD_TEXT_HTML &&
                   (r.raw_html.empty() ||
                    (r.text_[*at] == '<' &&
                     raw_html_whole(r.text_.substr(r.raw_html.back().first,
                                                   r.raw_html.back().second - r.raw_html.back().first))))) {
            r.raw_html.emplace_back(*at, *at + size);
        } else if (type == MD_TEXT_HTML) {
            r.raw_html.back().second = *at + size;
        }
        if (!r.in_html_block_ && !r.code_span_ && type == MD_TEXT_HTML && *at >= r.comment_end_ &&
            holds_at(r.text_, *at, "<!--")) {
            // Raw HTML pieces follow one another; a comment is one of them.
            const std::size_t end = r.text_.find("-->", *at + 4);
            if (end != kNone) {
                r.comment_end_ = end + 3;
                r.ranges.push_back({*at, end + 3, MarkdownPartKind::Comment, 0, std::nullopt});
            }
        }
        return 0;
    }

    // Where the text of a block whose first piece md4c hands over at `first`
    // begins: md4c hands over no piece for the signs that open a link, an
    // image, emphasis, code or an autolink ("[`a`](b)", "**[x](y)**",
    // "<https://…>") or for a backslash that escapes, which are the block's
    // text all the same. Not past the line's start or the text of the block
    // before (a table's cell).
    std::size_t block_start(std::size_t first) const {
        const std::size_t floor = blocks.empty() ? 0 : blocks.back().end;
        while (first > floor && std::string_view("[!`*_~<\\").find(text_[first - 1]) != kNone) --first;
        return first;
    }

    // The first "<!--" at or after `from`, or kNone.
    std::size_t comment_open_from(std::size_t from) {
        if (from < open_searched_from_ || (open_found_ != kNone && open_found_ < from)) {
            open_searched_from_ = from;
            open_found_ = text_.find("<!--", from);
        }
        return open_found_;
    }

    void end_code_span(std::size_t first, std::size_t last_end) {
        if (first == kNone) return;
        std::size_t close = last_end;
        while (close < text_.size() && is_container_char(text_[close])) ++close;
        std::size_t run = 0;
        while (close + run < text_.size() && text_[close + run] == '`') ++run;
        std::size_t open = first;
        while (open > 0 && is_container_char(text_[open - 1])) --open;
        if (run == 0 || open < run || text_.substr(open - run, run).find_first_not_of('`') != kNone) return;
        if (in_heading_) heading_spans_.push_back(ranges.size());
        ranges.push_back({open - run, close + run, MarkdownPartKind::CodeSpan, 0, std::nullopt});
    }

    void end_code_block(const CodeBlock& block) {
        if (!block.fenced) {
            if (block.first == kNone) return;
            const std::size_t begin = line_start(text_, block.first);
            const std::size_t lead = block.first - begin;
            const std::size_t indent = 4 + block.indent_before_first;
            const bool tabs = text_.substr(begin, lead).find('\t') != kNone;
            ranges.push_back({begin, next_line(text_, block.last_end - 1), MarkdownPartKind::IndentedCode,
                              !tabs && lead >= indent ? lead - indent : 0, std::nullopt});
            return;
        }
        std::size_t begin = kNone;
        if (block.first != kNone) {
            begin = line_start(text_, block.first);
            for (std::size_t i = 0; i <= block.lines_before_first && begin != kNone; ++i) {
                begin = begin == 0 ? kNone : line_start(text_, begin - 1);
            }
        } else if (block.info != kNone) {
            begin = line_start(text_, block.info);
        } else {
            begin = opening_fence_after(block.fence);
        }
        if (begin == kNone) return;
        std::size_t content_end = next_line(text_, begin);
        for (std::size_t i = 0; i < block.lines; ++i) content_end = next_line(text_, content_end);
        const std::size_t end = content_end < text_.size() && is_closing_fence(text_, content_end, block.fence)
                                    ? next_line(text_, content_end)
                                    : content_end;
        read_end_ = std::max(read_end_, end);
        fenced_.push_back({begin, content_end, end});
        ranges.push_back({begin, end, MarkdownPartKind::FencedCode, 0, std::nullopt});
        fenced_ranges_.push_back(ranges.size() - 1);
    }

    // The first line after the text read so far that opens a fence of
    // `fence` once its quote markers, list markers and indentation are
    // passed: the opening line of a block with nothing of its own placed
    // in the text (no code, an info string md4c writes itself).
    std::size_t opening_fence_after(char fence) const {
        for (std::size_t line = read_end_ == 0 ? 0 : next_line(text_, read_end_ - 1); line < text_.size();
             line = next_line(text_, line)) {
            const std::string_view row = text_.substr(line, next_line(text_, line) - line);
            std::size_t at = 0;
            while (at < row.size()) {
                if (row[at] == ' ' || row[at] == '\t' || row[at] == '>') {
                    ++at;
                    continue;
                }
                const std::size_t after = list_marker_end(row, at);
                if (after != kNone && after < row.size() && (row[after] == ' ' || row[after] == '\t')) {
                    at = after;
                    continue;
                }
                break;
            }
            if (row.substr(at).starts_with(std::string(3, fence))) return line;
        }
        return kNone;
    }

    // A block that ends with its container has no closing fence: the line
    // after it may be the next block's opening one.
    void finish_fenced_blocks() {
        for (std::size_t i = 0; i + 1 < fenced_.size(); ++i) {
            if (fenced_[i].end != fenced_[i].content_end && fenced_[i + 1].begin == fenced_[i].content_end) {
                ranges[fenced_ranges_[i]].end = fenced_[i].content_end;
            }
        }
    }

    // The comments md4c leaves as text in a block: the site's reader takes
    // "<!-->", "<!--->" and "<!--" up to the first "-->" of the same block
    // for one, "--" inside included, over lines too; and after it the next
    // "<!--" of text. Whether a "-->" ends a comment depends on the bytes
    // before it only, not on where the comment opened ("<!--" and "-->"
    // themselves aside): once none ends one, only "<!-->", "<!--->" and
    // "<!---->" are looked for after it.
    void end_text_comment() {
        if (text_comments_.empty()) return;
        // The block's text ends with the line of the last text read: an
        // autolink or a code span md4c read there hands over no closing mark.
        const std::size_t limit = block_end_ == 0 ? 0 : next_line(text_, block_end_ - 1);
        // What md4c read in the block, by where it begins.
        std::vector<std::size_t> order(ranges.size() - block_ranges_);
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = block_ranges_ + i;
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return ranges[a].begin < ranges[b].begin; });
        std::vector<std::pair<std::size_t, std::size_t>> found;
        bool closes = true;
        for (const std::size_t open : text_comments_) {
            if (!found.empty() && open < found.back().second) continue;
            const std::size_t end = site_comment_end(text_, open, closes ? limit : std::min(limit, open + 7));
            if (end == kNone) {
                closes = false;
                continue;
            }
            // What md4c read inside it is part of it; a span reaching out of
            // it was read first, unless it opens inside it: then the comment
            // was, and the span's opening run is text.
            auto inside = std::lower_bound(order.begin(), order.end(), open,
                                           [&](std::size_t i, std::size_t at) { return ranges[i].begin < at; });
            bool whole = inside == order.begin() || ranges[*std::prev(inside)].end <= open;
            for (; whole && inside != order.end() && ranges[*inside].begin < end; ++inside) {
                if (ranges[*inside].end <= end) continue;
                if (ranges[*inside].begin > open && ranges[*inside].kind == MarkdownPartKind::CodeSpan)
                    runs_in_comments.push_back(ranges[*inside].begin);
                whole = false;
            }
            if (whole) found.emplace_back(open, end);
        }
        text_comments_.clear();
        if (found.empty()) return;
        const auto in_found = [&](std::size_t begin, std::size_t end) {
            auto after = std::upper_bound(found.begin(), found.end(), begin,
                                          [](std::size_t at, const auto& comment) { return at < comment.first; });
            return after != found.begin() && end <= std::prev(after)->second;
        };
        ranges.erase(std::remove_if(ranges.begin() + static_cast<std::ptrdiff_t>(block_ranges_), ranges.end(),
                                    [&](const Range& range) { return in_found(range.begin, range.end); }),
                     ranges.end());
        const auto from =
            std::lower_bound(raw_html.begin(), raw_html.end(), std::make_pair(found.front().first, std::size_t{0}));
        raw_html.erase(
            std::remove_if(from, raw_html.end(), [&](const auto& html) { return in_found(html.first, html.second); }),
            raw_html.end());
        const auto middle = static_cast<std::ptrdiff_t>(raw_html.size());
        for (const auto& [open, end] : found) {
            ranges.push_back({open, end, MarkdownPartKind::Comment, 0, std::nullopt});
            raw_html.emplace_back(open, end);
        }
        std::inplace_merge(raw_html.begin(), raw_html.begin() + middle, raw_html.end());
        comment_end_ = found.back().second;
    }

    // The comments of an HTML block: "<!--" to the first "-->" after it.
    void end_html_block() {
        if (html_first_ == kNone) return;
        html_blocks.emplace_back(html_first_, html_end_);
        const std::string_view block = text_.substr(0, html_end_);
        for (std::size_t pos = block.find("<!--", html_first_); pos != kNone; pos = block.find("<!--", pos)) {
            const std::size_t end = block.find("-->", pos + 4);
            if (end == kNone) return;
            ranges.push_back({pos, end + 3, MarkdownPartKind::Comment, 0, std::nullopt});
            pos = end + 3;
        }
    }

    // The code spans of an ATX heading learn the heading's line and the
    // bytes of its containers before the "#".
    void end_heading() {
        if (heading_first_ == kNone || heading_spans_.empty()) return;
        const std::size_t begin = line_start(text_, heading_first_);
        std::size_t mark = heading_first_;
        if (ranges[heading_spans_.front()].begin < mark) mark = ranges[heading_spans_.front()].begin;
        if (mark == begin) return;
        mark = text_.rfind('#', mark - 1);
        if (mark == kNone || mark < begin) return;
        while (mark > begin && text_[mark - 1] == '#') --mark;
        for (std::size_t i : heading_spans_) {
            ranges[i].container_prefix = mark - begin;
            ranges[i].heading_line = std::make_pair(begin, next_line(text_, begin));
        }
    }

    std::string_view text_;
    // Where the text md4c is reading starts (its padded copy while it reads).
    const char* parsed_ = nullptr;
    std::optional<CodeBlock> code_block_;
    std::optional<std::pair<std::size_t, std::size_t>> code_span_;  // first byte, end
    std::vector<FencedBlock> fenced_;
    std::vector<std::size_t> fenced_ranges_;
    std::vector<std::size_t> paragraph_stack_;  // the index in `paragraphs` of each open block, or kNone
    bool in_html_block_ = false;
    std::size_t html_first_ = kNone;
    std::size_t html_end_ = kNone;
    bool in_heading_ = false;
    bool in_cell_ = false;
    bool backticks_ = false;  // whether the text holds a backtick
    std::size_t heading_first_ = kNone;
    std::vector<std::size_t> heading_spans_;
    std::size_t comment_end_ = 0;
    std::vector<std::size_t> text_comments_;  // the "<!--" of text, waiting for the end of their block
    std::size_t block_ranges_ = 0;            // the first of `ranges` read in the current block
    // The last search for "<!--": where it started, and what it found.
    std::size_t open_searched_from_ = kNone;
    std::size_t open_found_ = kNone;
    std::size_t block_end_ = 0;  // the end of the text read last
    std::size_t read_end_ = 0;   // the end of all text read so far
    std::size_t table_first_ = kNone;
    std::size_t table_end_ = 0;
    std::size_t block_id_ = 0;
    // The list items and quotes open, innermost last, and how many opened so far.
    std::vector<std::size_t> containers_;
    std::size_t container_count_ = 0;
    std::vector<std::size_t> quotes_;  // the quotes among them
    bool block_placed_ = false;
    bool block_html_ = false;
};

// The backtick runs that the site's reader (markdown-it 14) leaves as text
// inside one paragraph although a run of their length closes them later.
// Its backtick rule keeps, per paragraph, where it last saw a run of each
// length and whether it scanned to the end once; a link's text ("[…") is
// scanned before its code is read, from its first run on, so a run that no
// later run closes marks as closed every run of its length not seen after
// it, the code spans before it in the link's text included ("[`a` `").
class SiteBacktickRuns {
public:
    SiteBacktickRuns(std::string_view text, std::size_t first, std::size_t end,
                     const std::vector<std::pair<std::size_t, std::size_t>>& raw_html)
        : text_(text), end_(end), raw_html_(raw_html) {
        read(first, end);
    }
    std::vector<std::size_t> literal;  // opening runs left as text, in order

private:
    static bool is_punct(char c) {
        return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
    }

    // Whether a token other than a plain byte may start with `c`.
    static bool starts_token(char c) { return c == '`' || c == '\\' || c == '<' || c == '[' || c == '!'; }

    // The end of the run at `at`, and whether it opens code.
    std::size_t backtick(std::size_t at, std::size_t max, bool& code) {
        std::size_t run_end = at;
        while (run_end < max && text_[run_end] == '`') ++run_end;
        const std::size_t run = run_end - at;
        code = false;
        if (scanned_ && (last_.contains(run) ? last_[run] : 0) <= at) return run_end;
        for (std::size_t from = run_end;;) {
            const std::size_t q = text_.substr(0, end_).find('`', from);
            if (q == kNone) break;
            std::size_t e = q + 1;
            while (e < max && text_[e] == '`') ++e;
            if (e - q == run) {
                code = true;
                return e;
            }
            last_[e - q] = q;
            from = e;
        }
        scanned_ = true;
        return run_end;
    }

    // The end of the raw HTML or the autolink ("<scheme:…>") at `at`, or kNone.
    std::size_t html_end(std::size_t at) const {
        const auto found = std::lower_bound(raw_html_.begin(), raw_html_.end(), std::make_pair(at, std::size_t{0}));
        if (found != raw_html_.end() && found->first == at) return found->second;
        auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
        std::size_t colon = at + 1;
        while (colon < end_ && colon - at <= 32 &&
               (letter(text_[colon]) ||
                (colon > at + 1 && ((text_[colon] >= '0' && text_[colon] <= '9') || text_[colon] == '+' ||
                                    text_[colon] == '.' || text_[colon] == '-'))))
            ++colon;
        if (colon - at < 3 || colon - at > 33 || colon >= end_ || text_[colon] != ':') return kNone;
        for (std::size_t close = colon + 1; close < end_; ++close) {
            const auto c = static_cast<unsigned char>(text_[close]);
            if (c == '>') return close + 1;
            if (c == '<' || c <= ' ') return kNone;
        }
        return kNone;
    }

    // The "]" closing the link text opened at `open`, or kNone.
    std::size_t label_end(std::size_t open, std::size_t max) {
        int level = 1;
        for (std::size_t at = open + 1; at < max;) {
            const char c = text_[at];
            if (c == ']' && --level == 0) return at;
            if (!starts_token(c)) {
                ++at;
                continue;
            }
            const std::size_t next = skip(at, max);
            if (c == '[' && next == at + 1) ++level;
            at = next;
        }
        return kNone;
    }

    // The end of a link's target "(…)" after its text, or kNone.
    std::size_t target_end(std::size_t close, std::size_t max) const {
        std::size_t at = close + 1;
        if (at >= max || text_[at] != '(') return kNone;
        auto blanks = [&] {
            while (at < max && (text_[at] == ' ' || text_[at] == '\t' || text_[at] == '\n')) ++at;
        };
        ++at;
        blanks();
        if (at < max && text_[at] == '<') {
            while (++at < max && text_[at] != '>' && text_[at] != '<' && text_[at] != '\n') {
                if (text_[at] == '\\') ++at;
            }
            if (at >= max || text_[at] != '>') return kNone;
            ++at;
        } else {
            int level = 0;
            for (; at<max&& static_cast<unsigned char>(text_[at])> ' '; ++at) {
                if (text_[at] == '\\' && at + 1 < max) ++at;
                else if (text_[at] == '(') ++level;
                else if (text_[at] == ')' && level-- == 0) break;
            }
        }
        blanks();
        if (at < max && (text_[at] == '"' || text_[at] == '\'' || text_[at] == '(')) {
            const char closing = text_[at] == '(' ? ')' : text_[at];
            while (++at < max && text_[at] != closing) {
                if (text_[at] == '\\') ++at;
            }
            if (at >= max) return kNone;
            ++at;
            blanks();
        }
        return at < max && text_[at] == ')' ? at + 1 : kNone;
    }

    // Where the token at `at` ends when a link's text is scanned.
    std::size_t skip(std::size_t at, std::size_t max) {
        const char c = text_[at];
        if (!starts_token(c)) return at + 1;
        if (auto cached = skipped_.find(at); cached != skipped_.end()) return cached->second;
        std::size_t end = at + 1;
        bool code = false;
        if (c == '`') {
            end = backtick(at, max, code);
        } else if (c == '\\' && at + 1 < max && (is_punct(text_[at + 1]) || text_[at + 1] == '\n')) {
            end = at + 2;
        } else if (const std::size_t html = c == '<' ? html_end(at) : kNone; html != kNone) {
            end = html;
        } else if (c == '[' || (c == '!' && at + 1 < max && text_[at + 1] == '[')) {
            const std::size_t open = c == '[' ? at : at + 1;
            const std::size_t close = label_end(open, max);
            const std::size_t target = close == kNone ? kNone : target_end(close, max);
            if (target != kNone) end = target;
        }
        skipped_[at] = end;
        return end;
    }

    // The inline reading of [at, max), as far as backtick runs go.
    void read(std::size_t at, std::size_t max) {
        while (at < max) {
            const char c = text_[at];
            if (!starts_token(c)) {
                ++at;
            } else if (c == '`') {
                bool code = false;
                const std::size_t end = backtick(at, max, code);
                if (!code) literal.push_back(at);
                at = end;
            } else if (c == '\\' && at + 1 < max && is_punct(text_[at + 1])) {
                at += 2;
            } else if (const std::size_t html = c == '<' ? html_end(at) : kNone; html != kNone) {
                at = html;
            } else if (c == '[' || (c == '!' && at + 1 < max && text_[at + 1] == '[')) {
                const std::size_t open = c == '[' ? at : at + 1;
                const std::size_t close = label_end(open, max);
                const std::size_t target = close == kNone ? kNone : target_end(close, max);
                if (target == kNone) {
                    at = open + 1;
                } else {
                    read(open + 1, close);
                    at = target;
                }
            } else {
                ++at;
            }
        }
    }

    std::string_view text_;
    std::size_t end_;
    const std::vector<std::pair<std::size_t, std::size_t>>& raw_html_;
    bool scanned_ = false;
    std::map<std::size_t, std::size_t> last_;     // run length -> where last seen
    std::map<std::size_t, std::size_t> skipped_;  // where a token starts -> its end
};

// The opening runs of code spans in paragraphs, headings and table cells
// holding a link's text that the site's reader leaves as text
// (SiteBacktickRuns): it reads the text of each on its own.
std::vector<std::size_t> site_literal_runs(std::string_view text, const Md4cReader& reader) {
    std::vector<std::size_t> out;
    if (text.find('`') == kNone) return out;
    // A cell from the "|" before it (or its line's start) to the "|" after
    // it (or its line's end): the site's reader cuts a row at every "|" not
    // escaped, in code too, where md4c may read one cell over a few.
    const auto cell_pipe = [&](std::size_t at) { return text[at] == '|' && !escaped_at(text, at); };
    for (const auto& [first, end] : reader.cells) {
        if (first == kNone) continue;
        // Without a backtick in its row's lines, no cell of it holds one.
        const std::size_t row = line_start(text, first);
        if (text.substr(row, next_line(text, end - 1) - row).find('`') == kNone) continue;
        std::size_t start = first;
        while (start > 0 && text[start - 1] != '\n' && !cell_pipe(start - 1)) --start;
        while (start < end) {
            std::size_t stop = start;
            while (stop < text.size() && text[stop] != '\n' && !cell_pipe(stop)) ++stop;
            const std::string_view body = text.substr(start, stop - start);
            if (body.find('[') != kNone && body.find('`') != kNone) {
                const SiteBacktickRuns runs(text, start, stop, reader.raw_html);
                out.insert(out.end(), runs.literal.begin(), runs.literal.end());
            }
            start = stop + 1;
        }
    }
    const auto block = [&](std::size_t first, std::size_t end) {
        if (first == kNone) return;
        // From the start of its first line: a link may open it ("[`a`](u)").
        // To the end of its last line: a run may close it ("`a`").
        const std::size_t start = line_start(text, first);
        std::size_t stop = next_line(text, end - 1);
        // Without a backtick in its lines no code span starts there.
        if (text.substr(start, stop - start).find('`') == kNone) return;
        auto range = std::lower_bound(reader.ranges.begin(), reader.ranges.end(), start,
                                      [](const Range& r, std::size_t at) { return r.begin < at; });
        for (; range != reader.ranges.end() && range->begin < stop; ++range) {
            if (range->kind == MarkdownPartKind::CodeSpan) stop = std::max(stop, next_line(text, range->end - 1));
        }
        const std::string_view body = text.substr(start, stop - start);
        if (body.find('[') == kNone || body.find('`') == kNone) return;
        const SiteBacktickRuns runs(text, start, stop, reader.raw_html);
        out.insert(out.end(), runs.literal.begin(), runs.literal.end());
    };
    for (const auto& [first, end] : reader.paragraphs) block(first, end);
    for (const auto& [first, end] : reader.headings) block(first, end);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// The opening runs of the code spans md4c found where the site's reader
// finds none, because it reads another construct first: a table row is cut
// into cells at every "|" not escaped, code or not, and a link's target
// ("[a](x`y)") is read before the code spans after it. And the runs of
// `literal`.
std::vector<std::pair<std::size_t, std::size_t>> misread_code_spans(
    std::string_view text, const Md4cReader& reader, const std::vector<std::size_t>& literal,
    const std::vector<std::pair<std::size_t, std::size_t>>& site_tables) {
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    // The site's reader cuts a table's rows into cells first: code or raw
    // HTML over a "|" not escaped is none there. Its first byte is hidden.
    auto over_cells = [&](std::size_t begin, std::size_t end) {
        // The last table starting at or before `begin` (tables are in order).
        const auto after = std::upper_bound(site_tables.begin(), site_tables.end(), begin,
                                            [](std::size_t at, const auto& table) { return at < table.first; });
        if (after == site_tables.begin() || begin >= std::prev(after)->second) return false;
        const std::size_t last = std::prev(after)->second;
        for (std::size_t at = text.find('|', begin); at < std::min(end, last); at = text.find('|', at + 1)) {
            if (text[at - 1] != '\\') return true;
        }
        return false;
    };
    for (const auto& [begin, end] : reader.raw_html) {
        if (over_cells(begin, end)) runs.emplace_back(begin, 1);
    }
    for (const Range& range : reader.ranges) {
        if (range.kind != MarkdownPartKind::CodeSpan) continue;
        const std::size_t run = text.find_first_not_of('`', range.begin) - range.begin;
        bool misread = std::binary_search(literal.begin(), literal.end(), range.begin) ||
                       over_cells(range.begin, range.end) ||
                       std::find(reader.runs_in_comments.begin(), reader.runs_in_comments.end(), range.begin) !=
                           reader.runs_in_comments.end();
        for (const auto& [begin, end] : reader.tables) {
            if (range.begin < begin || range.begin >= end) continue;
            for (std::size_t at = text.find('|', range.begin); at < range.end; at = text.find('|', at + 1)) {
                if (text[at - 1] != '\\') misread = true;
            }
        }
        const std::size_t line = line_start(text, range.begin);
        std::size_t target = text.substr(line, range.begin - line).rfind("](");
        if (target != kNone) target += line;
        // A target follows a link's text: a "[" before it in the paragraph.
        if (target != kNone) {
            const std::size_t open = text.rfind('[', target);
            if (open == kNone || text.substr(open, target - open).find("\n\n") != kNone) target = kNone;
        }
        if (target != kNone && text.substr(target + 2, range.begin - target - 2).find_first_of(" \t<()") == kNone) {
            const std::size_t after = text.find_first_of(" \t\r\n()", range.begin + run);
            misread = misread || (after != kNone && text[after] == ')');
        }
        if (misread) runs.emplace_back(range.begin, run);
    }
    return runs;
}

// The column of the byte at `at` of a line, tabs reaching the next multiple of 4.
std::size_t column_of(std::string_view line, std::size_t at) {
    std::size_t column = 0;
    for (std::size_t i = 0; i < at && i < line.size(); ++i)
        column = line[i] == '\t' ? (column / 4 + 1) * 4 : column + 1;
    return column;
}

// Where the text of a line starts after the markers of the quotes and list
// items opening on it and its indentation; `quotes` receives how many
// quotes open there, `content` the column where the text of the innermost
// of them starts (after a ">" and one blank, after a list marker and the
// blanks after it, one where they are more than four), or, where none opens
// there, the least column its container's text may start at (the text may
// stand up to three columns past it); `opened` whether any opens there.
std::size_t after_markers(std::string_view line, std::size_t& quotes, std::size_t& content, bool& opened) {
    quotes = 0;
    opened = false;
    std::size_t at = 0;
    while (at < line.size()) {
        if (line[at] == ' ' || line[at] == '\t') {
            ++at;
            continue;
        }
        if (line[at] == '>') {
            ++quotes;
            opened = true;
            const std::size_t after = at + 1 < line.size() && (line[at + 1] == ' ' || line[at + 1] == '\t') ? 1 : 0;
            content = column_of(line, at + 1) + after;
            at += 1 + (after && line[at + 1] == ' ' ? 1 : 0);
            continue;
        }
        const std::size_t marker = list_marker_end(line, at);
        if (marker == kNone || marker >= line.size() || (line[marker] != ' ' && line[marker] != '\t')) break;
        std::size_t text = marker;
        while (text < line.size() && (line[text] == ' ' || line[text] == '\t')) ++text;
        const std::size_t blanks = column_of(line, text) - column_of(line, marker);
        content =
            blanks >= 1 && blanks <= 4 && text < line.size() ? column_of(line, text) : column_of(line, marker) + 1;
        opened = true;
        at = text;
    }
    if (!opened) content = column_of(line, at) > 3 ? column_of(line, at) - 3 : 0;
    return at;
}

// The lines that the site's reader reads as the start of a block of their
// own right after reference definitions, where md4c reads them as lines of
// the paragraph the definitions opened: the site's reader (markdown-it)
// reads each definition as a block of its own and begins a block on the
// line after it, which is code when indented four columns past its
// container's text ("[a]: /u" then "    x"), and outside the quote or list
// item holding the definition when it goes on lazily ("> [a]: /u" then
// "x"), where CommonMark goes on with the definitions' paragraph. For each,
// the lines of the definition before it, each as offsets of `text` from
// the first byte after its markers to the end of its text, which md4c is to
// read as blank (the line of its "]:" as a thematic break): after them it
// reads the line as the start of a block too, and the definitions above as
// before. The definitions are the
// lines md4c consumed (no text of a block, no code or comment on them) from
// a line opening with a label ("[a]:"); a line that goes on with the
// definition above it (its destination, its title) is none of those.
struct DefinitionLine {
    std::size_t from;
    std::size_t to;
    bool rule;  // read as a thematic break rather than blank
};
std::vector<DefinitionLine> lines_after_definitions(std::string_view text, const Md4cReader& reader) {
    std::vector<DefinitionLine> found;
    if (text.find("]:") == kNone) return found;
    const auto next_line_start = [&](std::size_t from) {
        const std::size_t nl = text.find('\n', from);
        return nl == kNone ? text.size() : nl + 1;
    };
    const auto row_at = [&](std::size_t from) {
        const std::size_t nl = text.find('\n', from);
        std::string_view row = text.substr(from, (nl == kNone ? text.size() : nl) - from);
        if (row.ends_with('\r')) row.remove_suffix(1);
        return row;
    };
    // Whether the line from `from` holds a block's text, code or a comment
    // (blocks and ranges follow one another in the text, none inside another).
    const auto holds = [&](std::size_t from) {
        const std::size_t last = next_line_start(from) - 1;
        const auto block = std::upper_bound(reader.blocks.begin(), reader.blocks.end(), last,
                                            [](std::size_t at, const MarkdownBlock& b) { return at < b.offset; });
        if (block != reader.blocks.begin() && std::prev(block)->end > from) return true;
        const auto range = std::upper_bound(reader.ranges.begin(), reader.ranges.end(), last,
                                            [](std::size_t at, const Range& r) { return at < r.begin; });
        return range != reader.ranges.begin() && std::prev(range)->end > from;
    };
    const auto blank = [&](std::string_view row) { return row.find_first_not_of(" \t>") == kNone; };
    const auto line_start_of = [&](std::size_t at) {
        const std::size_t nl = at == 0 ? kNone : text.rfind('\n', at - 1);
        return nl == kNone ? std::size_t{0} : nl + 1;
    };
    std::vector<std::size_t> lines;  // the starts of the lines of definitions, and of the one after them
    std::size_t done = 0;            // where the definitions looked at end
    for (std::size_t colon = text.find("]:"); colon != kNone; colon = text.find("]:", colon + 2)) {
        if (colon < done) continue;
        // The line where its label opens: its own, or one of the few above
        // it that the label goes on over.
        std::size_t first = line_start_of(colon);
        for (int above = 0; above < 8; ++above) {
            const std::string_view line = row_at(first);
            if (line.find('[') != std::string_view::npos || first <= done || first == 0) break;
            const std::size_t up = line_start_of(first - 1);
            if (blank(row_at(up))) break;
            first = up;
        }
        // Only a line whose text opens with a label ("[a", not "[[a") opens a definition.
        const std::string_view row = row_at(first);
        std::size_t quotes = 0;
        std::size_t content = 0;
        bool opened = false;
        const std::size_t open = after_markers(row, quotes, content, opened);
        if (open >= row.size() || row[open] != '[' || (open + 1 < row.size() && row[open + 1] == '[')) continue;
        // Where the label closes on this line ("[a]: x"), a word after its
        // destination that opens no title makes it no definition.
        if (const std::size_t label_end = row.find("]:", open); label_end != kNone && first + label_end == colon) {
            std::string_view rest = row.substr(label_end + 2);
            rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
            if (!rest.empty() && rest.front() != '<') {
                rest.remove_prefix(std::min(rest.find_first_of(" \t"), rest.size()));
                rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
                if (!rest.empty() && std::string_view("\"'(").find(rest.front()) == kNone) continue;
            }
        }
        if (holds(first)) continue;
        // The lines of the definitions, and the one after them: a label may
        // go on over lines, and a destination stand on the line after it.
        // They hold nothing up to the first block or range after them.
        const auto block = std::upper_bound(reader.blocks.begin(), reader.blocks.end(), first,
                                            [](std::size_t at, const MarkdownBlock& b) { return at < b.offset; });
        const auto range = std::upper_bound(reader.ranges.begin(), reader.ranges.end(), first,
                                            [](std::size_t at, const Range& r) { return at < r.begin; });
        const std::size_t held = std::min(block == reader.blocks.end() ? text.size() : block->offset,
                                          range == reader.ranges.end() ? text.size() : range->begin);
        lines.assign(1, first);
        for (std::size_t line = next_line_start(first); line < text.size(); line = next_line_start(line)) {
            if (blank(row_at(line))) break;
            lines.push_back(line);
            if (next_line_start(line) > held) break;
        }
        const auto opens = [&](std::string_view line, std::size_t at, bool& label_open, bool& destination) {
            const std::size_t colon = line.find("]:", at);
            label_open = colon == kNone;
            destination = !label_open && line.find_first_not_of(" \t", colon + 2) == kNone;
        };
        bool label_open = false;
        bool destination = false;  // the destination is to come on the next line
        opens(row, open, label_open, destination);
        std::size_t definition = 0;  // the first line of the definition read last
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const std::string_view below = row_at(lines[i]);
            std::size_t below_quotes = 0;
            std::size_t unused = 0;
            bool below_opened = false;
            const std::size_t below_text = after_markers(below, below_quotes, unused, below_opened);
            if (label_open || destination) {
                if (label_open) opens(below, 0, label_open, destination);
                else destination = false;
                continue;
            }
            if (below_quotes > quotes || below_text >= below.size()) continue;
            // A title of the definition above: one that closes, on this line
            // or one after it among the definitions', with nothing after it.
            if (below_quotes == quotes && std::string_view("\"'(").find(below[below_text]) != kNone) {
                const char close = below[below_text] == '(' ? ')' : below[below_text];
                std::size_t title_line = i;
                std::size_t at = below_text + 1;
                bool title = false;
                for (std::string_view rest = below;;) {
                    while (at < rest.size() && rest[at] != close) at += rest[at] == '\\' ? 2 : 1;
                    if (at < rest.size()) {
                        title = rest.find_first_not_of(" \t", at + 1) == kNone;
                        break;
                    }
                    if (++title_line >= lines.size()) break;
                    rest = row_at(lines[title_line]);
                    at = 0;
                }
                if (title) {
                    i = title_line;
                    continue;
                }
            }
            const bool plain = below.substr(0, below_text).find_first_not_of(" \t>") == kNone;
            // The line after the definitions opens a block of its own: code
            // where it has only blanks and quote markers before its text (a
            // list marker opens an item) four columns past the container's
            // text; outside the quote or list item where it would go on
            // lazily (fewer quote markers, or less indented than the text of
            // the list item opening on the definition's line); and a tag's
            // line that md4c read as the definitions' paragraph, where an
            // HTML block may open (which no paragraph may be cut by).
            if ((plain && (column_of(below, below_text) >= content + 4 || below_quotes < quotes ||
                           (opened && quotes == 0 && column_of(below, below_text) < content))) ||
                (i + 1 == lines.size() && below_quotes == quotes && below[below_text] == '<' && holds(lines[i]))) {
                // The lines of the definition above it, all of them: a
                // definition is none without its destination. The one of
                // its "]:" becomes a thematic break, which ends what goes on
                // above it (an empty list item a blank line would not end).
                for (std::size_t k = definition; k < i; ++k) {
                    const std::string_view above = row_at(lines[k]);
                    std::size_t above_quotes = 0;
                    std::size_t above_content = 0;
                    bool above_opened = false;
                    const std::size_t above_text = after_markers(above, above_quotes, above_content, above_opened);
                    const bool rule = above.find("]:", above_text) != kNone;
                    found.push_back({lines[k] + above_text, lines[k] + above.size(), rule});
                }
                break;
            }
            if (below[below_text] == '[') {
                opens(below, below_text, label_open, destination);
                definition = i;
            }
        }
        // Past the definitions' lines (the one after them may open more).
        done = lines.size() > 1 && holds(lines.back()) ? lines.back() : next_line_start(lines.back());
    }
    return found;
}

}  // namespace

std::size_t MarkdownReading::block_at(std::size_t offset) const {
    auto after = std::upper_bound(blocks.begin(), blocks.end(), offset,
                                  [](std::size_t at, const MarkdownBlock& block) { return at < block.offset; });
    return after == blocks.begin() ? kNoBlock : static_cast<std::size_t>(after - blocks.begin() - 1);
}

bool MarkdownReading::in_block_text(std::size_t offset) const {
    const std::size_t block = block_at(offset);
    return block != kNoBlock && blocks[block].end > offset;
}

// The text as md4c is given it: the site's reader takes a table's
// delimiter row with cells of one "-" ("|-|-|") and lets a table interrupt
// a paragraph, md4c wants three characters a cell and a table opening its
// block. It never takes a header row whose cells are not as many as the
// delimiter row's. The copy given to md4c differs from the text in those
// rows only; `to_text` leads an offset of the copy back to the text.
class TableLayer {
public:
    TableLayer(std::string_view text, const Md4cReader& first) : first_(first) {
        for (std::size_t line = 0; line < text.size(); line = next_line(text, line)) starts_.push_back(line);
        starts_.push_back(text.size());
        find_continued_openings(text);
        std::size_t previous = kNone;  // the line before, when it holds text
        const std::size_t rows = text.find('|') == kNone ? 0 : starts_.size();
        for (std::size_t i = 0; i + 2 < rows; ++i) {
            const std::size_t line = starts_[i];
            const std::size_t next = starts_[i + 1];
            if (maybe_delimiter_row(body(text, next, starts_[i + 2])))
                examine(text, previous, line, next, starts_[i + 2]);
            previous = only_blanks(body(text, line, next)) ? kNone : line;
        }
        // md4c reads a line indented as code right after an HTML block that
        // ends on a line of its own ("-->") as a paragraph: a blank line
        // between them lets it read the code.
        // A comment "<!-->" or "<!--->" opening an HTML block ends it on its
        // line to the site's reader; md4c wants "-->" after "<!--": it gets
        // "<!---->".
        for (const auto& [html_first, html_end] : first.html_blocks) {
            // One that goes on with a paragraph is no block to the site's reader.
            if (!continues_paragraph(text, line_start(text, html_first))) after_html_block(text, html_first, html_end);
        }
        empty_items_before_code(text);
        outdented_openings(text);
        lax_autolinks(text);
        paragraph_continuations(text);
        declarations(text);
        after_contained_fences(text);
        comments_in_list_items(text);
        indented_quote_markers(text);
        custom_containers(text);
        std::stable_sort(edits_.begin(), edits_.end(), [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
        if (edits_.empty()) return;
        std::size_t from = 0;
        for (Edit& edit : edits_) {
            copy_.append(text.substr(from, edit.begin - from));
            edit.copy_begin = copy_.size();
            copy_.append(edit.replacement);
            edit.copy_end = copy_.size();
            from = edit.end;
        }
        copy_.append(text.substr(from));
    }

    bool changed() const { return !edits_.empty(); }
    std::size_t line_count() const { return starts_.size() - 1; }
    const std::string& copy() const { return copy_; }

    // The lines of the tables the site's reader finds, as offsets in the copy.
    std::vector<std::pair<std::size_t, std::size_t>> tables_in_copy() const {
        auto to_copy = [&](std::size_t at) {
            auto after = std::upper_bound(edits_.begin(), edits_.end(), at,
                                          [](std::size_t t, const Edit& e) { return t < e.begin; });
            if (after == edits_.begin()) return at;
            const Edit& edit = *std::prev(after);
            return at < edit.end ? edit.copy_begin : at - edit.end + edit.copy_end;
        };
        std::vector<std::pair<std::size_t, std::size_t>> out;
        for (const auto& [first, end] : tables_) out.emplace_back(to_copy(first), to_copy(end));
        return out;
    }

    std::size_t to_text(std::size_t at) const {
        auto after = std::upper_bound(edits_.begin(), edits_.end(), at,
                                      [](std::size_t c, const Edit& e) { return c < e.copy_begin; });
        if (after == edits_.begin()) return at;
        const Edit& edit = *std::prev(after);
        if (at < edit.copy_end) return edit.begin;
        return at - edit.copy_end + edit.end;
    }

private:
    // md4c reads a line indented as code right after an HTML block that
    // ends on a line of its own ("-->") as a paragraph: a blank line
    // between them lets it read the code. A comment "<!-->" or "<!--->"
    // opening an HTML block ends it on its line to the site's reader; md4c
    // wants "-->" after "<!--": it gets "<!---->".
    void after_html_block(std::string_view text, std::size_t html_first, std::size_t html_end) {
        const std::size_t opening = line_start(text, html_first);
        std::size_t end = html_end;
        std::size_t at = opening;
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
        const std::string_view rest = text.substr(at);
        if (rest.starts_with("<!-->") || rest.starts_with("<!--->")) {
            edits_.push_back({at + 4, at + 4, rest.starts_with("<!-->") ? "--" : "-", 0, 0});
        }
        // A comment's block ends with the line holding "-->", and so on for
        // the blocks of "<?", "<![CDATA[" and "<!" and a letter; md4c may go
        // on over an indented line after it.
        const std::string_view closer = rest.starts_with("<!--")                                                ? "-->"
                                        : rest.starts_with("<?")                                                ? "?>"
                                        : rest.starts_with("<![CDATA[")                                         ? "]]>"
                                        : rest.size() > 2 && rest[1] == '!' && rest[2] >= 'A' && rest[2] <= 'Z' ? ">"
                                                                                                                : "";
        if (const std::size_t close = closer.empty() ? kNone : text.find(closer, at + 2); close != kNone)
            end = std::min(end, next_line(text, close));
        const std::size_t line = next_line(text, end - 1);
        if (line >= text.size()) return;
        const std::string_view row = body(text, line, next_line(text, line));
        std::size_t lead = 0;
        if (indentation(row, lead) < 4 || lead >= row.size()) return;
        // When the block's quote or list item ends with it, a blank line
        // would go on with them: an empty comment ends them first.
        const auto out = outside(text, line, holders_of(text, html_first));
        if (out && out->indent >= 4) {
            separate(line, *out, true);
        } else {
            edits_.push_back({line, line, "\n", 0, 0});
        }
    }

    struct Edit {
        std::size_t begin = 0;
        std::size_t end = 0;
        std::string replacement;
        std::size_t copy_begin = 0;
        std::size_t copy_end = 0;
    };

    static std::string_view body(std::string_view text, std::size_t line, std::size_t next) {
        std::string_view row = text.substr(line, next - line);
        while (!row.empty() && (row.back() == '\n' || row.back() == '\r')) row.remove_suffix(1);
        return row;
    }

    // The quote markers and indentation that open a row.
    static std::size_t prefix_length(std::string_view row) {
        std::size_t at = 0;
        while (at < row.size() && (row[at] == ' ' || row[at] == '>')) ++at;
        return at;
    }

    // The cells of a row, split at every "|" not escaped by a backslash,
    // without the empty ones that a leading and a trailing "|" leave.
    static std::vector<std::string_view> cells(std::string_view row) {
        std::vector<std::string_view> out;
        std::size_t start = 0;
        for (std::size_t at = 0; at <= row.size(); ++at) {
            if (at == row.size() || (row[at] == '|' && (at == 0 || row[at - 1] != '\\'))) {
                out.push_back(row.substr(start, at - start));
                start = at + 1;
            }
        }
        const std::string_view inner = trimmed(row);
        if (out.size() > 1 && inner.starts_with('|') && only_blanks(out.front())) out.erase(out.begin());
        if (out.size() > 1 && inner.ends_with('|') && only_blanks(out.back())) out.pop_back();
        return out;
    }

    static std::string_view trimmed(std::string_view cell) {
        const std::size_t first = cell.find_first_not_of(" \t");
        if (first == kNone) return {};
        return cell.substr(first, cell.find_last_not_of(" \t") + 1 - first);
    }

    // Whether a line may be a delimiter row once its quote markers are
    // passed: "|", ":", "-" and blanks, with a "-".
    static bool maybe_delimiter_row(std::string_view line) {
        return line.find_first_not_of("|:- \t>") == kNone && line.find('-') != kNone;
    }

    // The delimiter row's cells, or nothing when `row` is none.
    static std::optional<std::vector<std::string_view>> delimiter_cells(std::string_view row) {
        if (row.find('-') == kNone || row.find_first_not_of("|:- \t") != kNone) return std::nullopt;
        std::vector<std::string_view> out = cells(row);
        for (std::string_view& cell : out) {
            cell = trimmed(cell);
            std::string_view dashes = cell;
            if (dashes.starts_with(':')) dashes.remove_prefix(1);
            if (dashes.ends_with(':')) dashes.remove_suffix(1);
            if (dashes.empty() || dashes.find_first_not_of('-') != kNone) return std::nullopt;
        }
        return out;
    }

    // Whether the site's reader takes `head` and `row` (without their
    // containers' prefix) for a table's header and delimiter rows: a
    // delimiter row of "|", "-", ":" and blanks, not opening with "- ",
    // whose cells ("|"-separated, the first and the last may be empty) are
    // ":?-+:?", and a header holding a "|" with as many cells.
    static bool site_table(std::string_view head, std::string_view row) {
        std::size_t at = 0;
        if (indentation(head, at) >= 4 || indentation(row, at) >= 4) return false;
        row.remove_prefix(at);
        if (row.size() < 2 || row.find_first_not_of("|-: \t") != kNone) return false;
        if (row[0] == ' ' || row[0] == '\t' || (row[0] == '-' && (row[1] == ' ' || row[1] == '\t'))) return false;
        std::size_t columns = 0;
        std::vector<std::string_view> parts;
        for (std::size_t from = 0;;) {
            const std::size_t bar = row.find('|', from);
            parts.push_back(row.substr(from, bar == kNone ? kNone : bar - from));
            if (bar == kNone) break;
            from = bar + 1;
        }
        for (std::size_t i = 0; i < parts.size(); ++i) {
            std::string_view mark = trimmed(parts[i]);
            if (mark.empty()) {
                if (i == 0 || i + 1 == parts.size()) continue;
                return false;
            }
            if (mark.starts_with(':')) mark.remove_prefix(1);
            if (mark.ends_with(':')) mark.remove_suffix(1);
            if (mark.empty() || mark.find_first_not_of('-') != kNone) return false;
            ++columns;
        }
        const std::string_view header = trimmed(head);
        if (header.find('|') == kNone) return false;
        std::size_t cells = 1;
        for (std::size_t i = 0; i < header.size(); ++i) {
            if (header[i] == '|' && (i == 0 || header[i - 1] != '\\')) ++cells;
        }
        if (header.starts_with('|')) --cells;
        if (header.size() > 1 && header.ends_with('|') && header[header.size() - 2] != '\\') --cells;
        if (header == "|") cells = 0;
        return columns > 0 && cells == columns;
    }

    // Whether a line (without its containers' prefix, indented less than
    // four columns) opens a block that ends a table to the site's reader:
    // a fence, a quote, a thematic break, a list item, an HTML block that
    // may end a paragraph, or an ATX heading.
    static bool ends_table(std::string_view line) {
        std::size_t at = 0;
        indentation(line, at);
        line.remove_prefix(at);
        if (line.empty()) return false;
        const char c = line[0];
        const std::size_t run = std::min(line.find_first_not_of(c), line.size());
        if ((c == '`' || c == '~') && run >= 3) return c == '~' || line.find('`', run) == kNone;
        if (c == '>') return true;
        if (c == '*' || c == '-' || c == '_') {
            std::size_t marks = 0;
            bool rule = true;
            for (char d : line) {
                if (d == c) ++marks;
                else if (d != ' ' && d != '\t') rule = false;
            }
            if (rule && marks >= 3) return true;
        }
        auto blank_or_end = [&](std::size_t i) { return i >= line.size() || line[i] == ' ' || line[i] == '\t'; };
        if ((c == '*' || c == '-' || c == '+') && blank_or_end(1)) return true;
        std::size_t digits = 0;
        while (digits < line.size() && digits < 10 && line[digits] >= '0' && line[digits] <= '9') ++digits;
        if (digits > 0 && digits < 10 && digits < line.size() && (line[digits] == '.' || line[digits] == ')') &&
            blank_or_end(digits + 1))
            return true;
        if (c == '#' && run <= 6 && blank_or_end(run)) return true;
        return c == '<' && opens_html_block(line);
    }

    // Whether a line opens an HTML block that may end a paragraph (kinds 1 to 6).
    static bool opens_html_block(std::string_view line) {
        if (line.starts_with("<!--") || line.starts_with("<?") || line.starts_with("<![CDATA[")) return true;
        if (line.size() > 2 && line[1] == '!' && line[2] >= 'A' && line[2] <= 'Z') return true;
        std::size_t at = line.starts_with("</") ? 2 : 1;
        std::size_t end = at;
        while (end < line.size() && ((line[end] >= 'a' && line[end] <= 'z') || (line[end] >= 'A' && line[end] <= 'Z') ||
                                     (line[end] >= '0' && line[end] <= '9')))
            ++end;
        std::string name(line.substr(at, end - at));
        for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        const std::string_view rest = line.substr(end);
        const bool ends_name =
            rest.empty() || rest[0] == ' ' || rest[0] == '\t' || rest[0] == '>' || rest.starts_with("/>");
        if (!ends_name) return false;
        if (at == 1 && (name == "script" || name == "pre" || name == "style" || name == "textarea")) return true;
        return is_html_block_name(name);
    }

    void examine(std::string_view text, std::size_t previous, std::size_t line, std::size_t next, std::size_t after) {
        const std::string_view header = body(text, line, next);
        const std::string_view delimiter = body(text, next, after);
        std::size_t prefix = prefix_length(header);
        const std::size_t row_prefix = prefix_length(delimiter);
        std::string_view quote = header.substr(0, header.substr(0, prefix).find_last_not_of(' ') + 1);
        auto quotes = std::count(quote.begin(), quote.end(), '>');
        const std::string_view row_quote = delimiter.substr(0, row_prefix);
        if (std::count(row_quote.begin(), row_quote.end(), '>') != quotes) {
            // A header row opening with ">" under a delimiter row at the
            // margin: the table comes before the quote, unless the line
            // before goes on with a quote.
            const std::string_view before = previous == kNone ? std::string_view() : body(text, previous, line);
            if (row_quote.find('>') != kNone || before.substr(0, prefix_length(before)).find('>') != kNone) return;
            prefix = std::min(header.size(), header.find_first_not_of(' '));
            quote = {};
            quotes = 0;
        }
        const std::string_view head = header.substr(prefix);
        const std::string_view row = delimiter.substr(row_prefix);
        const auto marks = delimiter_cells(row);
        if (!marks || only_blanks(head)) return;
        // Not in code nor inside an HTML block; a block that the header row
        // would open (code, an HTML block) is a table to the site's reader.
        bool opens_block = false;
        if (const Range* code = code_block_at(line); code && !continues_paragraph(text, code->begin)) {
            if (code->begin != line) return;
            opens_block = true;
        }
        // The last HTML block starting before the next line (blocks do not overlap).
        const auto html = std::lower_bound(first_.html_blocks.begin(), first_.html_blocks.end(), next,
                                           [](const auto& block, std::size_t at) { return block.first < at; });
        if (html != first_.html_blocks.begin() &&
            !continues_paragraph(text, line_start(text, std::prev(html)->first))) {
            const auto& [html_first, block_end] = *std::prev(html);
            const std::size_t html_line = line_start(text, html_first);
            // A comment's block ends with the line of its first "-->" ("<!-->"
            // too): a header row right after it opens a table.
            std::size_t html_end = block_end;
            if (text.substr(html_first).starts_with("<!--")) {
                if (const std::size_t close = text.find("-->", html_first + 2);
                    close != kNone && next_line(text, close) == line)
                    html_end = line;
            }
            if (html_line == line) opens_block = true;
            if (html_line < line && line < html_end) return;
        }
        // An HTML block that ends at a blank line (a "<div>") opened since
        // the last one holds the header row, though md4c may have read its
        // opening line into a table of its own.
        for (std::size_t at = line, seen = 0; quotes == 0 && at > 0 && seen < 200; ++seen) {
            at = line_start(text, at - 1);
            const std::string_view above = body(text, at, next_line(text, at));
            if (only_blanks(above)) break;
            std::size_t lead = 0;
            if (indentation(above, lead) >= 4 || above[lead] != '<' || above.substr(lead).starts_with("<!") ||
                above.substr(lead).starts_with("<?") || !opens_html_block(above.substr(lead)))
                continue;
            if (const Range* code = code_block_at(at); code && !continues_paragraph(text, code->begin)) continue;
            // Not inside an HTML block opened before it (a comment).
            const auto held = std::lower_bound(first_.html_blocks.begin(), first_.html_blocks.end(), at,
                                               [](const auto& block, std::size_t a) { return block.first < a; });
            if (held != first_.html_blocks.begin() && std::prev(held)->second > at &&
                (!continues_paragraph(text, line_start(text, std::prev(held)->first)) ||
                 in_comment_after(text, std::prev(held)->first, at)))
                continue;
            std::string name(above.substr(lead + 1, 8));
            for (char& ch : name) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
            if (!name.starts_with("script") && !name.starts_with("pre") && !name.starts_with("style") &&
                !name.starts_with("textarea"))
                return;
        }
        const std::size_t indent = quotes == 0 ? prefix : prefix - content_start(header);
        const std::size_t row_indent = row_prefix - content_start(delimiter);
        bool table = indent < 4 && row_indent < 4 && site_table(head, row);
        // Inside a list item: its delimiter row needs the item's column, and
        // a header row opening with a list marker of a list going on is an
        // item of that list.
        if (table && previous != kNone && !ends_table(head)) {
            if (const auto item = item_text_column(text, previous); item && column_of(text, next + row_prefix) < *item)
                table = false;
        }
        if (table && quotes == 0 && continues_list(text, line)) table = false;
        if (!table) {
            // md4c may take it for one: a delimiter row ending in text is none
            // to md4c. The paragraph then goes on over indented fences and
            // HTML blocks (paragraph_continuations).
            if (row.find('|') == kNone || list_marker(row)) return;
            edits_.push_back({next + delimiter.size(), next + delimiter.size(), ".", 0, 0});
            // Four columns past the paragraph's own: that of its list item's text.
            const std::size_t column = prefix == 0 ? item_text_column(text, line).value_or(0) : 0;
            for (std::size_t at = after; prefix == 0 && at < text.size(); at = next_line(text, at)) {
                const std::string_view rest = body(text, at, next_line(text, at));
                std::size_t lead = 0;
                if (only_blanks(rest)) break;
                if (indentation(rest, lead) < column + 4) {
                    if (!ends_table(rest)) continue;
                    // md4c may have read the block that ends the paragraph
                    // as a row: what comes after it as after any HTML block.
                    if (lead < rest.size() && rest[lead] == '<' && !in_code_or_html(line + prefix))
                        after_html_block(text, at + lead, text.size());
                    break;
                }
                if (rest.substr(lead).starts_with("```") || rest.substr(lead).starts_with("~~~") ||
                    rest.substr(lead).starts_with('<'))
                    edits_.push_back({at + lead, at + lead, "x", 0, 0});
            }
            return;
        }
        const std::string blank = std::string(quote) + "\n";
        if (previous != kNone) edits_.push_back({line, line, blank, 0, 0});
        // The table comes first: a letter keeps md4c from opening a fence,
        // a list item, a heading or an HTML block with its header row.
        const char c = head.empty() ? ' ' : head[0];
        if (opens_block || c == '`' || c == '~' || c == '<' || c == '-' || c == '+' || c == '*' || c == '#' ||
            c == '>' || (c >= '0' && c <= '9'))
            edits_.push_back({line + prefix, line + prefix, "x", 0, 0});
        const bool short_cell = std::any_of(marks->begin(), marks->end(), [](auto m) { return m.size() < 3; });
        if (short_cell) {
            std::string wide_row = "|";
            for (std::string_view cell : *marks) {
                std::string wide(cell);
                const std::size_t dash = wide.find('-');
                while (wide.size() < 3) wide.insert(dash, 1, '-');
                wide_row += wide + "|";
            }
            edits_.push_back({next + row_prefix, next + delimiter.size(), wide_row, 0, 0});
        }
        // Its rows end at a blank line or at one that opens another block,
        // indented code too; md4c goes on over most of these, and stops at
        // a blank line. A header and a delimiter row indented by two
        // columns or more are taken for the text of a list item.
        const std::size_t base = std::min(indent, row_indent) >= 2 ? std::min(indent, row_indent) : 0;
        std::size_t rows_end = after;
        for (std::size_t at = after; at < text.size(); rows_end = at = next_line(text, at)) {
            const std::string_view line_text = body(text, at, next_line(text, at));
            const std::string_view own = line_text.substr(0, prefix_length(line_text));
            if (std::count(own.begin(), own.end(), '>') != quotes) break;
            const std::string_view rest = line_text.substr(content_start(line_text));
            if (only_blanks(rest)) break;
            std::size_t lead = 0;
            const std::size_t column = indentation(rest, lead);
            if (column < base) break;  // outside the list item holding it
            if (column - base >= 4 || ends_table(rest.substr(lead))) {
                edits_.push_back({at, at, blank, 0, 0});
                // md4c read the block that ends the table as a row: what
                // comes after it as after any HTML block.
                if (column - base < 4 && rest[lead] == '<' && !in_code_or_html(line + prefix))
                    after_html_block(text, at + content_start(line_text) + lead, text.size());
                break;
            }
        }
        tables_.emplace_back(line, rows_end);
    }

    // Where the text of a line starts once its quote markers (each with
    // the blank after it) are passed.
    static std::size_t content_start(std::string_view line) {
        std::size_t at = 0;
        for (std::size_t i = 0; i < line.size() && (line[i] == ' ' || line[i] == '>'); ++i) {
            if (line[i] == '>') at = i + 1 < line.size() && line[i + 1] == ' ' ? i + 2 : i + 1;
        }
        return at;
    }

    static std::size_t indentation(std::string_view row, std::size_t& at) {
        std::size_t column = 0;
        for (at = 0; at < row.size() && (row[at] == ' ' || row[at] == '\t'); ++at)
            column = row[at] == '\t' ? column + 4 - column % 4 : column + 1;
        return column;
    }

    // The code block holding the byte at `at`, or none. Ranges are in order
    // and nothing lies inside a code block: it is the last range starting
    // at or before `at`.
    const Range* code_block_at(std::size_t at) const {
        const auto after = std::upper_bound(first_.ranges.begin(), first_.ranges.end(), at,
                                            [](std::size_t a, const Range& range) { return a < range.begin; });
        if (after == first_.ranges.begin()) return nullptr;
        const Range& range = *std::prev(after);
        const bool code = range.kind == MarkdownPartKind::FencedCode || range.kind == MarkdownPartKind::IndentedCode;
        return code && at < range.end ? &range : nullptr;
    }

    // Whether the line at `line` lies in a code or HTML block opened on a line above it.
    bool in_block_from_above(std::size_t line) const {
        if (const Range* code = code_block_at(line); code && code->begin < line) return true;
        const auto after =
            std::upper_bound(first_.html_blocks.begin(), first_.html_blocks.end(), line,
                             [](std::size_t a, const std::pair<std::size_t, std::size_t>& b) { return a < b.first; });
        return after != first_.html_blocks.begin() && std::prev(after)->first < line && line < std::prev(after)->second;
    }

    bool in_code_or_html(std::size_t line) const {
        if (code_block_at(line)) return true;
        const auto after =
            std::upper_bound(first_.html_blocks.begin(), first_.html_blocks.end(), line,
                             [](std::size_t a, const std::pair<std::size_t, std::size_t>& b) { return a < b.first; });
        return after != first_.html_blocks.begin() && line < std::prev(after)->second;
    }

    // The containers of a block whose first byte is at `at` (a fence, an
    // HTML block): the quote markers before it, and the column of the text
    // of the list item holding it, if any.
    struct Holders {
        std::size_t quotes = 0;
        std::optional<std::size_t> item;
        std::optional<std::size_t> outer;  // the column of the first quote marker, in a list item
    };
    Holders holders_of(std::string_view text, std::size_t at) const {
        const std::size_t line = line_start(text, at);
        const std::string_view prefix = text.substr(line, at - line);
        Holders out;
        out.quotes = static_cast<std::size_t>(std::count(prefix.begin(), prefix.end(), '>'));
        const std::size_t last = prefix.find_last_of('>');
        const std::size_t after = last == kNone ? 0 : last + 1;
        const std::size_t own = column_of(text, line + after) + (last == kNone ? 0 : 1);
        if (const std::size_t mark = prefix.find('>'); mark != kNone && list_marker(prefix.substr(0, mark)))
            out.outer = column_of(text, line + mark);
        if (list_marker(prefix.substr(after))) {
            out.item = column_of(text, at);
        } else if (column_of(text, at) > own) {
            out.item = enclosing_item_column(text, line);
        }
        return out;
    }

    // A line that `holders` do not hold: its quote markers (up to the last
    // one it has of them), and its indentation after them.
    struct Outside {
        std::string_view quote;
        std::size_t indent = 0;
        std::size_t first = 0;  // its first byte after them and the indentation
    };
    static std::optional<Outside> outside(std::string_view text, std::size_t line, const Holders& holders) {
        const std::string_view row = body(text, line, next_line(text, line));
        if (const std::size_t lead = row.find_first_not_of(" \t");
            holders.outer && lead != kNone && column_of(text, line + lead) < *holders.outer)
            return Outside{{}, column_of(text, line + lead), lead};
        std::size_t quotes = 0;
        std::size_t after = 0;  // after the last quote marker counted
        for (std::size_t i = 0;
             i < row.size() && quotes < holders.quotes && (row[i] == ' ' || row[i] == '\t' || row[i] == '>'); ++i) {
            if (row[i] == '>') {
                ++quotes;
                after = i + 1;
            }
        }
        const std::size_t first = std::min(row.size(), row.find_first_not_of(" \t", after));
        const bool blank = first == row.size();
        std::size_t indent = column_of(text, line + first) - column_of(text, line + after);
        if (quotes > 0 && indent > 0) --indent;  // the blank after a quote marker is the marker's
        if (quotes == holders.quotes && (blank || !holders.item || column_of(text, line + first) >= *holders.item))
            return std::nullopt;
        return Outside{row.substr(0, after), indent, first};
    }

    // md4c reads the line right after a fenced block that its quote or list
    // item ends as if the block went on: a fence of the block's character
    // closes the block, another run of it is passed over, and an indented
    // line is no code. The site's reader ends the block with its container
    // and reads the line anew. The copy gets an empty comment between them
    // (after a blank line, indented code).
    void after_contained_fences(std::string_view text) {
        for (const Range& range : first_.ranges) {
            if (range.kind != MarkdownPartKind::FencedCode || continues_paragraph(text, range.begin)) continue;
            const std::string_view opening = body(text, range.begin, next_line(text, range.begin));
            const std::size_t fence = opening.find_first_of("`~");
            if (fence == kNone || opening.substr(0, fence).find_first_not_of(" \t>-+*.)0123456789") != kNone) continue;
            const char mark = opening[fence];
            const std::size_t run = std::min(opening.size(), opening.find_first_not_of(mark, fence)) - fence;
            const Holders holders = holders_of(text, range.begin + fence);
            if (holders.quotes == 0 && !holders.item) continue;
            for (std::size_t line = next_line(text, range.begin); line < text.size(); line = next_line(text, line)) {
                const auto out = outside(text, line, holders);
                if (!out) {
                    // Held by them: the block goes on, or ends at a closing fence.
                    const std::string_view row = body(text, line, next_line(text, line));
                    const std::size_t at = std::min(row.size(), row.find_first_not_of(" \t>"));
                    const std::size_t closing = std::min(row.size(), row.find_first_not_of(mark, at)) - at;
                    if (closing >= run && only_blanks(row.substr(at + closing))) break;
                    continue;
                }
                const std::string_view row = body(text, line, next_line(text, line));
                const bool led = out->first < row.size() && row[out->first] == mark && out->indent < 4;
                if (led || (out->indent >= 4 && out->first < row.size())) separate(line, *out, !led);
                break;
            }
        }
    }

    // Whether the text after the colons of a line opens one of the site's
    // containers: its first word, once trimmed, names one ("::: tip Ojo",
    // ":::details").
    static bool names_container(std::string_view params) {
        const std::size_t first = params.find_first_not_of(" \t\r\f\v");
        if (first == kNone) return false;
        params.remove_prefix(first);
        params = params.substr(0, std::min(params.find(' '), params.find_last_not_of(" \t\r\f\v") + 1));
        static constexpr std::array<std::string_view, 8> kNames = {"tip",     "info", "warning", "danger",
                                                                   "details", "raw",  "v-pre",   "code-group"};
        return std::find(kNames.begin(), kNames.end(), params) != kNames.end();
    }

    // Whether the line `i` may be a line of an HTML block opened above it
    // that md4c did not see (after reference definitions): a line since
    // the last blank one opens with "<". Such a block goes on to a blank
    // line, over a container's opening line.
    bool may_go_on_html_block(std::string_view text, std::size_t i) const {
        while (i-- > 0) {
            const std::string_view row = body(text, starts_[i], starts_[i + 1]);
            const std::size_t lead = row.find_first_not_of(" \t>");
            if (lead == kNone) return false;
            if (row[lead] == '<') return true;
        }
        return false;
    }

    // The site's reader reads a container's opening line ("::: tip") and
    // its closing line (":::", as many colons or more) as blocks of their
    // own: the opening line ends the paragraph, list or quote before it,
    // and the lines after either open blocks anew (a reference definition,
    // code indented by four columns). md4c reads them as lines of a
    // paragraph, or of the HTML block before them. The copy gets a blank
    // line before each such line and after it. A closing line ends the
    // outermost open container that it may close, and those inside it,
    // wherever it stands.
    void custom_containers(std::string_view text) {
        if (text.find(":::") == kNone) return;
        std::vector<std::size_t> open;  // the colons of each container open, outermost first
        for (std::size_t i = 0; i + 1 < starts_.size(); ++i) {
            const std::size_t line = starts_[i];
            const std::string_view row = body(text, line, starts_[i + 1]);
            const std::size_t lead = row.find_first_not_of(' ');
            if (lead == kNone || lead > 3 || row[lead] != ':') continue;
            const std::size_t colons = std::min(row.size(), row.find_first_not_of(':', lead)) - lead;
            if (colons < 3) continue;
            const std::string_view params = row.substr(lead + colons);
            bool marker = false;
            if (!open.empty() && params.find_first_not_of(" \t\r") == kNone) {
                const auto closed = std::find_if(open.begin(), open.end(), [&](std::size_t n) { return n <= colons; });
                if (closed != open.end()) {
                    open.erase(closed, open.end());
                    marker = true;
                }
            }
            if (!marker && names_container(params)) {
                if (in_code_or_html(line) || may_go_on_html_block(text, i)) continue;
                open.push_back(colons);
                marker = true;
            }
            if (!marker || in_code_or_html(line)) continue;
            edits_.push_back({line, line, "\n", 0, 0});
            if (starts_[i + 1] < text.size()) edits_.push_back({starts_[i + 1], starts_[i + 1], "\n", 0, 0});
        }
    }

    // An empty comment before the line at `line`, with the quote markers
    // and indentation that keep it where the line goes, and a blank line
    // after it when `blank`.
    void separate(std::size_t line, const Outside& out, bool blank) {
        std::string lines(out.quote);
        if (!out.quote.empty()) lines += ' ';
        lines.append(std::min<std::size_t>(out.indent, 3), ' ').append("<!---->\n");
        if (blank) lines.append(out.quote).append("\n");
        edits_.push_back({line, line, std::move(lines), 0, 0});
    }

    // A comment opening an HTML block in a list item ends, to the site's
    // reader, at a blank line indented less than the item's text before its
    // "-->"; md4c goes on. It gets "-->"
    // at the end of the line before that blank line.
    void comments_in_list_items(std::string_view text) {
        for (const auto& [html_first, html_end] : first_.html_blocks) {
            const std::size_t line = line_start(text, html_first);
            if (continues_paragraph(text, line)) continue;
            const std::size_t open = text.find("<!--", html_first);
            if (open == kNone || open >= next_line(text, line)) continue;
            const std::string_view lead = text.substr(line, open - line);
            std::size_t column = column_of(text, open);  // the item's text
            if (lead.find_first_not_of(" \t>") == kNone) {
                // No list marker before it: it may go on with an item above.
                const auto item = holders_of(text, open).item;
                if (!item) continue;
                column = *item;
            }
            const std::size_t close = text.find("-->", open + 2);
            for (std::size_t at = next_line(text, line); at < text.size() && at < close; at = next_line(text, at)) {
                const std::string_view row = body(text, at, next_line(text, at));
                std::size_t lead = 0;
                if (indentation(row, lead) >= column) continue;
                if (!only_blanks(row)) break;  // the item ends: md4c ends the block too
                std::size_t end = at - 1;
                if (end > 0 && text[end - 1] == '\r') --end;
                edits_.push_back({end, end, "-->", 0, 0});
                break;
            }
        }
    }

    // The site's reader takes a ">" indented four columns or more for a
    // quote marker when the line before goes on with a quote; md4c wants
    // three at most. The copy has that line without its indentation.
    void indented_quote_markers(std::string_view text) {
        bool in_quote = false;  // the line before goes on with a quote opened at the left margin
        for (std::size_t i = 0; i + 1 < starts_.size(); ++i) {
            const std::size_t line = starts_[i];
            const std::string_view row = body(text, line, starts_[i + 1]);
            std::size_t lead = 0;
            const std::size_t column = indentation(row, lead);
            const bool marker = lead < row.size() && row[lead] == '>';
            if (in_quote && marker && column >= 4) edits_.push_back({line, line + lead, "", 0, 0});
            in_quote = marker && (column < 4 || in_quote);
        }
    }

    // md4c takes "<", any ASCII character, a scheme's characters, ":" and
    // no blank up to ">" for an autolink ("<)p:`>"); the site's reader wants
    // a letter first, and reads "<" before anything but a letter, "/", "!"
    // and "?" as text. The copy has an "x" for such a "<".
    void lax_autolinks(std::string_view text) {
        for (std::size_t at = text.find('<'); at != kNone && at + 1 < text.size(); at = text.find('<', at + 1)) {
            const auto c = static_cast<unsigned char>(text[at + 1]);
            if (c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '/' || c == '!' || c == '?')
                continue;
            std::size_t colon = at + 2;
            while (colon < text.size() && colon - at <= 32 &&
                   ((text[colon] >= 'a' && text[colon] <= 'z') || (text[colon] >= 'A' && text[colon] <= 'Z') ||
                    (text[colon] >= '0' && text[colon] <= '9') || text[colon] == '+' || text[colon] == '-' ||
                    text[colon] == '.'))
                ++colon;
            if (colon >= text.size() || colon - at < 3 || colon - at > 32 || text[colon] != ':') continue;
            const std::size_t close = text.find_first_of("<> \t\r\n", colon);
            if (close != kNone && text[close] == '>') edits_.push_back({at, at + 1, "x", 0, 0});
        }
    }

    // A declaration ("<!doctype html>"): the site's reader takes "<!", a
    // letter and anything up to ">" within the paragraph; md4c wants a
    // blank after the name, which the copy gets.
    void declarations(std::string_view text) {
        for (std::size_t at = text.find("<!"); at != kNone; at = text.find("<!", at + 2)) {
            std::size_t name = at + 2;
            while (name < text.size() &&
                   ((text[name] >= 'a' && text[name] <= 'z') || (text[name] >= 'A' && text[name] <= 'Z')))
                ++name;
            if (name == at + 2 || name >= text.size() || text[name] == ' ' || text[name] == '\t' ||
                text[name] == '\n' || text[name] == '\r')
                continue;
            const std::size_t close = text.find('>', name);
            if (close == kNone) continue;
            const std::string_view between = text.substr(at, close - at);
            bool blank_line = false;
            for (std::size_t nl = between.find('\n'); nl != kNone && !blank_line; nl = between.find('\n', nl + 1)) {
                const std::size_t end = between.find('\n', nl + 1);
                if (end == kNone) break;
                blank_line = only_blanks(body(between, nl + 1, end));
            }
            if (!blank_line) edits_.push_back({name, name, " ", 0, 0});
        }
    }

    // The column of a list item's text that the line at `line`, indented
    // past the margin, goes on with: that of the nearest list item above it
    // (over blank and lazy lines) whose text starts at or before the line's
    // own; none when a line at the margin after a blank line comes first.
    std::optional<std::size_t> enclosing_item_column(std::string_view text, std::size_t line) const {
        const std::string_view first = body(text, line, next_line(text, line));
        const std::size_t own_at = first.find_first_not_of(" \t>");
        if (own_at == kNone) return std::nullopt;
        const std::size_t own = column_of(text, line + own_at);
        bool blank_seen = false;
        for (std::size_t at = line, seen = 0; at > 0 && seen < 200; ++seen) {
            at = line_start(text, at - 1);
            const std::string_view row = body(text, at, next_line(text, at));
            const std::size_t lead = row.find_first_not_of(" \t>");
            if (lead == kNone) {
                blank_seen = true;
                continue;
            }
            const auto marker = list_marker(row);
            if (marker && in_block_from_above(at)) continue;  // no list item there
            if (marker) {
                const std::size_t end = marker->second;
                const std::size_t content = row.find_first_not_of(" \t", end);
                // An empty item with a blank line after it ends there: a
                // list item begins with one blank line at most.
                const std::size_t after = next_line(text, at);
                if (content == kNone && after < line &&
                    body(text, after, next_line(text, after)).find_first_not_of(" \t>") == kNone)
                    continue;
                std::size_t column = column_of(text, at + end) + 1;  // an empty item, or code after it
                if (content != kNone && column_of(text, at + content) - column_of(text, at + end) <= 4)
                    column = column_of(text, at + content);
                if (column <= own) return column;
                continue;
            }
            if (blank_seen && column_of(text, at + lead) - column_of(text, at + content_start(row)) == 0)
                return std::nullopt;
        }
        return std::nullopt;
    }

    // The list marker opening a row after its quote markers and
    // indentation: its first byte and the byte after it, or none.
    static std::optional<std::pair<std::size_t, std::size_t>> list_marker(std::string_view row) {
        const std::size_t lead = row.find_first_not_of(" \t>");
        if (lead == kNone) return std::nullopt;
        const std::size_t end = list_marker_end(row, lead);
        if (end != kNone && (end == row.size() || row[end] == ' ' || row[end] == '\t'))
            return std::make_pair(lead, end);
        return std::nullopt;
    }

    // The column of the text of the list item whose paragraph a line
    // holds: that of its own list marker, or of the one above it that
    // opens the paragraph (over lazy lines).
    std::optional<std::size_t> item_text_column(std::string_view text, std::size_t line) const {
        std::string_view row = body(text, line, next_line(text, line));
        auto marker = list_marker(row);
        for (std::size_t seen = 0; !marker && line > 0 && seen < 200; ++seen) {
            if (ends_table(row.substr(content_start(row)))) return std::nullopt;
            line = line_start(text, line - 1);
            row = body(text, line, next_line(text, line));
            if (only_blanks(row)) return enclosing_item_column(text, next_line(text, line));
            marker = list_marker(row);
        }
        if (!marker) return std::nullopt;
        const std::size_t content = row.find_first_not_of(" \t", marker->second);
        if (content == kNone) return std::nullopt;  // an empty item holds no text yet
        if (column_of(text, line + content) - column_of(text, line + marker->second) <= 4)
            return column_of(text, line + content);
        return column_of(text, line + marker->second) + 1;
    }

    // Whether the row at `line` opens with a list marker of the kind of a
    // list that goes on over the lines above it at its column.
    static bool continues_list(std::string_view text, std::size_t line) {
        const std::string_view row = body(text, line, next_line(text, line));
        const auto marker = list_marker(row);
        if (!marker || row.substr(0, marker->first).find('>') != kNone) return false;
        const char kind = row[marker->second - 1];
        const std::size_t column = column_of(text, line + marker->first);
        for (std::size_t at = line, seen = 0; at > 0 && seen < 200; ++seen) {
            at = line_start(text, at - 1);
            const std::string_view above = body(text, at, next_line(text, at));
            if (only_blanks(above)) continue;
            const std::size_t lead = above.find_first_not_of(" \t");
            if (above[lead] == '>') return false;
            const auto other = list_marker(above);
            if (other && column_of(text, at + lead) <= column) return above[other->second - 1] == kind;
            if (column_of(text, at + lead) == 0 && !other) return false;
        }
        return false;
    }

    // Whether `lead` is a list marker and the blanks after it.
    static bool is_list_marker(std::string_view lead) {
        const std::size_t marker = list_marker_end(lead, 0);
        return marker != kNone && marker < lead.size() && only_blanks(lead.substr(marker));
    }

    // The column of the byte at `at` in its line, a tab reaching the next
    // multiple of four.
    static std::size_t column_of(std::string_view text, std::size_t at) {
        std::size_t column = 0;
        for (std::size_t i = line_start(text, at); i < at; ++i)
            column = text[i] == '\t' ? column + 4 - column % 4 : column + 1;
        return column;
    }

    // Where the text of a line starts once its blanks and quote markers are passed.
    static std::size_t text_start(std::string_view text, std::size_t line) {
        std::size_t at = line;
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '>')) ++at;
        return at;
    }

    // Whether a line holds an empty list item that cannot interrupt a paragraph.
    static bool empty_item(std::string_view text, std::size_t line) {
        const std::string_view rest = body(text, text_start(text, line), next_line(text, line));
        const std::size_t marker = rest.starts_with("1.") || rest.starts_with("1)") ? 2 : 1;
        return !rest.empty() && (rest[0] == '*' || rest[0] == '+' || marker == 2) && only_blanks(rest.substr(marker));
    }

    // The column of the text of the paragraph that the line at `line` may
    // go on with, or none when the line before holds none. `lazy`, when
    // given, tells whether the line has fewer quote markers than the
    // quote holding the paragraph.
    std::optional<std::size_t> paragraph_column(std::string_view text, std::size_t line, bool* lazy = nullptr) const {
        if (lazy) *lazy = false;
        if (line == 0) return std::nullopt;
        std::size_t previous = line_start(text, line - 1);
        if (only_blanks(body(text, previous, line))) return std::nullopt;
        // Empty list items go on with the paragraph above them.
        while (previous > 0 && empty_item(text, previous) &&
               !only_blanks(body(text, line_start(text, previous - 1), previous)))
            previous = line_start(text, previous - 1);
        for (const auto& [first, end] : first_.paragraphs) {
            if (first == kNone || first >= line || end <= previous) continue;
            // The paragraph's own column: that of its text after a list
            // marker, else that of the quote holding it (none for a
            // lazy line, which has fewer quote markers).
            const std::size_t start = line_start(text, first);
            const std::string_view row = body(text, start, next_line(text, start));
            const std::size_t marker = std::min(row.size(), row.find_first_not_of(" \t>"));
            const std::size_t blank = std::min(row.size(), row.find_first_of(" \t", marker));
            const std::size_t content = std::min(row.size(), row.find_first_not_of(" \t", blank));
            if (is_list_marker(row.substr(marker, content - marker))) return column_of(text, start + content);
            const std::string_view lead = row.substr(0, marker);
            const std::size_t quotes = std::count(lead.begin(), lead.end(), '>');
            const std::string_view own = text.substr(line, text_start(text, line) - line);
            // A line opening a quote of its own is no continuation.
            const std::size_t own_mark = own.find_first_not_of(" \t");
            if (own_mark != kNone && column_of(text, line + own_mark) < 4 &&
                static_cast<std::size_t>(std::count(own.begin(), own.end(), '>')) > quotes)
                return std::nullopt;
            // A paragraph indented past the margin may go on with a list item.
            if (quotes == 0 && marker > 0) {
                if (const auto item = enclosing_item_column(text, start)) return *item;
            }
            if (quotes == 0 || static_cast<std::size_t>(std::count(own.begin(), own.end(), '>')) < quotes) {
                if (lazy) *lazy = quotes > 0;
                return std::size_t{0};
            }
            return column_of(text, start + content_start(lead));
        }
        return std::nullopt;
    }

    // The fences and HTML blocks md4c opens that go on with a paragraph to
    // the site's reader, indented four columns or more past its text: the
    // first byte of their text, in order.
    void find_continued_openings(std::string_view text) {
        std::vector<std::size_t> openings;
        for (const Range& range : first_.ranges) {
            if (range.kind == MarkdownPartKind::FencedCode) openings.push_back(range.begin);
        }
        for (const auto& html : first_.html_blocks) openings.push_back(line_start(text, html.first));
        for (const std::size_t line : openings) {
            const std::size_t at = text_start(text, line);
            if (at >= text.size() || column_of(text, at) < 4) continue;
            const auto column = paragraph_column(text, line);
            if (column && column_of(text, at) >= *column + 4) continued_.emplace_back(at, *column);
        }
    }

    // Whether the line at `at` lies in a comment's block that opens on a
    // line after `opening` (a block that goes on with a paragraph, which
    // md4c read as holding it).
    static bool in_comment_after(std::string_view text, std::size_t opening, std::size_t at) {
        for (std::size_t line = next_line(text, opening); line < at; line = next_line(text, line)) {
            const std::size_t first = text_start(text, line);
            if (text.substr(line, first - line).find('>') != kNone || column_of(text, first) >= 4 ||
                !holds_at(text, first, "<!--"))
                continue;
            const std::size_t close = text.find("-->", first + 2);
            return close == kNone || close >= at;
        }
        return false;
    }

    // Whether the block opening on the line at `line` goes on with a paragraph.
    bool continues_paragraph(std::string_view text, std::size_t line) const {
        const std::size_t at = text_start(text, line);
        return std::any_of(continued_.begin(), continued_.end(), [&](const auto& c) { return c.first == at; });
    }

    // Lines that go on with a paragraph to the site's reader and open a
    // block to md4c: a fence or an HTML block indented four columns or
    // more past the paragraph's text (and the lines of the paragraph after
    // them that do the same), and an empty list item ("*", "+", "1.",
    // "1)"), which cannot interrupt a paragraph. A letter before it keeps
    // md4c in the paragraph; its inline reading is the same.
    void paragraph_continuations(std::string_view text) {
        for (const auto& continued : continued_) {
            const std::size_t opening = continued.first;
            const std::size_t column = continued.second;
            edits_.push_back({opening, opening, "x", 0, 0});
            // What md4c read as the block's, to the end of its HTML block.
            const auto html = std::find_if(first_.html_blocks.begin(), first_.html_blocks.end(),
                                           [&](const auto& block) { return block.first == opening; });
            const std::size_t block_end = html == first_.html_blocks.end() ? 0 : html->second;
            bool in_paragraph = true;
            for (std::size_t line = next_line(text, opening); line < text.size(); line = next_line(text, line)) {
                const std::size_t at = text_start(text, line);
                const std::string_view rest = body(text, at, next_line(text, line));
                if (continues_paragraph(text, line)) break;
                if (!in_paragraph || only_blanks(rest) || column_of(text, at) < column + 4) {
                    if (in_paragraph && !only_blanks(rest) && !ends_table(body(text, line, next_line(text, line))))
                        continue;
                    in_paragraph = false;
                    // A comment's block md4c did not see, within what it read as one block.
                    if (rest.starts_with("<!--") && column_of(text, at) < 4 &&
                        text.substr(line, at - line).find('>') == kNone) {
                        after_html_block(text, at, text.size());
                        break;
                    }
                    if (line >= block_end) break;
                    continue;
                }
                if (rest.starts_with("```") || rest.starts_with("~~~") || rest.starts_with('<'))
                    edits_.push_back({at, at, "x", 0, 0});
            }
        }
        for (std::size_t i = 0; i + 1 < starts_.size(); ++i) {
            const std::size_t line = starts_[i];
            const std::size_t at = text_start(text, line);
            if (at >= text.size() || (text[at] != '*' && text[at] != '+' && text[at] != '1')) continue;
            const std::string_view rest = body(text, at, starts_[i + 1]);
            const std::size_t marker = rest.starts_with("1.") || rest.starts_with("1)") ? 2 : 1;
            if (rest.empty() || !(rest[0] == '*' || rest[0] == '+' || marker == 2) ||
                !only_blanks(rest.substr(marker)) || in_code_or_html(line))
                continue;
            // A lazy line of a quote's paragraph: the site's reader ends
            // the quote at a list item, md4c too.
            bool lazy = false;
            const auto column = paragraph_column(text, line, &lazy);
            // Less indented, it belongs to the list holding the paragraph.
            if (!column || lazy || column_of(text, at) < *column || column_of(text, at) >= *column + 4) continue;
            edits_.push_back({at, at, "x", 0, 0});
            // With blanks after its marker md4c read it as an item, and the
            // lines after it as the item's: the fences and HTML blocks among
            // them indented four columns past the paragraph go on with it.
            if (rest.size() == marker) continue;
            for (std::size_t after = starts_[i + 1]; after < text.size(); after = next_line(text, after)) {
                const std::size_t first = text_start(text, after);
                const std::string_view own = body(text, first, next_line(text, after));
                if (only_blanks(own) || continues_paragraph(text, after)) break;
                if (column_of(text, first) < *column + 4) {
                    if (ends_table(body(text, after, next_line(text, after)))) break;
                    continue;
                }
                if (own.starts_with("```") || own.starts_with("~~~") || own.starts_with('<'))
                    edits_.push_back({first, first, "x", 0, 0});
            }
        }
    }

    // md4c reads a line indented as code after an empty list item ("*")
    // and a blank line as a paragraph: it ends the item there, as a list
    // item begins with one blank line at most, but reads the line as
    // indented from the item's text. The site's reader reads it as code
    // when it is indented four columns past the text of the item's
    // containers, and so does md4c once an HTML block stands between them:
    // the copy gets an empty comment there, at the item's text (md4c ends
    // the item at it, and at it only) with a blank line after it.
    void empty_items_before_code(std::string_view text) {
        for (std::size_t i = 0; i + 1 < starts_.size(); ++i) {
            const std::size_t line = starts_[i];
            const std::string_view row = body(text, line, starts_[i + 1]);
            // An empty item's line ends with its marker.
            const std::size_t last = row.find_last_not_of(" \t");
            if (last == kNone ||
                (row[last] != '-' && row[last] != '*' && row[last] != '+' && row[last] != '.' && row[last] != ')'))
                continue;
            const auto marker = list_marker(row);
            if (!marker || row.find_first_not_of(" \t", marker->second) != kNone || in_code_or_html(line)) continue;
            // One that goes on with a paragraph is no item.
            const std::size_t column_of_marker = column_of(text, line + marker->first);
            bool lazy = false;
            if (const auto column = paragraph_column(text, line, &lazy);
                column && !lazy && column_of_marker >= *column && column_of_marker < *column + 4)
                continue;
            const Holders holders = holders_of(text, line + marker->first);
            // A blank line within its quotes.
            auto blank = [&](std::size_t at) {
                const std::string_view rest = body(text, at, next_line(text, at));
                return rest.find_first_not_of(" \t>") == kNone &&
                       static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '>')) <= holders.quotes;
            };
            std::size_t next = starts_[i + 1];
            if (next >= text.size() || !blank(next)) continue;
            while (next < text.size() && blank(next)) next = next_line(text, next);
            if (next >= text.size()) continue;
            if (outside(text, next, holders)) continue;  // its containers end before the line
            const std::string_view code = body(text, next, next_line(text, next));
            std::size_t quotes = 0;
            std::size_t after = 0;  // after the last quote marker of its containers
            for (std::size_t k = 0;
                 k < code.size() && quotes < holders.quotes && (code[k] == ' ' || code[k] == '\t' || code[k] == '>');
                 ++k) {
                if (code[k] == '>') {
                    ++quotes;
                    after = k + 1;
                }
            }
            const std::size_t first = std::min(code.size(), code.find_first_not_of(" \t", after));
            const std::size_t own = column_of(text, next + after) + (quotes > 0 ? 1 : 0);
            const std::size_t base = holders.item ? std::max(*holders.item, own) : own;
            const std::size_t item = column_of(text, line + marker->second) + 1;
            const std::size_t column = column_of(text, next + first);
            if (first >= code.size() || column < base + 4 || column < item) continue;
            std::string lines(code.substr(0, after));
            if (quotes > 0) lines += ' ';
            lines.append(item - std::min(item, own), ' ').append("<!---->\n");
            lines.append(code.substr(0, after)).append("\n");
            edits_.push_back({next, next, std::move(lines), 0, 0});
        }
    }

    // A line indented four columns or more past a list item's containers,
    // but less than its text, that would open a block (a fence, a quote, a
    // thematic break, a heading, an HTML block; not a list item) ends the
    // item's paragraph to the site's reader, and the list with it: it is
    // indented code there. md4c reads it as the paragraph's lazy text or
    // as the block; it reads the code once an HTML block ends the list.
    void outdented_openings(std::string_view text) {
        for (std::size_t i = 1; i + 1 < starts_.size(); ++i) {
            const std::size_t line = starts_[i];
            const std::string_view row = body(text, line, starts_[i + 1]);
            std::size_t at = 0;
            const std::size_t own = indentation(row, at);
            if (own < 4 || at >= row.size() || list_marker(row.substr(at)) || !ends_table(row.substr(at))) continue;
            const auto column = paragraph_column(text, line);
            if (!column || own >= *column || in_code_or_html(starts_[i - 1])) continue;
            // The list item whose text the paragraph is.
            for (std::size_t above = line, seen = 0; above > 0 && seen < 200; ++seen) {
                above = line_start(text, above - 1);
                const std::string_view item = body(text, above, next_line(text, above));
                const auto marker = list_marker(item);
                if (!marker || in_block_from_above(above)) continue;
                if (item.substr(0, marker->first).find('>') != kNone) break;
                const std::size_t content = item.find_first_not_of(" \t", marker->second);
                std::size_t text_column = column_of(text, above + marker->second) + 1;
                if (content != kNone && column_of(text, above + content) - column_of(text, above + marker->second) <= 4)
                    text_column = column_of(text, above + content);
                if (text_column != *column) continue;
                const Holders holders = holders_of(text, above + marker->first);
                const std::size_t outer = holders.item.value_or(0);
                if (holders.quotes == 0 && own >= outer + 4)
                    edits_.push_back({line, line, std::string(outer, ' ') + "<!---->\n\n", 0, 0});
                break;
            }
        }
    }

    const Md4cReader& first_;
    std::vector<std::size_t> starts_;  // where each line starts, and the end of the text
    // The openings of find_continued_openings, with the paragraph's column.
    std::vector<std::pair<std::size_t, std::size_t>> continued_;
    std::vector<Edit> edits_;
    std::string copy_;
    std::vector<std::pair<std::size_t, std::size_t>> tables_;  // the site's tables: header line, end of rows
};

bool is_html_block_name(std::string_view lower_name) {
    static constexpr std::string_view kNames[] = {
        "address",  "article",    "aside",  "base",    "basefont", "blockquote", "body",     "caption",  "center",
        "col",      "colgroup",   "dd",     "details", "dialog",   "dir",        "div",      "dl",       "dt",
        "fieldset", "figcaption", "figure", "footer",  "form",     "frame",      "frameset", "h1",       "h2",
        "h3",       "h4",         "h5",     "h6",      "head",     "header",     "hr",       "html",     "iframe",
        "legend",   "li",         "link",   "main",    "menu",     "menuitem",   "nav",      "noframes", "ol",
        "optgroup", "option",     "p",      "param",   "search",   "section",    "summary",  "table",    "tbody",
        "td",       "tfoot",      "th",     "thead",   "title",    "tr",         "track",    "ul"};
    return std::find(std::begin(kNames), std::end(kNames), lower_name) != std::end(kNames);
}

std::optional<std::string> lone_crs_as_line_feeds(std::string_view text) {
    std::optional<std::string> fed;
    for (std::size_t cr = text.find('\r'); cr != kNone; cr = text.find('\r', cr + 1)) {
        if (cr + 1 < text.size() && text[cr + 1] == '\n') continue;
        if (!fed) fed = std::string(text);
        (*fed)[cr] = '\n';
    }
    return fed;
}

MarkdownReading read_markdown(std::string_view original) {
    // A lone "\r" ends a line for the site's reader as for CommonMark, while
    // the readers below look for "\n" alone: they read a copy (same length,
    // same offsets) where each lone "\r" is "\n", and the parts are views of
    // the text as given.
    std::string lines;
    std::string_view text = original;
    if (auto fed = lone_crs_as_line_feeds(original)) {
        lines = *std::move(fed);
        text = lines;
    }
    std::optional<Md4cReader> first_read;
    first_read.emplace(text);
    first_read->run();
    // A tag the site reads as text is text from the first reading on: md4c
    // may have cut a paragraph at it, or opened a block there that runs to
    // the end ("<prex", whose "<pre" md4c takes for an HTML block's), and
    // every layer below reads md4c's blocks.
    for (int round = 0; round < 4 && !first_read->text_tags.empty(); ++round) {
        if (lines.empty()) lines = std::string(original);
        for (const std::size_t at : first_read->text_tags) lines[at] = '=';
        text = lines;
        first_read.emplace(text);
        first_read->run();
    }
    Md4cReader& first = *first_read;
    const TableLayer tables(text, first);
    // Backtick runs md4c takes for code where the site's reader does not are
    // hidden from it in a copy of the text (same length, same offsets), and
    // the copy is read again.
    std::string copy = tables.changed() ? tables.copy() : std::string();
    const std::string_view given = tables.changed() ? std::string_view(tables.copy()) : text;
    std::optional<Md4cReader> read;
    std::vector<std::size_t> literal;
    const auto site_tables = tables.tables_in_copy();
    if (!tables.changed()) read.emplace(std::move(first));  // read already
    // Hiding a tag's "<" may join paragraphs md4c had cut at it ("[`" then
    // "<prex`": md4c opens an HTML block at any "<pre…"): the runs the
    // site's reader leaves as text are judged anew, in the text before any
    // run was hidden, on the paragraphs read then.
    bool tags_hidden = true;
    for (int pass = 0;; ++pass) {
        if (pass > 0 || !read) {
            read.emplace(copy.empty() ? given : std::string_view(copy));
            read->run();
        }
        if (pass == 8) break;
        if (tags_hidden) literal = site_literal_runs(given, *read);
        tags_hidden = !read->text_tags.empty();
        auto misread = misread_code_spans(copy.empty() ? given : std::string_view(copy), *read, literal, site_tables);
        // Runs md4c read from inside a comment go first: until they are
        // hidden, the runs after them pair otherwise, and what is judged of
        // those (a link's target) may not hold.
        if (!read->runs_in_comments.empty()) {
            std::erase_if(misread, [&](const auto& found) {
                return std::find(read->runs_in_comments.begin(), read->runs_in_comments.end(), found.first) ==
                       read->runs_in_comments.end();
            });
        }
        // Definitions the site's reader ends before a line of code: their
        // last line is blank to md4c, which then reads that line as code.
        const auto definitions_end = lines_after_definitions(copy.empty() ? given : std::string_view(copy), *read);
        if (misread.empty() && read->text_tags.empty() && definitions_end.empty()) break;
        if (copy.empty()) copy = std::string(given);
        for (const auto& [from, to, rule] : definitions_end) {
            copy.replace(from, to - from, to - from, ' ');
            if (rule) copy.replace(from, 3, "***");
        }
        // A tag the site reads as text is text to md4c too once its "<" is
        // hidden: what follows it reads as the site reads it.
        for (const std::size_t at : read->text_tags) copy[at] = '=';
        for (const auto& [at, run] : misread) {
            copy.replace(at, run, run, 'x');
            // A run in the info string of a line opening with three
            // backticks or more keeps that line from opening a fence; hidden,
            // it would let it open one: the line's own run, text to the site
            // too, is hidden with it.
            std::size_t open = line_start(copy, at);
            while (open < at && (copy[open] == ' ' || copy[open] == '\t' || copy[open] == '>')) ++open;
            std::size_t open_end = open;
            while (open_end < at && copy[open_end] == '`') ++open_end;
            if (open_end - open >= 3 && std::binary_search(literal.begin(), literal.end(), open))
                copy.replace(open, open_end - open, open_end - open, 'x');
        }
    }
    Md4cReader& reader = *read;
    std::vector<Range> ranges = std::move(reader.ranges);
    MarkdownReading reading;
    reading.blocks = std::move(reader.blocks);
    if (tables.changed()) {
        for (Range& range : ranges) {
            range.begin = tables.to_text(range.begin);
            range.end = tables.to_text(range.end);
            if (range.heading_line) {
                range.heading_line = std::make_pair(tables.to_text(range.heading_line->first),
                                                    tables.to_text(range.heading_line->second));
            }
        }
        for (MarkdownBlock& block : reading.blocks) {
            block.offset = tables.to_text(block.offset);
            block.end = tables.to_text(block.end);
        }
        for (auto& [first, end] : reader.raw_html) {
            first = tables.to_text(first);
            end = tables.to_text(end);
        }
    }
    reading.raw_html = std::move(reader.raw_html);
    reading.html_blocks = std::move(reader.html_blocks);
    if (tables.changed()) {
        for (auto& [first, end] : reading.html_blocks) {
            first = tables.to_text(first);
            end = tables.to_text(end);
        }
    }
    std::vector<MarkdownPart>& parts = reading.parts;
    // A line gives a prose part and its ending; a range cuts a line once more.
    parts.reserve(2 * tables.line_count() + 2 * ranges.size() + 1);
    std::size_t pos = 0;
    std::size_t next = 0;
    while (pos < text.size()) {
        if (next < ranges.size() && ranges[next].begin <= pos) {
            const Range& range = ranges[next++];
            if (range.end <= pos) continue;  // within a range already written
            parts.push_back(
                {range.kind, original.substr(pos, range.end - pos), range.container_prefix, range.heading_line});
            pos = range.end;
            continue;
        }
        std::size_t nl = text.find('\n', pos);
        std::size_t body_end = nl == kNone ? text.size() : (nl > pos && text[nl - 1] == '\r' ? nl - 1 : nl);
        const std::size_t stop = next < ranges.size() ? std::min(ranges[next].begin, body_end) : body_end;
        if (stop > pos) {
            parts.push_back({MarkdownPartKind::Prose, original.substr(pos, stop - pos), 0, std::nullopt});
            pos = stop;
        } else {
            const std::size_t line_end = nl == kNone ? text.size() : nl + 1;
            const std::size_t ending_end = next < ranges.size() ? std::min(ranges[next].begin, line_end) : line_end;
            parts.push_back({MarkdownPartKind::Other, original.substr(pos, ending_end - pos), 0, std::nullopt});
            pos = ending_end;
        }
    }
    return reading;
}

std::vector<MarkdownPart> markdown_parts(std::string_view text) { return read_markdown(text).parts; }

std::string open_fence_closer(std::string_view text) {
    if (text.find("```") == std::string_view::npos && text.find("~~~") == std::string_view::npos) return {};
    // The text read with a line of prose after it and a blank line: only a
    // fence that runs on to the end of the text takes that line.
    std::string probe(text);
    if (!probe.empty() && probe.back() != '\n') probe += '\n';
    probe += '\n';
    const std::size_t line = probe.size();
    probe += "x\n";
    std::size_t end = 0;
    for (const MarkdownPart& part : markdown_parts(probe)) {
        end += part.text.size();
        if (line >= end) continue;
        if (part.kind != MarkdownPartKind::FencedCode) return {};
        const std::string_view opening = part.text.substr(0, part.text.find('\n'));
        const std::size_t fence = std::min(opening.find_first_not_of(" \t"), opening.size());
        if (fence == opening.size() || (opening[fence] != '`' && opening[fence] != '~')) return {};
        const char c = opening[fence];
        return std::string(std::min(opening.find_first_not_of(c, fence), opening.size()) - fence, c);
    }
    return {};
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

std::string_view escaped_braces_at(std::string_view segment, std::size_t at) {
    std::size_t backslashes = 0;
    while (backslashes < at && segment[at - backslashes - 1] == '\\') ++backslashes;
    return backslashes % 2 == 1 ? "{&#123;" : "&#123;&#123;";
}

std::string escape_mustache_segment(std::string_view segment) {
    std::string out;
    out.reserve(segment.size());
    std::size_t pos = 0;
    while (true) {
        std::size_t at = segment.find("{{", pos);
        if (at == std::string_view::npos) break;
        out += segment.substr(pos, at - pos);
        out += escaped_braces_at(segment, at);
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

std::string markdown_literal_text(std::string_view text) {
    const auto is_word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    const auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char before = i > 0 ? text[i - 1] : '\0';
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        switch (c) {
            case '\\':
            case '`':
            case '*':
            case '~':
            case '[':
            case ']':
            case '$':
            case '|': out += '\\'; break;
            case '_':
                // Between two ASCII letters or digits ("mi_proyecto") it
                // neither opens nor closes emphasis.
                if (!is_word(before) || !is_word(next)) out += '\\';
                break;
            case '#':
                // The closing sequence of a heading ("a #"), and its start.
                if (before == '\0' || is_blank(before)) out += '\\';
                break;
            case '<': out += "&lt;"; continue;
            case '{': out += "&#123;"; continue;
            case '&': {
                // A character reference ("&copy;", "&#60;"), which the reader
                // would show as its character; "R&D" is none.
                std::size_t end = i + 1;
                if (end < text.size() && text[end] == '#') ++end;
                while (end < text.size() && is_word(text[end])) ++end;
                if (end > i + 1 && end < text.size() && text[end] == ';' && is_word(text[end - 1])) {
                    out += "&amp;";
                    continue;
                }
                break;
            }
            case ':':
            case ';':
                // An emoji's name (":smile:") or shortcut (":)", ";)"); after
                // "]", what would make a reference definition of the escaped
                // brackets to a reader that takes no escapes. As a reference:
                // a rewrite that looks for shortcuts reads no sign in it.
                if ((next != '\0' && !is_blank(next)) || before == ']') {
                    out += c == ':' ? "&#58;" : "&#59;";
                    continue;
                }
                break;
            case '@':
                // A mail link ("a@b.co").
                if (next != '\0' && !is_blank(next)) out += '\\';
                break;
            case '(':
                // The same for a link's target.
                if (before == ']') out += '\\';
                break;
            case '/':
                // A link with no scheme ("//localhost:5173").
                if (next == '/') out += '\\';
                break;
            case ')':
                // The shortcuts "8-)", "x-)".
                if (before == '-') out += '\\';
                break;
            default: break;
        }
        out += c;
    }
    return out;
}

std::string escape_mustache(std::string_view text) {
    if (text.find("{{") == kNone) return std::string(text);  // nothing to escape: the text is not read
    return rewrite_prose(text, escape_mustache_segment);
}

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
    if (text.find("{{") == kNone) return std::string(text);  // nothing to mark: the text is not read
    return mark_code_braces(text, markdown_parts(text));
}

std::string mark_code_braces(std::string_view text, const std::vector<MarkdownPart>& parts) {
    if (text.find("{{") == kNone) return std::string(text);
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

namespace {

// Reads where a text's normal text stands: the marks md4c takes for
// emphasis stand in none of it.
class NormalTextReader {
public:
    explicit NormalTextReader(std::string_view text) : text_(text) {}

    std::vector<std::pair<std::size_t, std::size_t>> run() {
        parse_padded(text_, MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH,
                     {&ignore_block, &ignore_block, &ignore_span, &ignore_span, &on_text}, this, parsed_);
        return std::move(ranges_);
    }

private:
    static int ignore_block(MD_BLOCKTYPE, void*, void*) { return 0; }
    static int ignore_span(MD_SPANTYPE, void*, void*) { return 0; }
    static int on_text(MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* self) {
        auto& r = *static_cast<NormalTextReader*>(self);
        if (type != MD_TEXT_NORMAL || text < r.parsed_ || text + size > r.parsed_ + r.text_.size()) return 0;
        const auto at = static_cast<std::size_t>(text - r.parsed_);
        r.ranges_.emplace_back(at, at + size);
        return 0;
    }

    std::string_view text_;
    const char* parsed_ = nullptr;
    std::vector<std::pair<std::size_t, std::size_t>> ranges_;
};

}  // namespace

std::vector<std::size_t> unpaired_emphasis_marks(std::string_view text) {
    std::vector<std::size_t> out;
    if (text.find_first_of("*_") == kNone) return out;
    // Read as the text of a paragraph (the line alone may open another
    // block): the start of a line and a space read alike for emphasis.
    constexpr std::string_view kLead = "x ";
    std::string line(kLead);
    line.append(text);
    const auto ranges = NormalTextReader(line).run();
    for (std::size_t at = text.find_first_of("*_"); at != kNone; at = text.find_first_of("*_", at + 1)) {
        if (escaped_at(text, at)) continue;
        const std::size_t in_line = at + kLead.size();
        if (std::any_of(ranges.begin(), ranges.end(),
                        [&](const auto& range) { return range.first <= in_line && in_line < range.second; }))
            out.push_back(at);
    }
    return out;
}

namespace {

// Reads the soft line breaks of a text that stand between two elements of
// its HTML: after a closing (or opening) tag, a comment, code, emphasis, a
// link or an image, and before another.
class ElementBreakReader {
public:
    explicit ElementBreakReader(std::string_view text) : text_(text) {}

    std::vector<std::pair<std::size_t, std::size_t>> run() {
        parse_padded(text_, MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH,
                     {&on_block, &on_block, &enter_span, &leave_span, &on_text}, this, parsed_);
        return std::move(breaks_);
    }

private:
    static int on_block(MD_BLOCKTYPE, void*, void* self) {
        auto& r = *static_cast<ElementBreakReader*>(self);
        r.after_element_ = false;
        r.state_ = State::None;
        return 0;
    }

    static int enter_span(MD_SPANTYPE type, void*, void* self) {
        auto& r = *static_cast<ElementBreakReader*>(self);
        if (r.image_depth_ > 0) {
            r.image_depth_ += type == MD_SPAN_IMG ? 1 : 0;
            return 0;
        }
        r.element();
        if (type == MD_SPAN_IMG) ++r.image_depth_;
        return 0;
    }

    static int leave_span(MD_SPANTYPE type, void*, void* self) {
        auto& r = *static_cast<ElementBreakReader*>(self);
        if (type == MD_SPAN_IMG) --r.image_depth_;
        if (r.image_depth_ > 0) return 0;
        r.element();
        r.after_code_ = type == MD_SPAN_CODE;
        return 0;
    }

    static int on_text(MD_TEXTTYPE type, const MD_CHAR* piece, MD_SIZE size, void* self) {
        auto& r = *static_cast<ElementBreakReader*>(self);
        std::optional<std::size_t> at;
        if (piece >= r.parsed_ && piece + size <= r.parsed_ + r.text_.size())
            at = static_cast<std::size_t>(piece - r.parsed_);
        const std::string_view text(piece, size);
        if (r.state_ == State::Next && at) r.place_break(*at);
        if (r.image_depth_ > 0) {
            if (at) r.placed_end_ = *at + size;
            return 0;
        }
        if (type == MD_TEXT_SOFTBR) {
            r.state_ = r.after_element_ && r.state_ == State::None ? State::Break : State::None;
            r.after_element_ = false;
            return 0;
        }
        const bool tag = type == MD_TEXT_HTML && text.starts_with('<');
        if (r.state_ == State::Break) {
            r.state_ = State::None;
            if (tag && at) r.place_break(*at + 1);
        }
        // The attribute list the copy puts after code is no text of the page.
        r.after_element_ = (type == MD_TEXT_HTML && text.ends_with('>')) || (r.after_code_ && text == "{v-pre}");
        r.after_code_ = false;
        if (at) r.placed_end_ = *at + size;
        return 0;
    }

    void element() {
        if (state_ == State::Break) state_ = State::Next;
        after_element_ = true;
        after_code_ = false;
    }

    // The break before `next`, the byte after the first one placed after it: its line's
    // end without trailing blanks to the next line's text after its
    // containers' markers and indentation.
    void place_break(std::size_t next) {
        state_ = State::None;
        const std::size_t nl = text_.substr(0, next).rfind('\n');
        if (nl == kNone || nl < placed_end_) return;
        std::size_t from = nl;
        while (from > placed_end_ && (text_[from - 1] == ' ' || text_[from - 1] == '\t' || text_[from - 1] == '\r'))
            --from;
        std::size_t to = nl + 1;
        while (to < next && (text_[to] == ' ' || text_[to] == '\t' || text_[to] == '>')) ++to;
        if (from == 0 || to >= next || std::string_view("*_])>`~[}").find(text_[from - 1]) == kNone ||
            std::string_view("*_[!<`~]").find(text_[to]) == kNone)
            return;
        // A delimiter row after the next line makes that line a table's header.
        const std::size_t after = next_line(text_, to);
        const std::string_view row = text_.substr(after, next_line(text_, after) - after);
        if (row.find('-') != kNone && row.find_first_not_of("|:- \t\r\n>") == kNone) return;
        breaks_.emplace_back(from, to);
    }

    enum class State { None, Break, Next };
    std::string_view text_;
    const char* parsed_ = nullptr;
    std::vector<std::pair<std::size_t, std::size_t>> breaks_;
    std::size_t placed_end_ = 0;  // the end of the last byte of text placed in the text
    std::size_t image_depth_ = 0;
    bool after_element_ = false;
    bool after_code_ = false;
    State state_ = State::None;  // a soft break after an element, then an element after it
};

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> element_line_breaks(std::string_view text) {
    return ElementBreakReader(text).run();
}

}  // namespace zorv::util
