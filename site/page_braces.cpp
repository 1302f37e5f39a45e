// The site's own syntax kept off the prose of a page: attribute lists,
// alert titles and fence info strings, emoji shortcuts.
#include "site/page_rewrite.hpp"

#include <cctype>

#include "site/page_rewrite_steps.hpp"

namespace zorv::site {

// The length of the white space JavaScript's "\s" matches at `at` (UTF-8),
// or 0.
std::size_t js_space_length(std::string_view s, std::size_t at) {
    if (at >= s.size()) return 0;
    const auto c = static_cast<unsigned char>(s[at]);
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    static constexpr std::string_view kSpaces[] = {
        "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9",
        "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80", "\xEF\xBB\xBF",
    };
    const std::string_view rest = s.substr(at);
    for (std::string_view space : kSpaces) {
        if (rest.starts_with(space)) return space.size();
    }
    // U+2000 to U+200A.
    if (rest.size() >= 3 && rest[0] == '\xE2' && rest[1] == '\x80' && static_cast<unsigned char>(rest[2]) >= 0x80 &&
        static_cast<unsigned char>(rest[2]) <= 0x8A)
        return 3;
    return 0;
}

// The opening line's info string of a fenced block (`part`, its whole lines):
// its offsets in the part, after the fence run.
std::pair<std::size_t, std::size_t> fence_info(std::string_view part) {
    const std::size_t line_end = part.find_first_of("\r\n");
    const std::string_view line = part.substr(0, line_end == std::string_view::npos ? part.size() : line_end);
    std::size_t at = line.find_first_of("`~");
    if (at == std::string_view::npos) return {0, 0};
    const char fence = line[at];
    while (at < line.size() && line[at] == fence) ++at;
    return {at, line.size()};
}

namespace {

// Where the ")" closing a link's target that opens with the "(" at `open`
// stands (parentheses paired, a backslash escaping the byte after it), or
// `end` (or past it) when none closes it before `end`.
std::size_t target_close(std::string_view text, std::size_t open, std::size_t end) {
    std::size_t close = open;
    for (int depth = 0; close < end; ++close) {
        if (text[close] == '\\') {
            ++close;
        } else if (text[close] == '(') {
            ++depth;
        } else if (text[close] == ')' && --depth == 0) {
            break;
        }
    }
    return close;
}

}  // namespace

std::string without_vue_language(std::string_view info) {
    const std::size_t first = info.find_first_not_of(" \t");
    if (first == std::string_view::npos || info.find("vue", first) == std::string_view::npos) return std::string(info);
    const std::size_t end = std::min(info.find_first_of(" \t", first), info.size());
    // The language as the site's reader reads it: a backslash before ASCII
    // punctuation escapes it. ("&" is written as a reference afterwards, so
    // no reference in it reads as a letter.)
    std::string language;
    for (std::size_t i = first; i < end; ++i) {
        if (info[i] == '\\' && i + 1 < end && std::ispunct(static_cast<unsigned char>(info[i + 1]))) ++i;
        language += info[i];
    }
    for (std::size_t at = language.find("-vue"); at != std::string::npos; at = language.find("-vue", at + 1)) {
        if (at + 4 == language.size() || language[at + 4] == ':') {
            language.erase(at, 4);
            return std::string(info.substr(0, first)).append(language).append(info.substr(end));
        }
    }
    return std::string(info);
}

bool beside_brace_as_read(std::string_view segment, std::size_t at) {
    if (at + 1 < segment.size() && segment[at + 1] == '{') return true;
    if (at + 2 < segment.size() && segment[at + 1] == '\\' && segment[at + 2] == '{') return true;
    // Before its backslash, a "{" that no backslash escapes.
    return at >= 2 && segment[at - 2] == '{' && !after_escaping_backslash(segment, at - 2);
}

// Whether `line` (a line of prose, from its first byte) is the marker line of
// a GitHub-style alert: quote markers, then "[!TIP]", "[!NOTE]", "[!INFO]",
// "[!IMPORTANT]", "[!WARNING]", "[!CAUTION]" or "[!DANGER]" in any case.
// Gives the offset where the title starts, or npos.
namespace {

// Where the alert's marker ("[!TIP]", "[!note]"…) that opens `text` ends,
// or npos.
std::size_t alert_marker_end(std::string_view text) {
    if (!text.starts_with("[!")) return std::string_view::npos;
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::string_view::npos;
    const std::string type = ascii_lower(text.substr(2, close - 2));
    static constexpr std::string_view kTypes[] = {"tip", "note", "info", "important", "warning", "caution", "danger"};
    return std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes) ? close + 1
                                                                                     : std::string_view::npos;
}

}  // namespace

std::size_t alert_title_start(std::string_view line) {
    std::size_t at = 0;
    bool quoted = false;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '>')) quoted |= line[at++] == '>';
    if (!quoted) return std::string_view::npos;
    const std::size_t end = alert_marker_end(line.substr(at));
    return end == std::string_view::npos ? end : at + end;
}

std::size_t whole_kept_tag_end(std::string_view title, std::size_t at) {
    const auto is_name = [](char c) { return is_ascii_alnum(c) || c == '-'; };
    const auto is_space = [](char c) { return c == ' ' || c == '\t'; };
    std::size_t i = at + 1;
    const bool closing = i < title.size() && title[i] == '/';
    if (closing) ++i;
    if (i >= title.size() || !is_ascii_alpha(title[i])) return 0;
    while (i < title.size() && is_name(title[i])) ++i;
    while (true) {
        const std::size_t spaced = i;
        while (i < title.size() && is_space(title[i])) ++i;
        if (i < title.size() && title[i] == '>') return i + 1;
        if (!closing && i + 1 < title.size() && title[i] == '/' && title[i + 1] == '>') return i + 2;
        // An attribute: after white space, a name, then "=" and a quoted value, or none.
        if (closing || i == spaced || i >= title.size() ||
            !(is_ascii_alpha(title[i]) || title[i] == '_' || title[i] == ':'))
            return 0;
        while (i < title.size() && (is_name(title[i]) || title[i] == '_' || title[i] == ':' || title[i] == '.')) ++i;
        std::size_t after = i;
        while (after < title.size() && is_space(title[after])) ++after;
        if (after >= title.size() || title[after] != '=') continue;
        ++after;
        while (after < title.size() && is_space(title[after])) ++after;
        if (after >= title.size() || (title[after] != '"' && title[after] != '\'')) return 0;
        const std::size_t close = title.find(title[after], after + 1);
        if (close == std::string_view::npos) return 0;
        const std::string_view value = title.substr(after + 1, close - after - 1);
        if (value.find_first_of("<`") != std::string_view::npos) return 0;
        i = close + 1;
    }
}

std::vector<std::pair<std::size_t, std::size_t>> paired_title_tags(std::string_view title) {
    static constexpr std::string_view kVoid[] = {"area", "br", "col", "embed", "hr", "img", "input", "wbr"};
    struct Tag {
        std::size_t first = 0;
        std::size_t end = 0;
        std::string name;
        bool closing = false;
    };
    std::vector<Tag> open;
    std::vector<std::pair<std::size_t, std::size_t>> kept;
    for (std::size_t at = title.find('<'); at != std::string_view::npos; at = title.find('<', at + 1)) {
        const std::size_t end = whole_kept_tag_end(title, at);
        if (end == 0) continue;
        Tag tag{at, end, {}, title[at + 1] == '/'};
        for (std::size_t i = at + (tag.closing ? 2 : 1); i < end && (is_ascii_alnum(title[i]) || title[i] == '-'); ++i)
            tag.name += ascii_lower(title[i]);
        if (tag.closing) {
            // An end tag pairs with the start tag open last, of its name only.
            if (!open.empty() && open.back().name == tag.name) {
                kept.emplace_back(open.back().first, open.back().end);
                kept.emplace_back(tag.first, tag.end);
                open.pop_back();
            } else {
                open.clear();
            }
        } else if (title[end - 2] == '/' ||
                   std::find(std::begin(kVoid), std::end(kVoid), tag.name) != std::end(kVoid)) {
            kept.emplace_back(tag.first, tag.end);
        } else {
            open.push_back(std::move(tag));
        }
        at = end - 1;
    }
    std::sort(kept.begin(), kept.end());
    return kept;
}

std::optional<std::string> alert_titles_as_written(std::string_view text) {
    if (text.find("[!") == std::string_view::npos) return std::nullopt;
    const util::MarkdownReading reading = util::read_markdown(text);
    std::string out;
    std::size_t copied = 0;
    // The highest container holding a block of inline text so far: a quote
    // numbered above it holds none of the blocks before.
    std::size_t last_container = 0;
    for (const util::MarkdownBlock& block : reading.blocks) {
        if (block.html) continue;
        const bool first_in_quote = block.quote != 0 && last_container < block.quote;
        last_container = std::max(last_container, block.container);
        if (!first_in_quote) continue;
        const std::size_t marker_end = alert_marker_end(text.substr(block.offset));
        if (marker_end == std::string_view::npos) continue;
        const std::size_t from = block.offset + marker_end;
        const std::size_t end = std::min(text.find_first_of("\r\n", from), text.size());
        out.append(text.substr(copied, from - copied));
        const std::string_view piece = text.substr(from, end - from);
        for (std::size_t i = 0; i < piece.size(); ++i) {
            if (piece[i] == '<') {
                // A whole tag is left to the rewrite of tags, and to the
                // pairing of the title's tags after it; any other "<" is text.
                if (const std::size_t tag_end = whole_kept_tag_end(piece, i)) {
                    out.append(piece.substr(i, tag_end - i));
                    i = tag_end - 1;
                } else {
                    out += "&lt;";
                }
                continue;
            }
            switch (piece[i]) {
                case '[': out += "&#91;"; break;
                case ']': out += "&#93;"; break;
                case '`': out += "&#96;"; break;
                case '{': out += "&#123;"; break;
                case ':': out += "&#58;"; break;
                default: out += piece[i];
            }
        }
        copied = end;
    }
    if (copied == 0) return std::nullopt;
    out.append(text.substr(copied));
    return out;
}

// The id of "{…}" whose inside holds one id and nothing else, blanks
// around it allowed ("#first-steps", " #first-steps "), as the site's
// attribute reader reads it; its letters are ASCII letters, digits, "-" and
// "_", which neither the page's HTML, nor its template, nor a link to "#id"
// reads as anything but the id. Nothing for any other list.
std::optional<std::string_view> only_id_of(std::string_view inside) {
    const std::size_t first = inside.find_first_not_of(' ');
    if (first == std::string_view::npos || inside[first] != '#') return std::nullopt;
    std::string_view id = inside.substr(first + 1);
    id = id.substr(0, id.find_last_not_of(' ') + 1);
    if (id.empty() ||
        !std::all_of(id.begin(), id.end(), [](char c) { return is_ascii_alnum(c) || c == '-' || c == '_'; }))
        return std::nullopt;
    return id;
}

// Whether the inside of "{…}" is one id, class or attribute name that can
// neither run script nor be read twice: "#id", " #id ", ".clase", "open",
// "v-pre".
bool is_plain_attribute_list(std::string_view inside) {
    if (only_id_of(inside)) return true;
    std::string_view name = inside;
    if (name.starts_with('#') || name.starts_with('.')) name.remove_prefix(1);
    if (name.empty() || !is_ascii_alpha(name[0])) return false;
    for (char c : name) {
        if (!is_ascii_alnum(c) && c != '-' && c != '_') return false;
    }
    if (inside == name) {
        const std::string lower = ascii_lower(name);
        if (lower.starts_with("on") || (lower.starts_with("v-") && lower != "v-pre")) return false;
    }
    return true;
}

namespace {

// The first byte of a line's text after the markers of the quotes and list
// items that hold it ("> ", "- ", "1. "), from `line` up to `end`.
std::size_t after_container_markers(std::string_view text, std::size_t line, std::size_t end) {
    std::size_t at = line;
    while (true) {
        while (at < end && (text[at] == ' ' || text[at] == '\t' || text[at] == '>')) ++at;
        std::size_t marker = at;
        if (marker < end && (text[marker] == '-' || text[marker] == '*' || text[marker] == '+')) {
            ++marker;
        } else {
            while (marker < end && marker - at < 9 && is_ascii_digit(text[marker])) ++marker;
            if (marker == at || marker >= end || (text[marker] != '.' && text[marker] != ')')) return at;
            ++marker;
        }
        if (marker < end && text[marker] != ' ' && text[marker] != '\t' && text[marker] != '\r') return at;
        at = marker;
    }
}

}  // namespace

// Whether a line's text (after its container markers) opens an ATX heading.
bool opens_atx_heading(std::string_view line) {
    std::size_t hashes = 0;
    while (hashes < line.size() && line[hashes] == '#') ++hashes;
    return hashes >= 1 && hashes <= 6 && (hashes == line.size() || line[hashes] == ' ' || line[hashes] == '\t');
}

namespace {

// Whether a line's text (after its container markers) is a thematic break
// or the underline of a heading: one of "-", "=", "*", "_" repeated, with
// spaces.
bool is_rule_line(std::string_view line) {
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return false;
    const char c = line[first];
    if (c != '-' && c != '=' && c != '*' && c != '_') return false;
    return line.find_first_not_of(std::string(1, c) + " \t\r") == std::string_view::npos;
}

}  // namespace

// The "{" of prose that the site's attribute reader (markdown-it-attrs,
// whose "{…}" are "{" and "}") takes as an attribute list, dropping it from
// the text, among those disarm_site_syntax keeps otherwise (one plain name,
// or a "{" no "}" of its segment closes): a list right after a code span,
// an image, a link or emphasis ("`x`{a}", "**b**{a}"); one ending the text
// of a paragraph, a heading, a list item or a table cell ("Texto {MD010}",
// "y ${x}"); the last line of a text opening with "{" and the text ending
// with "}" ("a" / "{a} b}"); "{" after a rule's three signs on the first
// line ("--- {a"). A heading's trailing list of one id ("{#id}", "{ #id }"), which other readers take
// for its id too, and the lines opening VitePress's containers ("::: details
// Ver {open}", read by the container) stay. Offsets in `text`, in order.
std::vector<std::size_t> attribute_list_braces(std::string_view text, const util::MarkdownReading& reading) {
    std::vector<std::size_t> taken;
    if (text.find('{') == std::string_view::npos) return taken;
    // Code blocks and comments, as offsets.
    struct Range {
        std::size_t begin, end;
        util::MarkdownPartKind kind;
    };
    std::vector<Range> ranges;
    std::size_t offset = 0;
    for (const auto& part : reading.parts) {
        ranges.push_back({offset, offset + part.text.size(), part.kind});
        offset += part.text.size();
    }
    const auto line_end = [&](std::size_t at) { return std::min(text.find('\n', at), text.size()); };
    const auto line_start = [&](std::size_t at) {
        const std::size_t nl = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
        return nl == std::string_view::npos ? std::size_t{0} : nl + 1;
    };
    const auto part_at = [&](std::size_t at) {
        auto after = std::upper_bound(ranges.begin(), ranges.end(), at,
                                      [](std::size_t pos, const Range& range) { return pos < range.begin; });
        return after == ranges.begin() ? ranges.end() : after - 1;
    };
    // Whether the text of `block` is a table cell.
    const auto is_cell = [&](std::size_t block, std::size_t at) {
        const std::size_t start = line_start(at);
        const std::size_t end = line_end(at);
        const std::size_t own = reading.blocks[block].offset;
        if (own < start) return false;
        if (block + 1 < reading.blocks.size() && reading.blocks[block + 1].offset < end) return true;
        for (std::size_t i = start; i < own; ++i) {
            if (text[i] == '|' && (i == 0 || text[i - 1] != '\\')) return true;
        }
        return false;
    };
    // Whether the text of `block` (whose byte before `from` is its last one
    // on that line) ends there; `heading` is set when it is a heading's.
    const auto ends_block = [&](std::size_t block, std::size_t from, bool atx, bool& heading) {
        heading = atx;
        const std::size_t end = line_end(from);
        std::string_view rest = text.substr(from, end - from);
        if (rest.ends_with('\r')) rest.remove_suffix(1);
        const std::size_t spaces = std::min(rest.find_first_not_of(" \t"), rest.size());
        if (spaces < rest.size()) {
            if (atx && spaces > 0 && rest.find_first_not_of("# \t", spaces) == std::string_view::npos) return true;
            return rest[spaces] == '|' && is_cell(block, from);
        }
        if (atx) return true;
        if (end >= text.size()) return true;
        const std::size_t next = end + 1;
        const std::size_t next_end = line_end(next);
        const std::size_t content = after_container_markers(text, next, next_end);
        if (content >= next_end ||
            text.substr(content, next_end - content).find_first_not_of(" \t\r") == std::string_view::npos)
            return true;
        if (is_rule_line(text.substr(content, next_end - content))) {
            const char c = text[text.find_first_not_of(" \t", content)];
            heading = c == '=' || c == '-';
            return true;
        }
        const std::size_t next_block =
            block + 1 < reading.blocks.size() ? reading.blocks[block + 1].offset : text.size();
        if (content >= next_block) return true;
        const auto part = part_at(content);
        return part != ranges.end() && (part->kind == util::MarkdownPartKind::FencedCode ||
                                        part->kind == util::MarkdownPartKind::IndentedCode ||
                                        (part->kind == util::MarkdownPartKind::Comment && part->begin == content));
    };
    // Whether `before` (a line up to a "{") ends with the end of a code span,
    // an image, a link, an autolink or emphasis, which an attribute list
    // right after it would belong to.
    const auto closes_element = [](std::string_view before) {
        if (before.empty()) return false;
        const char c = before.back();
        if (c == '*' || c == '_' || c == '~') {
            const std::size_t run = before.find_last_not_of(c);
            return run != std::string_view::npos && before[run] != ' ' && before[run] != '\t' &&
                   before.substr(0, run).find(c) != std::string_view::npos;
        }
        if (c == ')') return before.find("](") != std::string_view::npos;
        if (c == ']') return before.find('[') != std::string_view::npos;
        if (c == '>') {
            const std::size_t lt = before.rfind('<');
            if (lt == std::string_view::npos) return false;
            const std::string_view inside = before.substr(lt + 1, before.size() - lt - 2);
            return inside.find_first_of(" \t<") == std::string_view::npos &&
                   inside.find_first_of(":@") != std::string_view::npos;
        }
        return false;
    };
    // Whether `block` is the first text of a list item.
    const auto in_list_item = [&](std::size_t block) {
        const std::size_t own = reading.blocks[block].offset;
        const std::size_t start = line_start(own);
        return after_container_markers(text, start, line_end(own)) == own &&
               text.substr(start, own - start).find_first_not_of(" \t>") != std::string_view::npos;
    };
    std::size_t after_taken = std::string_view::npos;  // the byte after the last list taken
    for (std::size_t r = 0; r < ranges.size(); ++r) {
        const Range& range = ranges[r];
        if (range.kind != util::MarkdownPartKind::Prose) continue;
        const std::string_view piece = text.substr(range.begin, range.end - range.begin);
        for (std::size_t i = piece.find('{'); i != std::string_view::npos; i = piece.find('{', i + 1)) {
            const std::size_t at = range.begin + i;
            const std::size_t close = piece.find('}', i + 1);
            const bool plain =
                close != std::string_view::npos && is_plain_attribute_list(piece.substr(i + 1, close - i - 1));
            if (close != std::string_view::npos && !plain) continue;  // written as text already
            const std::size_t block = reading.block_at(at);
            if (block == util::MarkdownReading::kNoBlock || reading.blocks[block].html) continue;
            const std::size_t start = line_start(at);
            const std::size_t content = after_container_markers(text, start, line_end(at));
            const std::string_view line = text.substr(content, line_end(at) - content);
            if (line.starts_with(":::")) continue;
            const bool atx = opens_atx_heading(line);
            bool take = false;
            if (plain) {
                const std::size_t end = range.begin + close + 1;
                const bool no_brace_after = end >= text.size() || text[end] != '}';
                const bool after_element =
                    (i == 0 && r > 0 && ranges[r - 1].kind == util::MarkdownPartKind::CodeSpan) ||
                    closes_element(text.substr(start, at - start)) || at == after_taken;
                bool heading = false;
                if (after_element && no_brace_after) take = true;
                if (!take && ends_block(block, end, atx, heading))
                    take = !(heading && only_id_of(piece.substr(i + 1, close - i - 1)));
                if (!take && in_list_item(block)) {
                    // A list item's text loses two lists at its end: "- a {b} {c}".
                    std::size_t next = end;
                    if (next < text.size() && text[next] == ' ') ++next;
                    const std::size_t next_close =
                        next < text.size() && text[next] == '{' ? text.find('}', next) : std::string_view::npos;
                    take = next_close != std::string_view::npos && next_close < range.end &&
                           is_plain_attribute_list(text.substr(next + 1, next_close - next - 1)) &&
                           ends_block(block, next_close + 1, atx, heading);
                }
                if (take) after_taken = end;
            }
            if (!take && at == content && !atx) {
                // A line of "{…}" ending the text, or a text opening with it.
                std::size_t last = at;
                bool heading = false;
                if (at == reading.blocks[block].offset) {
                    while (!ends_block(block, line_end(last), false, heading) && line_end(last) < text.size())
                        last = line_end(last) + 1;
                } else if (!ends_block(block, line_end(at), false, heading)) {
                    last = std::string_view::npos;
                }
                if (last != std::string_view::npos && !heading) {
                    std::string_view end_line = text.substr(last, line_end(last) - last);
                    while (!end_line.empty() &&
                           (end_line.back() == ' ' || end_line.back() == '\t' || end_line.back() == '\r'))
                        end_line.remove_suffix(1);
                    take = end_line.ends_with('}') && end_line.size() + last - at >= 3;
                }
            }
            if (!take && at > content && content == reading.blocks[block].offset && at + 1 < text.size() &&
                text[at + 1] != '}') {
                // "--- {a": a rule with attributes.
                std::string_view head = text.substr(content, at - content);
                if (head.ends_with(' ')) head.remove_suffix(1);
                take = head.size() >= 3 && head.find_first_not_of("-*_") == std::string_view::npos;
            }
            if (take) taken.push_back(at);
        }
    }
    return taken;
}

namespace {

// The shortcuts the site's emoji reader (markdown-it-emoji) turns into faces,
// in the order it tries them at one place, each with the byte of it written
// escaped ("\:(") so that it stays text: an escaped character is a piece of
// text of its own, and the reader looks for shortcuts within one piece.
// Those opening with "<" are left out: prose writes that "<" as "&lt;".
struct EmojiShortcut {
    std::string_view text;
    std::size_t escaped;
};
// clang-format off
constexpr EmojiShortcut kEmojiShortcuts[] = {
    {"x-)", 1}, {"o:-)", 1}, {"o:)", 1}, {"]:-)", 1}, {"]:-(", 1}, {"]:)", 1}, {"]:(", 1}, {"X-)", 1},
    {"O:-)", 1}, {"O:)", 1}, {"B-)", 1}, {">:-(", 1}, {">:(", 1}, {";-)", 0}, {";-(", 0}, {";)", 0},
    {";(", 0}, {":|", 0}, {":z", 0}, {":s", 0}, {":o", 0}, {":P", 0}, {":O", 0}, {":D", 0},
    {":@", 0}, {":/", 0}, {":-|", 0}, {":-o", 0}, {":-Z", 0}, {":-S", 0}, {":-P", 0}, {":-O", 0},
    {":-D", 0}, {":-@", 0}, {":-/", 0}, {":-*", 0}, {":-)", 0}, {":-(", 0}, {":-$", 0}, {":-\")", 0},
    {":,D", 0}, {":,-D", 0}, {":,-)", 0}, {":,-(", 0}, {":,)", 0}, {":,(", 0}, {":,'-(", 0}, {":,'(", 0},
    {":*", 0}, {":)", 0}, {":(", 0}, {":'D", 0}, {":'-D", 0}, {":'-)", 0}, {":'-(", 0}, {":')", 0},
    {":'(", 0}, {":$", 0}, {":\")", 0}, {"8-)", 1}, {"0:-)", 1}, {"0:)", 1}, {",:-)", 1}, {",:-(", 1},
    {",:)", 1}, {",:(", 1},
};
// clang-format on

// Whether the character of `text` before (`before`) or at `at` lets a
// shortcut stand beside it: white space, punctuation or a control character,
// or the edge of a piece of text ("`", "<", ">", "|", "~" end or open code,
// tags, cells and struck text).
bool lets_shortcut_stand(std::string_view text, std::size_t at, bool before) {
    if (before ? at == 0 : at >= text.size()) return true;
    std::size_t pos = at;
    if (before) {
        pos = at - 1;
        while (pos > 0 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) --pos;
    }
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
        return c <= 0x20 || c == 0x7F ||
               std::string_view("!\"#%&'()*,-./:;?@[\\]_{}`<>|~").find(static_cast<char>(c)) != std::string_view::npos;
    }
    char32_t cp = 0;
    // Outside the first plane the reader sees half of a surrogate pair.
    return util::utf8_decode(text, pos, cp) != 0 && cp < 0x10000 &&
           util::is_unicode_separator_punctuation_or_control(cp);
}

}  // namespace

// Where the emoji reader would find a shortcut in a prose segment: the
// offsets of the bytes to escape, in order. Tags and autolinks ("<" stays
// "<" in prose only there), link targets, addresses and reference
// definitions are no text it reads.
std::vector<std::size_t> emoji_shortcut_escapes(std::string_view piece) {
    std::vector<std::size_t> escapes;
    // Every shortcut holds ":", ";" or "-" followed by one of a few signs
    // and letters: most text holds none, found without a look at each byte.
    static constexpr auto kAfter = [] {
        std::array<std::array<bool, 256>, 3> after{};
        const std::string_view nexts[] = {"|zsoPOD@/-*)(',$\"", "-)(", ")"};
        for (std::size_t sign = 0; sign < 3; ++sign) {
            for (const char c : nexts[sign]) after[sign][static_cast<unsigned char>(c)] = true;
        }
        return after;
    }();
    const auto holds_pair = [&](char sign, const std::array<bool, 256>& next) {
        for (std::size_t at = piece.find(sign); at != std::string_view::npos; at = piece.find(sign, at + 1)) {
            if (at + 1 < piece.size() && next[static_cast<unsigned char>(piece[at + 1])]) return true;
        }
        return false;
    };
    if (!holds_pair(':', kAfter[0]) && !holds_pair(';', kAfter[1]) && !holds_pair('-', kAfter[2])) return escapes;
    const std::size_t first = piece.find_first_not_of(" \t>");
    if (first != std::string_view::npos && piece[first] == '[' && piece.find("]:") != std::string_view::npos)
        return escapes;
    // The bytes the loop below looks at: those of tags, link targets and
    // addresses, and those a shortcut may open with.
    static constexpr auto kLooked = [] {
        std::array<bool, 256> looked{};
        for (const char c : std::string_view("<]:;,>xXoOB80")) looked[static_cast<unsigned char>(c)] = true;
        return looked;
    }();
    std::size_t word_end = 0;  // the end of a word holding "://"
    for (std::size_t at = 0; at < piece.size();) {
        const char c = piece[at];
        if (!kLooked[static_cast<unsigned char>(c)]) {
            ++at;
            continue;
        }
        if (c == '<') {
            const std::size_t close = piece.find('>', at);
            at = close == std::string_view::npos ? piece.size() : close + 1;
            continue;
        }
        if (c == ']' && at + 1 < piece.size() && piece[at + 1] == '(') {
            at = target_close(piece, at + 1, piece.size()) + 1;
            continue;
        }
        if (c == ':' && at >= word_end && piece.substr(at).starts_with("://")) {
            std::size_t start = at;
            while (start > 0 && piece[start - 1] != ' ' && piece[start - 1] != '\t') --start;
            word_end = std::min(piece.find_first_of(" \t", at), piece.size());
            // The escapes found in the word so far go.
            while (!escapes.empty() && escapes.back() >= start) escapes.pop_back();
        }
        if (at < word_end) {
            ++at;
            continue;
        }
        // Every shortcut opens with a sign, or with a letter or digit
        // followed by "-" or ":".
        if (std::string_view(":;],>").find(c) == std::string_view::npos &&
            (std::string_view("xXoOB80").find(c) == std::string_view::npos || at + 1 == piece.size() ||
             (piece[at + 1] != '-' && piece[at + 1] != ':'))) {
            ++at;
            continue;
        }
        if (piece.substr(at).starts_with(":o:")) {  // the code of an emoji, read first
            at += 3;
            continue;
        }
        const EmojiShortcut* found = nullptr;
        const char next = at + 1 < piece.size() ? piece[at + 1] : '\0';
        for (const auto& shortcut : kEmojiShortcuts) {
            // Every shortcut is at least two bytes long.
            if (shortcut.text[0] != c || shortcut.text[1] != next) continue;
            if (piece.substr(at).starts_with(shortcut.text)) {
                found = &shortcut;
                break;
            }
        }
        if (!found) {
            ++at;
            continue;
        }
        if (lets_shortcut_stand(piece, at, true) && lets_shortcut_stand(piece, at + found->text.size(), false))
            escapes.push_back(at + found->escaped);
        at += found->text.size();
    }
    return escapes;
}

namespace {

// A heading of a page as the site's reader reads it.
struct PageHeading {
    std::size_t from = 0;  // its text, [from, to): after the "#" signs, before a closing run of them
    std::size_t to = 0;
    // A list marker stands before it on its line: an attribute list ending
    // it is the list item's.
    bool opens_list_item = false;
};

// Whether a line's text (after its container markers) underlines a setext
// heading: "=" or "-" only, blanks around them.
bool is_setext_underline(std::string_view line) {
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || first > 3 || (line[first] != '=' && line[first] != '-')) return false;
    const std::size_t run = line.find_first_not_of(line[first], first);
    return run == std::string_view::npos || line.find_first_not_of(" \t\r", run) == std::string_view::npos;
}

std::vector<PageHeading> page_headings(std::string_view text, const util::MarkdownReading& reading) {
    std::vector<PageHeading> headings;
    // A lone "\r" ends a line too, as the site's reader reads one.
    const auto line_end = [&](std::size_t at) { return std::min(text.find_first_of("\r\n", at), text.size()); };
    const auto next_line = [&](std::size_t at) {
        const std::size_t end = line_end(at);
        return end + (text.substr(end).starts_with("\r\n") ? 2 : 1);
    };
    const auto trimmed_end = [&](std::size_t from, std::size_t to) {
        while (to > from && (text[to - 1] == ' ' || text[to - 1] == '\t' || text[to - 1] == '\r')) --to;
        return to;
    };
    for (const auto& block : reading.blocks) {
        if (!block.heading) continue;
        const std::size_t nl = block.offset == 0 ? std::string_view::npos : text.find_last_of("\r\n", block.offset - 1);
        const std::size_t line = nl == std::string_view::npos ? 0 : nl + 1;
        const std::size_t end = line_end(line);
        std::size_t content = after_container_markers(text, line, end);
        PageHeading heading;
        heading.opens_list_item = text.substr(line, content - line).find_first_not_of(" \t>") != std::string_view::npos;
        while (content < end && (text[content] == ' ' || text[content] == '\t')) ++content;
        if (opens_atx_heading(text.substr(content, end - content))) {
            std::size_t from = content;
            while (from < end && text[from] == '#') ++from;
            while (from < end && (text[from] == ' ' || text[from] == '\t')) ++from;
            std::size_t to = trimmed_end(from, end);
            std::size_t run = to;
            while (run > from && text[run - 1] == '#') --run;
            if (run < to && (run == from || text[run - 1] == ' ' || text[run - 1] == '\t')) to = trimmed_end(from, run);
            heading.from = from;
            heading.to = std::max(from, to);
        } else {
            // Its lines, up to the underline, none past the end of its text
            // (read as a list item's marker, "-" would not stop the scan).
            std::size_t last = line;
            const std::size_t text_end = block.end > block.offset ? block.end : text.size();
            for (std::size_t next = next_line(line); next < text_end; next = next_line(next)) {
                const std::size_t next_end = line_end(next);
                const std::size_t next_content = after_container_markers(text, next, next_end);
                if (is_setext_underline(text.substr(next_content, next_end - next_content))) break;
                last = next;
            }
            heading.from = content;
            heading.to = std::max(content, trimmed_end(last, line_end(last)));
        }
        headings.push_back(heading);
    }
    return headings;
}

// The attributes of the "{…}" opening at `start` of `text` as the site's
// attribute reader (markdown-it-attrs) reads them: names and values.
std::vector<std::pair<std::string, std::string>> site_attributes(std::string_view text, std::size_t start) {
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string key;
    std::string value;
    bool reading_key = true;
    bool quoted = false;
    for (std::size_t i = start + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '}') {
            if (!key.empty()) attributes.emplace_back(key, value);
            break;
        }
        if (c == '=' && reading_key) {
            reading_key = false;
        } else if ((c == '.' || c == '#') && key.empty()) {
            key = c == '#' ? "id" : "class";
            if (c == '.' && i + 1 < text.size() && text[i + 1] == '.') {
                key = "css-module";
                ++i;
            }
            reading_key = false;
        } else if (c == '"' && (quoted || value.empty())) {
            quoted = !quoted;
        } else if (c == ' ' && !quoted) {
            if (key.empty()) continue;
            attributes.emplace_back(key, value);
            key.clear();
            value.clear();
            reading_key = true;
        } else if (reading_key) {
            if (std::string_view("\t\n\f/>\"'").find(c) == std::string_view::npos) key += c;
        } else {
            value += c;
        }
    }
    return attributes;
}

// A heading's text as the site's anchors read it, the text its id is made
// of: code spans give their code, raw HTML and comments nothing, a link its
// label, an image nothing, an escaped sign the sign, references and other
// signs stay as written (the site keeps them so), line breaks give nothing.
// An attribute list ending its last piece of text is taken off; its id is
// kept, and where it stands in the page.
struct HeadingText {
    std::string text;
    std::optional<std::string> id;
    std::size_t list_at = std::string_view::npos;  // the "{" of the list taken off, in the page
    std::string list;                              // the text taken off with it
    // Its inline links ("[label](target)", images left out), in the page:
    // the "[", the "]" and the ")".
    struct Link {
        std::size_t open, label_end, close;
    };
    std::vector<Link> links;
};

HeadingText heading_text(std::string_view page, const util::MarkdownReading& reading,
                         const std::vector<std::size_t>& part_starts, const PageHeading& heading) {
    HeadingText out;
    std::vector<std::size_t> origins;  // where each byte of out.text comes from
    std::size_t last_text = 0;         // where the last piece of plain text starts in out.text
    std::vector<std::size_t> brackets;
    const auto emit = [&](std::string_view bytes, std::size_t origin) {
        out.text += bytes;
        for (std::size_t k = 0; k < bytes.size(); ++k) origins.push_back(origin + k);
    };
    const auto closes_entity = [&](std::size_t at, std::size_t end) {
        const std::size_t semi = page.substr(at, std::min<std::size_t>(34, end - at)).find(';');
        if (semi == std::string_view::npos || semi < 2) return std::string_view::npos;
        const std::string_view name = page.substr(at + 1, semi - 1);
        const bool numeric = name[0] == '#';
        if (numeric && name.size() < 2) return std::string_view::npos;
        return std::all_of(name.begin() + (numeric ? 1 : 0), name.end(), [](char n) { return is_ascii_alnum(n); })
                   ? at + semi + 1
                   : std::string_view::npos;
    };
    auto raw = reading.raw_html.begin();
    std::size_t pos = heading.from;
    while (pos < heading.to) {
        const auto p = static_cast<std::size_t>(std::upper_bound(part_starts.begin(), part_starts.end(), pos) -
                                                part_starts.begin() - 1);
        const util::MarkdownPart& part = reading.parts[p];
        const std::size_t part_end = part_starts[p] + part.text.size();
        if (part.kind == util::MarkdownPartKind::CodeSpan) {
            std::string_view code = part.text;
            const std::size_t fence = std::min(code.find_first_not_of('`'), code.size() / 2);
            code = code.substr(fence, code.size() - 2 * fence);
            std::string inside;
            for (std::size_t k = 0; k < code.size(); ++k) {
                if (code[k] == '\r' && k + 1 < code.size() && code[k + 1] == '\n') continue;
                inside += code[k] == '\n' || code[k] == '\r' ? ' ' : code[k];
            }
            if (inside.size() > 1 && inside.front() == ' ' && inside.back() == ' ' &&
                inside.find_first_not_of(' ') != std::string::npos)
                inside = inside.substr(1, inside.size() - 2);
            emit(inside, part_starts[p]);
            last_text = out.text.size();
            pos = part_end;
            continue;
        }
        if (part.kind != util::MarkdownPartKind::Prose) {
            // A comment, or a line ending: the next line's text starts
            // after its containers' markers and blanks.
            last_text = out.text.size();
            pos = part_end;
            if (part.kind == util::MarkdownPartKind::Other && pos < heading.to) {
                pos = after_container_markers(page, pos, std::min(page.find('\n', pos), page.size()));
                while (pos < heading.to && (page[pos] == ' ' || page[pos] == '\t')) ++pos;
            }
            continue;
        }
        const std::size_t end = std::min(part_end, heading.to);
        if (pos == part_starts[p] && p > 0 && reading.parts[p - 1].kind == util::MarkdownPartKind::CodeSpan &&
            page[pos] == '{') {
            // A list right after code is the code's.
            const std::size_t close = page.find('}', pos + 2);
            if (close < end && close - pos + 1 >= (page[pos + 1] == '.' || page[pos + 1] == '#' ? 4 : 3) &&
                (close + 1 >= page.size() || page[close + 1] != '}')) {
                pos = close + 1;
                last_text = out.text.size();
            }
        }
        while (pos < end) {
            while (raw != reading.raw_html.end() && raw->second <= pos) ++raw;
            if (raw != reading.raw_html.end() && raw->first <= pos) {
                pos = raw->second;
                last_text = out.text.size();
                continue;
            }
            const char c = page[pos];
            std::size_t entity_end = std::string_view::npos;
            if (c == '\\' && pos + 1 < end && std::ispunct(static_cast<unsigned char>(page[pos + 1]))) {
                // An escaped sign is a piece of its own.
                last_text = out.text.size();
                emit(page[pos + 1] == '&' ? std::string_view("&amp;") : page.substr(pos + 1, 1), pos + 1);
                last_text = out.text.size();
                pos += 2;
            } else if (c == '&' && (entity_end = closes_entity(pos, end)) != std::string_view::npos) {
                last_text = out.text.size();
                emit(page.substr(pos, entity_end - pos), pos);
                last_text = out.text.size();
                pos = entity_end;
            } else if (c == '[' || (c == '!' && pos + 1 < end && page[pos + 1] == '[')) {
                brackets.push_back(out.text.size());
                const std::size_t size = c == '!' ? 2 : 1;
                emit(page.substr(pos, size), pos);
                pos += size;
            } else if (c == ']' && !brackets.empty() && pos + 1 < end && page[pos + 1] == '(') {
                // A link's or an image's target, its parentheses paired.
                const std::size_t close = target_close(page, pos + 1, end);
                if (close >= end) {
                    emit("]", pos++);
                    continue;
                }
                const std::size_t open = brackets.back();
                brackets.clear();
                if (out.text[open] != '!') out.links.push_back({origins[open], pos, close});
                // An image gives nothing; a link its label.
                const std::size_t erase = out.text[open] == '!' ? out.text.size() - open : 1;
                out.text.erase(open, erase);
                origins.erase(origins.begin() + static_cast<std::ptrdiff_t>(open),
                              origins.begin() + static_cast<std::ptrdiff_t>(open + erase));
                last_text = out.text.size();
                pos = close + 1;
            } else {
                emit(page.substr(pos, 1), pos);
                ++pos;
            }
        }
        pos = std::max(pos, end);
    }
    // An attribute list ending the last piece of text: at least "{a}", and
    // "{.a}" or "{#a}".
    const std::string_view last = std::string_view(out.text).substr(std::min(last_text, out.text.size()));
    const std::size_t open = last.rfind('{');
    if (open != std::string_view::npos && last.ends_with('}') && last.size() - open >= 3 &&
        last.find('}', open + 2) == last.size() - 1 &&
        (last.size() - open >= 4 || (last[open + 1] != '.' && last[open + 1] != '#'))) {
        for (const auto& [name, value] : site_attributes(last, open)) {
            if (name == "id" && !out.id) out.id = value;
        }
        if (heading.opens_list_item) out.id.reset();
        std::size_t at = last_text + open;
        out.list_at = origins[at];
        if (at > last_text && out.text[at - 1] == ' ') --at;
        out.list = out.text.substr(at);
        out.text.resize(at);
    }
    return out;
}

// Whether the copy may write `id` into an attribute list of its own: ASCII
// letters, digits, "-" and "_", and beyond ASCII anything but white space.
bool may_write_id(std::string_view id) {
    if (id.empty() || !util::is_valid_utf8(id)) return false;
    for (std::size_t at = 0; at < id.size(); ++at) {
        const char c = id[at];
        if (static_cast<unsigned char>(c) < 0x80 ? !(is_ascii_alnum(c) || c == '-' || c == '_')
                                                 : js_space_length(id, at) != 0)
            return false;
    }
    return true;
}

// The ids the site's anchors give a page's headings, one after the other:
// a heading's own id as written, or the slug of its text, with "-1", "-2"…
// after an id given already. Each base keeps how many of its suffixes in a
// row are given, so that a page of many like headings is read in linear time.
class HeadingIds {
public:
    bool given(const std::string& id) const { return given_.contains(id); }
    // The id the site gives a heading whose text is `text`.
    std::string next(std::string_view text) const { return next_of(util::heading_slug(text)); }
    // The first of `base`, `base-1`, `base-2`… not given yet.
    std::string next_of(const std::string& base) const {
        if (!given_.contains(base)) return base;
        std::size_t& given_in_a_row = suffixes_[base];
        std::string id;
        while (given_.contains(id = base + "-" + std::to_string(given_in_a_row + 1))) ++given_in_a_row;
        return id;
    }
    void give(std::string id) { given_.insert(std::move(id)); }

private:
    std::unordered_set<std::string> given_;
    // Per base, n where "base-1" to "base-n" are all given; ids are never
    // taken back, so it only grows.
    mutable std::unordered_map<std::string, std::size_t> suffixes_;
};

std::vector<std::size_t> part_starts_of(const util::MarkdownReading& reading) {
    std::vector<std::size_t> starts;
    starts.reserve(reading.parts.size());
    std::size_t at = 0;
    for (const auto& part : reading.parts) {
        starts.push_back(at);
        at += part.text.size();
    }
    return starts;
}

}  // namespace

namespace {

// The lines of `text` that may hold a heading's text, in order: those whose
// first mark after white space and the markers of quotes and lists is "#",
// and the lines of a paragraph above a line of "=" or "-" alone. Two texts
// of the same such lines give their headings the same ids.
std::vector<std::string_view> heading_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t paragraph = 0;  // where the lines since the last blank one start in `lines`
    std::vector<std::string_view> since_blank;
    for (std::size_t at = 0; at < text.size();) {
        // A lone "\r" ends a line too, as the site's reader reads one.
        std::size_t nl = std::min(text.find('\n', at), text.size());
        if (const std::size_t cr = text.substr(at, nl - at).find('\r'); cr != std::string_view::npos) nl = at + cr;
        const std::string_view line = text.substr(at, nl - at);
        at = nl + (text.substr(nl).starts_with("\r\n") ? 2 : 1);
        const std::size_t mark = line.find_first_not_of(" \t>-*+0123456789.)");
        const std::size_t first = line.find_first_not_of(" \t>");
        if (first == std::string_view::npos ||
            line.substr(first).find_first_not_of(" \t\r") == std::string_view::npos) {
            since_blank.clear();
            paragraph = lines.size();
            continue;
        }
        if (mark != std::string_view::npos && line[mark] == '#') lines.push_back(line);
        const std::string_view rest = line.substr(first);
        if ((rest[0] == '=' || rest[0] == '-') &&
            rest.find_first_not_of(rest[0] == '=' ? "= \t\r" : "- \t\r") == std::string_view::npos) {
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(std::min(paragraph, lines.size())),
                         since_blank.begin(), since_blank.end());
            lines.push_back(line);
        }
        since_blank.push_back(line);
    }
    return lines;
}

}  // namespace

namespace {

// `copy` with the ids of keep_heading_ids given; `lines` are its
// heading_lines.
std::string given_heading_ids(std::string_view note, std::string& copy, const std::vector<std::string_view>& lines) {
    // A page as the note wrote it gives the ids the note's gives, unless an
    // id of its own given twice fails both; so does a page whose headings'
    // lines the copy left as they were, with no attribute list among them.
    if (copy == note && copy.find('{') == std::string::npos) return std::move(copy);
    if (lines == heading_lines(note) &&
        std::none_of(lines.begin(), lines.end(), [](std::string_view line) { return line.find('{') != line.npos; }))
        return std::move(copy);
    const util::MarkdownReading copy_reading = util::read_markdown(copy);
    const std::vector<PageHeading> copied = page_headings(copy, copy_reading);
    if (copied.empty()) return std::move(copy);
    // The ids the note's own page gives its headings. An id of its own
    // given already fails the note's page; what the note means is the id
    // it names, taken by another heading, so its heading gets the next free
    // one, as a repeated slug does.
    std::vector<std::string> wanted;
    const util::MarkdownReading note_reading = util::read_markdown(note);
    const std::vector<PageHeading> own = page_headings(note, note_reading);
    if (own.size() == copied.size()) {
        const std::vector<std::size_t> starts = part_starts_of(note_reading);
        HeadingIds ids;
        for (const PageHeading& heading : own) {
            HeadingText read = heading_text(note, note_reading, starts, heading);
            wanted.push_back(read.id ? ids.next_of(*read.id) : ids.next(read.text));
            ids.give(wanted.back());
        }
    }
    // The copy's edits, in the order of the page: where, how many bytes
    // go, what comes in.
    struct Edit {
        std::size_t at;
        std::size_t size;
        std::string text;
    };
    const std::vector<std::size_t> starts = part_starts_of(copy_reading);
    std::vector<HeadingText> read_headings;
    read_headings.reserve(copied.size());
    for (const PageHeading& heading : copied)
        read_headings.push_back(heading_text(copy, copy_reading, starts, heading));
    // The edits, with the note's ids given where the copy's differ
    // (`give_wanted`) or without them.
    const auto plan = [&](bool give_wanted) {
        std::vector<Edit> edits;
        HeadingIds ids;
        for (std::size_t i = 0; i < copied.size(); ++i) {
            HeadingText read = read_headings[i];
            if (read.id && !ids.given(*read.id)) {
                ids.give(*read.id);
                continue;
            }
            bool own_list = read.list_at == std::string_view::npos;
            if (read.id) {
                // An id given already would fail the page: the list gives the
                // next free one instead ("{#same}" again: "{#same-1}").
                std::string id = ids.next_of(*read.id);
                const std::string_view list = std::string_view(read.list).substr(read.list.starts_with(' ') ? 1 : 0);
                if (may_write_id(id) && list.starts_with('{') && list.ends_with('}') &&
                    std::string_view(copy).substr(read.list_at, list.size()) == list) {
                    edits.push_back({read.list_at, list.size(), "{#" + id + "}"});
                    ids.give(std::move(id));
                    continue;
                }
                // Else the list is text.
                edits.push_back({read.list_at, 1, "&#123;"});
                const std::size_t brace = read.list.find('{');
                read.text += read.list.replace(brace, 1, "&#123;");
                own_list = true;
            }
            std::string id = ids.next(read.text);
            if (give_wanted && i < wanted.size() && own_list && !copied[i].opens_list_item && wanted[i] != id &&
                may_write_id(wanted[i]) && !ids.given(wanted[i])) {
                id = wanted[i];
                edits.push_back({copied[i].to, 0, " {#" + id + "}"});
            }
            ids.give(std::move(id));
        }
        return edits;
    };
    // The edits stand in the order of the page: the page is written once.
    const auto edited = [&](const std::vector<Edit>& edits) {
        std::string kept;
        std::size_t added = 0;
        for (const Edit& edit : edits) added += edit.text.size();
        kept.reserve(copy.size() + added);
        std::size_t done = 0;
        for (const Edit& edit : edits) {
            kept.append(copy, done, edit.at - done).append(edit.text);
            done = edit.at + edit.size;
        }
        kept.append(copy, done);
        return kept;
    };
    const std::vector<Edit> edits = plan(true);
    if (edits.empty()) return std::move(copy);
    std::string kept = edited(edits);
    // The ids change no part of the page but the headings' text: where one
    // would (a heading read otherwise than the site reads it, its end inside
    // a fence's line), the page goes without them, but for the lists it
    // needs (an id given twice fails it), which change no part.
    const util::MarkdownReading kept_reading = util::read_markdown(kept);
    const auto same_parts = [&] {
        if (kept_reading.parts.size() != copy_reading.parts.size() ||
            kept_reading.raw_html.size() != copy_reading.raw_html.size() ||
            kept_reading.html_blocks.size() != copy_reading.html_blocks.size())
            return false;
        for (std::size_t i = 0; i < kept_reading.parts.size(); ++i) {
            if (kept_reading.parts[i].kind != copy_reading.parts[i].kind) return false;
        }
        return true;
    };
    return same_parts() ? kept : edited(plan(false));
}

// Whether `text` holds `word` (lower case) with its ASCII letters in any case.
bool holds_ascii_caseless(std::string_view text, std::string_view word) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; };
    const char first[] = {word[0], is_ascii_alpha(word[0]) ? static_cast<char>(word[0] & ~0x20) : word[0], '\0'};
    for (std::size_t at = text.find_first_of(first); at != std::string_view::npos && at + word.size() <= text.size();
         at = text.find_first_of(first, at + 1)) {
        std::size_t i = 1;
        while (i < word.size() && lower(text[at + i]) == word[i]) ++i;
        if (i == word.size()) return true;
    }
    return false;
}

// Whether `text` may hold a link to a place of its own page: a "](" before
// "#" (blanks and "<" between), or an "href" in any case.
bool may_link_into_page(std::string_view text) {
    for (std::size_t at = text.find("]("); at != std::string_view::npos; at = text.find("](", at + 2)) {
        const std::size_t target = text.find_first_not_of(" \t\r\n<", at + 2);
        if (target != std::string_view::npos && text[target] == '#') return true;
    }
    return holds_ascii_caseless(text, "href");
}

// Whether the page's local search would read `html` (raw HTML of a heading,
// or what a link becomes) as naming a section: it takes the first
// ' href="#…"' after the heading's first "<a" for the section's id.
bool names_section(std::string_view html) { return holds_ascii_caseless(html, " href=\"#"); }

// The destination of a link's target (the text between its parentheses) as
// the site's reader reads it, when it leads to a place of the page itself
// ("#…"), with its title if it has one; nothing otherwise.
struct InPageTarget {
    std::string destination;
    std::optional<std::string> title;
};
std::optional<InPageTarget> in_page_target(std::string_view target) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    std::size_t at = 0;
    while (at < target.size() && blank(target[at])) ++at;
    // Backslashes before ASCII punctuation escape it.
    const auto unescaped = [](std::string_view text) {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\\' && i + 1 < text.size() && std::ispunct(static_cast<unsigned char>(text[i + 1]))) ++i;
            out += text[i];
        }
        return out;
    };
    InPageTarget found;
    if (at < target.size() && target[at] == '<') {
        std::size_t end = at + 1;
        while (end < target.size() && target[end] != '>' && target[end] != '\n') end += target[end] == '\\' ? 2 : 1;
        if (end >= target.size() || target[end] != '>') return std::nullopt;
        found.destination = unescaped(target.substr(at + 1, end - at - 1));
        at = end + 1;
    } else {
        std::size_t end = at;
        while (end < target.size() && !blank(target[end])) end += target[end] == '\\' ? 2 : 1;
        end = std::min(end, target.size());
        found.destination = unescaped(target.substr(at, end - at));
        at = end;
    }
    if (!found.destination.starts_with('#')) return std::nullopt;
    while (at < target.size() && blank(target[at])) ++at;
    if (at < target.size()) {
        const char open = target[at];
        const char close = open == '(' ? ')' : open;
        std::size_t end = target.size();
        while (end > at + 1 && blank(target[end - 1])) --end;
        if ((open != '"' && open != '\'' && open != '(') || end < at + 2 || target[end - 1] != close)
            return std::nullopt;
        found.title = unescaped(target.substr(at + 1, end - at - 2));
    }
    return found;
}

// `text` for an attribute value between single quotes: "&" (unless it opens
// a reference), "<", ">", quotes as references; with `url`, every byte a
// link's address does not hold as it is percent-encoded, as the site's
// reader writes a link's address.
std::string single_quoted_value(std::string_view text, bool url) {
    static constexpr std::string_view kKept = ";/?:@&=+$,-_.!~*'()#";
    std::string out;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        const auto byte = static_cast<unsigned char>(c);
        if (c == '&') {
            const std::size_t semi = text.find(';', at);
            const bool reference = semi != std::string_view::npos && semi > at + 1 && semi - at < 34 &&
                                   std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at + 1),
                                               text.begin() + static_cast<std::ptrdiff_t>(semi),
                                               [](char n) { return is_ascii_alnum(n) || n == '#'; });
            out += reference ? "&" : "&amp;";
        } else if (c == '\'') {
            out += "&#39;";
        } else if (url && c == '%' && at + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[at + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(text[at + 2]))) {
            out += c;
        } else if (url && !is_ascii_alnum(c) && kKept.find(c) == std::string_view::npos) {
            out += fmt::format("%{:02X}", byte);
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else if (c == '"') {
            out += "&quot;";
        } else {
            out += c;
        }
    }
    return out;
}

// A raw tag of a heading with every "href" that leads into the page written
// between single quotes, and every double quote inside a single-quoted value
// as a reference, so that no ' href="#' is left in it; the rest as written.
// A comment gets its double quotes as references.
std::string without_section_names(std::string_view html) {
    std::string out;
    if (html.starts_with("<!--")) {
        for (char c : html) c == '"' ? out += "&quot;" : out += c;
        return out;
    }
    std::size_t at = 1;
    while (at < html.size() && html[at] != ' ' && html[at] != '\t' && html[at] != '\n' && html[at] != '\r' &&
           html[at] != '>' && html[at] != '/')
        ++at;
    out.append(html.substr(0, at));
    while (at < html.size()) {
        const char c = html[at];
        if (c != '=') {
            out += c;
            ++at;
            continue;
        }
        // The name before "=", and the value after it.
        std::size_t name_end = out.size();
        while (name_end > 0 && (out[name_end - 1] == ' ' || out[name_end - 1] == '\t')) --name_end;
        std::size_t name_start = name_end;
        while (name_start > 0 && out[name_start - 1] != ' ' && out[name_start - 1] != '\t' &&
               out[name_start - 1] != '\n' && out[name_start - 1] != '\r')
            --name_start;
        const bool href = ascii_lower(std::string_view(out).substr(name_start, name_end - name_start)) == "href";
        out += c;
        ++at;
        while (at < html.size() && (html[at] == ' ' || html[at] == '\t' || html[at] == '\n' || html[at] == '\r'))
            out += html[at++];
        if (at >= html.size() || (html[at] != '"' && html[at] != '\'')) continue;
        const char quote = html[at];
        const std::size_t end = html.find(quote, at + 1);
        if (end == std::string_view::npos) {
            out.append(html.substr(at));
            break;
        }
        const std::string_view value = html.substr(at + 1, end - at - 1);
        if (quote == '"' && href && value.starts_with('#')) {
            out.append("'").append(single_quoted_value(value, false)).append("'");
        } else if (quote == '\'') {
            out.append("'");
            for (char v : value) v == '"' ? out += "&quot;" : out += v;
            out.append("'");
        } else {
            out.append(html.substr(at, end - at + 1));
        }
        at = end + 1;
    }
    return out;
}

// `page` with no heading naming a section but its own to the site's local
// search. The search cuts a page into sections at its headings and takes,
// for each, the first ' href="#…"' after the heading's first "<a" for the
// section's id: its permalink's, unless a link of the heading to a place of
// the page ("## Beta [ver](#alpha)", "[ver][r]" with "[r]: #alpha", a raw
// "<a href=\"#x\">") comes first, whose target then names the section
// twice, and the index, given one id twice, fails the whole build. Such a
// link is written as a raw tag whose
// address stands between single quotes, which the search does not read and
// the page shows as the same link; a raw tag or comment holding one gets
// its quotes so. The headings' text and ids stay.
// Whether `text` may define a reference leading to a place of its page:
// "]:" before "#" (blanks and "<" between).
bool may_define_in_page_reference(std::string_view text) {
    for (std::size_t at = text.find("]:"); at != std::string_view::npos; at = text.find("]:", at + 2)) {
        const std::size_t target = text.find_first_not_of(" \t<", at + 2);
        if (target != std::string_view::npos && text[target] == '#') return true;
    }
    return false;
}

// Whether `rest`, what follows a definition's "]:" on its line, makes it
// one for the site's reader on that line alone: a destination it takes (an
// address between "<" and ">", or one without blanks, its parentheses
// paired; none of the schemes it refuses), then a title or nothing. One
// that goes on below, or that it may not take, counts as none, so that a
// later definition of its label is not passed over.
bool defines_on_its_line(std::string_view rest) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    std::size_t at = 0;
    while (at < rest.size() && blank(rest[at])) ++at;
    if (at == rest.size()) return false;
    const std::size_t from = at;
    if (rest[at] == '<') {
        for (++at; at < rest.size() && rest[at] != '>'; ++at) {
            if (rest[at] == '<') return false;
            if (rest[at] == '\\') ++at;
        }
        if (at >= rest.size()) return false;
        ++at;
    } else {
        int depth = 0;
        for (; at < rest.size() && !blank(rest[at]); ++at) {
            const auto byte = static_cast<unsigned char>(rest[at]);
            if (byte < 0x20 || byte == 0x7f) break;
            if (rest[at] == '\\') {
                ++at;
            } else if (rest[at] == '(') {
                ++depth;
            } else if (rest[at] == ')' && --depth < 0) {
                return false;
            }
        }
        if (depth != 0) return false;
    }
    std::string scheme;
    for (std::size_t i = rest[from] == '<' ? from + 1 : from; i < at && scheme.size() < 24; ++i) {
        const char c = rest[i];
        if (c == ' ' || c == '\t') continue;
        scheme += c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c;
    }
    for (std::string_view refused : {"javascript:", "vbscript:", "file:", "data:"}) {
        if (!scheme.starts_with(refused)) continue;
        bool image = false;
        for (std::string_view kept : {"data:image/gif;", "data:image/png;", "data:image/jpeg;", "data:image/webp;"})
            image = image || scheme.starts_with(kept);
        if (!image) return false;
    }
    const std::size_t after = at;
    while (at < rest.size() && blank(rest[at])) ++at;
    if (at == rest.size()) return true;
    const char open = rest[at];
    if (at == after || (open != '"' && open != '\'' && open != '(')) return false;
    const char close = open == '(' ? ')' : open;
    for (++at; at < rest.size() && rest[at] != close; ++at) {
        if (rest[at] == '\\') ++at;
        else if (open == '(' && rest[at] == '(') return false;
    }
    if (at >= rest.size()) return false;
    for (++at; at < rest.size(); ++at) {
        if (!blank(rest[at])) return false;
    }
    return true;
}

// The page's definitions of one line, outside code, by the keys of their
// labels (util::reference_label_key), with their targets where they lead
// to a place of the page ("[r]: #alpha"); the first of a label counts.
using PageDefinitions = std::unordered_map<std::string, std::optional<InPageTarget>>;
PageDefinitions in_page_definitions(std::string_view page, const util::MarkdownReading& reading,
                                    const std::vector<std::size_t>& starts) {
    PageDefinitions found;
    for (std::size_t at = page.find("]:"); at != std::string_view::npos; at = page.find("]:", at + 2)) {
        const std::size_t nl = at == 0 ? std::string_view::npos : page.rfind('\n', at - 1);
        const std::size_t line = nl == std::string_view::npos ? 0 : nl + 1;
        const std::size_t end = std::min(page.find('\n', at), page.size());
        std::size_t open = after_container_markers(page, line, end);
        while (open < at && page[open] == ' ') ++open;
        if (open >= at || page[open] != '[') continue;
        const std::string_view label = page.substr(open + 1, at - open - 1);
        if (label.find_first_of("[]") != std::string_view::npos) continue;
        const auto part =
            static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), open) - starts.begin() - 1);
        if (reading.parts[part].kind != util::MarkdownPartKind::Prose) continue;
        std::string_view rest = page.substr(at + 2, end - at - 2);
        if (rest.ends_with('\r')) rest.remove_suffix(1);
        if (!defines_on_its_line(rest)) continue;
        std::string key = util::reference_label_key(label);
        if (key.empty() || found.contains(key)) continue;
        found.emplace(std::move(key), in_page_target(rest));
    }
    return found;
}

// The reference links of a heading's text ([from, to) of `page`):
// "[text][label]", "[text][]" and "[text]" whose label `definitions` holds.
// Each as the "[" opening it, the "]" ending its text and the byte after its
// end, with its target where it leads to a place of the page.
struct HeadingReference {
    std::size_t open, text_end, end;
    const InPageTarget* target;
};
std::vector<HeadingReference> heading_references(std::string_view page, const util::MarkdownReading& reading,
                                                 const std::vector<std::size_t>& starts, const PageHeading& heading,
                                                 const PageDefinitions& definitions) {
    std::vector<HeadingReference> found;
    const auto prose = [&](std::size_t at) {
        const auto part =
            static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), at) - starts.begin() - 1);
        if (reading.parts[part].kind != util::MarkdownPartKind::Prose) return false;
        const auto raw = std::upper_bound(reading.raw_html.begin(), reading.raw_html.end(), at,
                                          [](std::size_t pos, const auto& range) { return pos < range.first; });
        return raw == reading.raw_html.begin() || (raw - 1)->second <= at;
    };
    // The "]" closing the "[" at `open` on the heading's text, no bracket
    // between, or npos.
    const auto closing = [&](std::size_t open) {
        for (std::size_t at = open + 1; at < heading.to; ++at) {
            if (page[at] == '\\') {
                ++at;
            } else if (page[at] == '[' || (page[at] == ']' && !prose(at))) {
                return std::string_view::npos;
            } else if (page[at] == ']') {
                return at;
            }
        }
        return std::string_view::npos;
    };
    // Whether the "[" at `open` is left open on the heading's text, brackets
    // nesting inside it: the reader then takes no label there.
    const auto left_open = [&](std::size_t open) {
        std::size_t depth = 0;
        for (std::size_t at = open; at < heading.to; ++at) {
            if (page[at] == '\\') {
                ++at;
            } else if ((page[at] == '[' || page[at] == ']') && prose(at)) {
                if (page[at] == '[') {
                    ++depth;
                } else if (--depth == 0) {
                    return false;
                }
            }
        }
        return true;
    };
    for (std::size_t at = heading.from; at < heading.to; ++at) {
        if (page[at] == '\\') {
            ++at;
            continue;
        }
        if (page[at] != '[' || !prose(at) || (at > 0 && page[at - 1] == '!')) continue;
        const std::size_t text_end = closing(at);
        if (text_end == std::string_view::npos) continue;
        std::size_t end = text_end + 1;
        std::string_view label = page.substr(at + 1, text_end - at - 1);
        if (end < heading.to && page[end] == '(') {
            at = text_end;  // an inline link's, or text
            continue;
        }
        if (end < heading.to && page[end] == '[' && prose(end)) {
            const std::size_t label_end = closing(end);
            if (label_end != std::string_view::npos) {
                if (label_end > end + 1) label = page.substr(end + 1, label_end - end - 1);
                end = label_end + 1;
            } else if (!left_open(end)) {
                at = text_end;
                continue;
            }
            // A second label that nothing closes is no label: the link is
            // a shortcut one, followed by text.
        }
        const auto definition = definitions.find(util::reference_label_key(label));
        if (definition == definitions.end()) {
            at = text_end;  // no link: the "[" after it may open one
            continue;
        }
        found.push_back({at, text_end, end, definition->second ? &*definition->second : nullptr});
        at = end - 1;
    }
    return found;
}

// The raw tag opening a link to `target`, its address and title between
// single quotes.
std::string in_page_link_tag(const InPageTarget& target) {
    std::string tag = "<a href='" + single_quoted_value(target.destination, true) + "'";
    if (target.title) tag += " title='" + single_quoted_value(*target.title, false) + "'";
    return tag + ">";
}

std::string own_section_ids(std::string page) {
    const util::MarkdownReading reading = util::read_markdown(page);
    const std::vector<PageHeading> headings = page_headings(page, reading);
    const std::vector<std::size_t> starts = part_starts_of(reading);
    const PageDefinitions definitions = in_page_definitions(page, reading, starts);
    struct Edit {
        std::size_t at;
        std::size_t size;
        std::string text;
    };
    std::vector<Edit> edits;
    auto raw = reading.raw_html.begin();
    for (const PageHeading& heading : headings) {
        std::vector<Edit> own;
        const std::vector<HeadingReference> references =
            definitions.empty() ? std::vector<HeadingReference>()
                                : heading_references(page, reading, starts, heading, definitions);
        // "[r][ver](#a)": brackets just before the link's "[" that end no
        // link were none, followed by that "["; before a tag they would be a
        // use of the reference "r". Their "[" escaped, they stay text.
        const auto opening = [&](std::size_t open, const InPageTarget& target) {
            if (open > heading.from && page[open - 1] == ']' && !util::escaped_at(page, open - 1) &&
                std::none_of(references.begin(), references.end(),
                             [&](const HeadingReference& link) { return link.end == open; })) {
                const std::size_t bracket = util::bracket_opening(page, heading.from, open - 1);
                if (bracket != std::string_view::npos) own.push_back({bracket, 0, "\\"});
            }
            own.push_back({open, 1, in_page_link_tag(target)});
        };
        for (const HeadingText::Link& link : heading_text(page, reading, starts, heading).links) {
            const std::optional<InPageTarget> target =
                in_page_target(std::string_view(page).substr(link.label_end + 2, link.close - link.label_end - 2));
            if (!target) continue;
            opening(link.open, *target);
            own.push_back({link.label_end, link.close + 1 - link.label_end, "</a>"});
        }
        for (const HeadingReference& link : references) {
            if (!link.target) continue;
            opening(link.open, *link.target);
            own.push_back({link.text_end, link.end - link.text_end, "</a>"});
        }
        while (raw != reading.raw_html.end() && raw->first < heading.from) ++raw;
        for (; raw != reading.raw_html.end() && raw->second <= heading.to; ++raw) {
            const std::string_view html = std::string_view(page).substr(raw->first, raw->second - raw->first);
            if (names_section(html)) own.push_back({raw->first, html.size(), without_section_names(html)});
        }
        std::sort(own.begin(), own.end(), [](const Edit& a, const Edit& b) { return a.at < b.at; });
        edits.insert(edits.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
    }
    if (edits.empty()) return page;
    std::string out;
    out.reserve(page.size() + edits.size() * 16);
    std::size_t done = 0;
    for (const Edit& edit : edits) {
        if (edit.at < done) return page;  // overlapping edits: a reading gone wrong
        out.append(page, done, edit.at - done).append(edit.text);
        done = edit.at + edit.size;
    }
    out.append(page, done);
    return out;
}

}  // namespace

std::string keep_heading_ids(std::string_view note, std::string copy) {
    const std::vector<std::string_view> lines = heading_lines(copy);
    // The ids given add no link to a heading.
    const bool links =
        std::any_of(lines.begin(), lines.end(), may_link_into_page) ||
        (std::any_of(lines.begin(), lines.end(), [](std::string_view line) { return line.find('[') != line.npos; }) &&
         may_define_in_page_reference(copy));
    std::string given = given_heading_ids(note, copy, lines);
    return links ? own_section_ids(std::move(given)) : given;
}

std::string heading_as_shown(std::string_view title) {
    if (title.find('{') == std::string_view::npos && !title.ends_with('#')) return std::string(title);
    const std::string line = "# " + std::string(title);
    const util::MarkdownReading reading = util::read_markdown(line);
    const std::vector<PageHeading> headings = page_headings(line, reading);
    if (headings.size() != 1) return std::string(title);
    const HeadingText read = heading_text(line, reading, part_starts_of(reading), headings[0]);
    std::size_t end = read.list_at != std::string_view::npos ? read.list_at : headings[0].to;
    while (end > headings[0].from && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
    return line.substr(headings[0].from, end - headings[0].from);
}

namespace {

// The columns of white space opening `line` (a tab to the next multiple of four).
std::size_t line_indent(std::string_view line) {
    std::size_t columns = 0;
    for (char c : line) {
        if (c == ' ') {
            ++columns;
        } else if (c == '\t') {
            columns += 4 - columns % 4;
        } else {
            break;
        }
    }
    return columns;
}

// The run of `c` opening `line` after its white space, when the line is
// indented less than four columns.
std::size_t opening_run(std::string_view line, char c) {
    if (line_indent(line) >= 4) return 0;
    const std::size_t at = line.find_first_not_of(" \t");
    if (at == std::string_view::npos) return 0;
    std::size_t end = at;
    while (end < line.size() && line[end] == c) ++end;
    return end - at;
}

bool only_blanks_after(std::string_view line, char c) {
    const std::size_t at = line.find_first_not_of(" \t");
    const std::size_t after = line.find_first_not_of(c, at);
    return after == std::string_view::npos || line.find_first_not_of(" \t", after) == std::string_view::npos;
}

// Whether the line opens an HTML block that runs to an end of its own.
bool opens_long_html_block(std::string_view line) {
    if (line_indent(line) >= 4) return false;
    const std::size_t at = line.find_first_not_of(" \t");
    if (at == std::string_view::npos || line[at] != '<' || at + 1 >= line.size()) return false;
    const std::string lower = ascii_lower(line.substr(at + 1, 9));
    return lower.starts_with('!') || lower.starts_with('?') || lower.starts_with("pre") ||
           lower.starts_with("script") || lower.starts_with("style") || lower.starts_with("textarea");
}

}  // namespace

std::optional<std::string> close_fences_at_container_ends(std::string_view text) {
    if (text.find(":::") == std::string_view::npos ||
        (text.find("```") == std::string_view::npos && text.find("~~~") == std::string_view::npos))
        return std::nullopt;
    struct Line {
        std::string_view text;  // without its line ending
        std::string_view ending;
    };
    std::vector<Line> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t nl = text.find('\n', at);
        const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        std::string_view line = text.substr(at, end - at);
        std::string_view ending = line.ends_with("\r\n") ? "\r\n" : line.ends_with('\n') ? "\n" : "";
        line.remove_suffix(ending.size());
        lines.push_back({line, ending});
        at = end;
    }
    static constexpr std::string_view kContainers[] = {"tip",     "info",  "warning", "danger",
                                                       "details", "v-pre", "raw",     "code-group"};
    const auto container_opens = [&](std::string_view line) -> std::size_t {
        if (!line.starts_with(":::")) return 0;
        const std::size_t run = opening_run(line, ':');
        std::string_view params = line.substr(run);
        params.remove_prefix(std::min(params.find_first_not_of(" \t"), params.size()));
        const std::string_view name = params.substr(0, params.find(' '));
        return std::find(std::begin(kContainers), std::end(kContainers), name) != std::end(kContainers) ? run : 0;
    };
    struct Fence {
        char c;
        std::size_t length;
    };
    std::optional<Fence> fence;
    std::vector<std::size_t> closes;                           // the line closing each open container, innermost last
    std::vector<std::pair<std::size_t, Fence>> fence_closers;  // lines before which a fence's closing line goes
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i].text;
        if (!closes.empty() && closes.back() == i) {
            if (fence) fence_closers.emplace_back(i, *fence);
            fence.reset();
            while (!closes.empty() && closes.back() == i) closes.pop_back();
            continue;
        }
        if (fence) {
            if (opening_run(line, fence->c) >= fence->length && only_blanks_after(line, fence->c)) fence.reset();
            continue;
        }
        if (opens_long_html_block(line)) return std::nullopt;
        for (char c : {'`', '~'}) {
            const std::size_t run = line.starts_with(c) ? opening_run(line, c) : 0;
            if (run >= 3 && (c == '~' || line.find('`', run) == std::string_view::npos)) fence = Fence{c, run};
        }
        if (fence) continue;
        if (const std::size_t run = container_opens(line)) {
            const std::size_t limit = closes.empty() ? lines.size() : closes.back();
            std::size_t close = limit;
            for (std::size_t j = i + 1; j < limit; ++j) {
                if (opening_run(lines[j].text, ':') >= run && only_blanks_after(lines[j].text, ':')) {
                    close = j;
                    break;
                }
            }
            closes.push_back(close);
        }
    }
    if (fence_closers.empty()) return std::nullopt;
    std::string out;
    out.reserve(text.size() + fence_closers.size() * 8);
    std::size_t next = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (next < fence_closers.size() && fence_closers[next].first == i) {
            const Fence& open = fence_closers[next].second;
            out.append(open.length, open.c).append(lines[i].ending.empty() ? "\n" : lines[i].ending);
            ++next;
        }
        out.append(lines[i].text).append(lines[i].ending);
    }
    return out;
}

std::string disarm_site_syntax(std::string_view text) {
    // A fence's info string is written with its ">", "'" and "&" as
    // references too.
    // So is a language ending in "-vue".
    const bool fenced_signs =
        (text.find("```") != std::string_view::npos || text.find("~~~") != std::string_view::npos) &&
        (text.find_first_of(">'&") != std::string_view::npos || text.find("-vue") != std::string_view::npos);
    if (text.find_first_of("{<\":;") == std::string_view::npos && text.find("-)") == std::string_view::npos &&
        !fenced_signs)
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    const util::MarkdownReading reading = util::read_markdown(text);
    const std::vector<std::size_t> taken = attribute_list_braces(text, reading);
    disarm_site_syntax_parts(
        reading.parts,
        [&](const util::MarkdownPart& part) {
            const auto at = static_cast<std::size_t>(part.text.data() - text.data());
            const auto& html = reading.html_blocks;
            const auto after = std::upper_bound(html.begin(), html.end(), at,
                                                [](std::size_t pos, const auto& block) { return pos < block.first; });
            return after != html.begin() && (after - 1)->second > at;
        },
        out, nullptr, nullptr, text.data(), &taken, nullptr, &reading);
    return out;
}

}  // namespace zorv::site
