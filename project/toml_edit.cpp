/*
 * Edits TOML text in place while keeping its layout: the editor holds the text, its parsed
 * document and a line index, and maps the parser's line/column positions back to byte offsets so
 * that each change touches only the bytes it must. Every edit goes through replace, which
 * re-parses the whole new text and then rebuilds the line starts, the line ending and the list of
 * header lines, so any table reference or offset taken before an edit is stale after it. set and
 * remove choose how to write or drop a key by the form of its table (header, implicit, dotted,
 * inline or root). remove_item deletes whole tables along with their sub-table blocks, and
 * insert_block and insert_line add text in the file's line ending with blank-line spacing.
 */
#include "project/toml_edit.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "project/config_read.hpp"
#include "project/error.hpp"
#include "util/toml_text.hpp"

namespace zorv::project {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
// Line breaks count as space too, so a gap made only of empty lines passes as blank.
bool is_space(char c) { return is_blank(c) || c == '\r' || c == '\n'; }

// True when prefix equals the first prefix.size() keys of path; an empty prefix matches every
// path, and a path matches itself.
bool starts_with(const TomlPath& path, const TomlPath& prefix) {
    return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// Joins the keys from index `from` onward with dots, each written by util::toml_key; when `from`
// is at or past the end, the result is an empty string.
std::string dotted(const TomlPath& path, std::size_t from = 0) {
    std::string out;
    for (std::size_t i = from; i < path.size(); ++i) {
        if (!out.empty()) out += '.';
        out += util::toml_key(path[i]);
    }
    return out;
}

// A block written with "\n" in the text's line ending.
std::string with_line_ending(std::string_view block, const std::string& eol) {
    // LF texts take the block unchanged; otherwise every '\n' becomes the whole eol string.
    if (eol == "\n") return std::string(block);
    std::string out;
    for (char c : block) {
        if (c == '\n') {
            out += eol;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

// Parses the moved-in text, then builds the line index and header list that every other method
// reads.
TomlEditor::TomlEditor(std::string text) : text_(std::move(text)), doc_(parse_toml_document(text_)) { reindex(); }

void TomlEditor::reindex() {
    // line_starts_[k] is the byte offset of line k+1, with lines counted from 1 as the parser
    // counts them; e.g. "a\nb\n" gives {0, 2, 4}, where the last entry is the empty line after the
    // final break.
    line_starts_.assign(1, 0);
    for (std::size_t i = 0; i < text_.size(); ++i) {
        if (text_[i] == '\n') line_starts_.push_back(i + 1);
    }
    auto nl = text_.find('\n');
    // Only the first line decides: CRLF when the first '\n' follows '\r', otherwise LF, and LF for
    // a text with no breaks.
    eol_ = (nl != std::string::npos && nl > 0 && text_[nl - 1] == '\r') ? "\r\n" : "\n";

    // Header lines: each table whose region starts with "[" was opened by a
    // header; the deepest such table on a line is the one the header names
    // (a table made only by its sub-tables shares the region of their header).
    headers_.clear();
    // Keeps one entry per line; when a longer path begins on an already noted line, it replaces
    // the entry. E.g. "[a.b]" with no "[a]" makes a begin there too, and a.b wins.
    auto note = [&](const toml::table& table, const TomlPath& path) {
        if (!is_header_table(table)) return;
        std::size_t line = table.source().begin.line;
        for (auto& h : headers_) {
            if (h.line != line) continue;
            if (path.size() > h.path.size()) h = Header{line, path, &table};
            return;
        }
        headers_.push_back(Header{line, path, &table});
    };
    // Depth-first over every table, including tables inside arrays; array elements share the
    // array's path, so each [[x]] header is noted with path x.
    auto walk = [&](auto&& self, const toml::node& node, TomlPath& path) -> void {
        if (const auto* table = node.as_table()) {
            if (table != &doc_) note(*table, path);
            for (auto&& [key, child] : *table) {
                path.emplace_back(key.str());
                self(self, child, path);
                path.pop_back();
            }
        } else if (const auto* array = node.as_array()) {
            for (const auto& element : *array) self(self, element, path);
        }
    };
    TomlPath path;
    walk(walk, doc_, path);
    // Sorted by line, so remove_item and expand_inline_table can take the header above or below by
    // index.
    std::sort(headers_.begin(), headers_.end(), [](const Header& a, const Header& b) { return a.line < b.line; });
}

// The result is parsed before text_ and doc_ are assigned, so a parse that throws leaves both as
// they were; once the edit succeeds, old offsets, header entries and table references no longer
// apply.
void TomlEditor::replace(std::size_t begin, std::size_t end, std::string_view with) {
    std::string next = text_.substr(0, begin);
    next += with;
    next += std::string_view(text_).substr(end);
    toml::table doc = parse_toml_document(next);
    text_ = std::move(next);
    doc_ = std::move(doc);
    reindex();
}

// The line start comes from line_starts_, then each column step moves one UTF-8 code point by
// skipping continuation bytes (10xxxxxx); e.g. column 3 on the line "é=1" is byte 3, since é takes
// two bytes. Columns past the end stop at the text's end.
std::size_t TomlEditor::offset(const toml::source_position& position) const {
    std::size_t at = line_begin(position.line);
    for (std::size_t column = 1; column < position.column && at < text_.size(); ++column) {
        ++at;
        while (at < text_.size() && (static_cast<unsigned char>(text_[at]) & 0xC0) == 0x80) ++at;
    }
    return at;
}

std::size_t TomlEditor::line_begin(std::size_t line) const {
    if (line == 0) return 0;
    return line - 1 < line_starts_.size() ? line_starts_[line - 1] : text_.size();
}

// The offset just past this line's '\n', which is the start of the next line; the last line ends
// at the text's end.
std::size_t TomlEditor::after_line(std::size_t line) const {
    return line < line_starts_.size() ? line_starts_[line] : text_.size();
}

// Stops before "\n" or "\r\n", so replacing up to here keeps the line break.
std::size_t TomlEditor::content_end(std::size_t line) const {
    const std::size_t begin = line_begin(line);
    std::size_t end = after_line(line);
    if (end > begin && text_[end - 1] == '\n') --end;
    if (end > begin && text_[end - 1] == '\r') --end;
    return end;
}

// The first of the comment lines right above `line` (no blank line between),
// or `line` itself when there is none.
std::size_t TomlEditor::comments_above(std::size_t line) const {
    std::size_t first = line;
    while (first > 1) {
        std::size_t b = line_begin(first - 1);
        std::size_t e = content_end(first - 1);
        while (b < e && is_blank(text_[b])) ++b;
        if (b == e || text_[b] != '#') break;
        --first;
    }
    return first;
}

bool TomlEditor::is_header_table(const toml::table& table) const {
    // A table made by dotted keys begins at its key, so only a '[' at the table's start marks a
    // header; the root, inline tables and tables with no position never count.
    if (&table == &doc_ || table.is_inline() || !table.source().begin) return false;
    std::size_t at = offset(table.source().begin);
    return at < text_.size() && text_[at] == '[';
}

// An empty path gives the root; a missing key, or a key under a non-table (arrays included), gives
// nullptr.
const toml::node* TomlEditor::find(const TomlPath& path) const {
    const toml::node* node = &doc_;
    for (const auto& key : path) {
        const auto* table = node->as_table();
        if (!table) return nullptr;
        node = table->get(key);
        if (!node) return nullptr;
    }
    return node;
}

// Checked in order: Missing, NotTable, Root, Inline, Dotted, then Header when a header entry
// points at this very table, and otherwise Implicit, as for "a" made only by "[a.b]".
TomlTableForm TomlEditor::table_form(const TomlPath& path) const {
    const toml::node* node = find(path);
    if (!node) return TomlTableForm::Missing;
    const auto* table = node->as_table();
    if (!table) return TomlTableForm::NotTable;
    if (table == &doc_) return TomlTableForm::Root;
    if (table->is_inline()) return TomlTableForm::Inline;
    if (!is_header_table(*table)) return TomlTableForm::Dotted;
    for (const auto& h : headers_) {
        if (h.table == table) return TomlTableForm::Header;
    }
    return TomlTableForm::Implicit;
}

// Every non-empty prefix is checked, so a table reached through dotted keys inside braces still
// counts; the empty path is never inline.
bool TomlEditor::in_inline(const TomlPath& path) const {
    for (std::size_t n = 1; n <= path.size(); ++n) {
        const toml::node* node = find(TomlPath(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(n)));
        if (node && node->is_table() && node->as_table()->is_inline()) return true;
    }
    return false;
}

// The last line of the keys written under a table's own header (or at the top
// of the document): its plain keys and its dotted sub-tables, not the tables
// that have headers of their own. 0 when there is none.
std::size_t TomlEditor::last_key_line(const toml::table& table) const {
    std::size_t last = 0;
    for (auto&& [key, child] : table) {
        // Dotted sub-tables write their keys among this table's lines and are searched; header
        // sub-tables are skipped.
        if (const auto* sub = child.as_table(); sub && !sub->is_inline()) {
            if (!is_header_table(*sub)) last = std::max(last, last_key_line(*sub));
            continue;
        }
        if (const auto* array = child.as_array(); array && !array->empty()) {
            const auto* first = array->front().as_table();
            if (first && is_header_table(*first)) continue;  // an array of tables
        }
        // The end line is used so that multi-line arrays and strings count up to their last line.
        last = std::max<std::size_t>(last, child.source().end.line);
    }
    return last;
}

// The offset past the table's last own key line, or past its header when it has none; for the root
// it is 0 when there are no top-level keys, so additions go at the start.
std::size_t TomlEditor::block_end(const toml::table& table) const {
    std::size_t last = last_key_line(table);
    if (&table == &doc_) return last == 0 ? 0 : after_line(last);
    return after_line(std::max<std::size_t>(last, table.source().begin.line));
}

// The offset just past the last value written inside an inline table.
std::size_t TomlEditor::max_value_end(const toml::table& table) const {
    std::size_t end = 0;
    for (auto&& [key, child] : table) {
        const auto* sub = child.as_table();
        // A non-inline sub-table here comes from dotted keys inside the braces, so its end is that
        // of its own last value.
        if (sub && !sub->is_inline()) {
            end = std::max(end, max_value_end(*sub));
        } else {
            end = std::max(end, offset(child.source().end));
        }
    }
    return end;
}

// A line ending goes first when `at` is mid-line; e.g. at the end of "x = 1" with no final break,
// inserting "y = 2" writes eol, "y = 2", eol.
void TomlEditor::insert_line(std::size_t at, std::string_view line) {
    std::string text;
    if (at > 0 && text_[at - 1] != '\n') text += eol_;
    text += line;
    text += eol_;
    replace(at, at, text);
}

void TomlEditor::insert_inline(const TomlPath& path, std::string_view entry) {
    const auto& table = *find(path)->as_table();
    // close is one byte before the table's end offset, so the braces stay and only what lay
    // between them is replaced.
    if (table.empty()) {
        std::size_t open = offset(table.source().begin);
        std::size_t close = offset(table.source().end) - 1;
        replace(open + 1, close, fmt::format(" {} ", entry));
    } else {
        // Otherwise ", entry" goes right after the last value, ahead of any trailing spaces and
        // the '}'.
        std::size_t at = max_value_end(table);
        replace(at, at, fmt::format(", {}", entry));
    }
}

void TomlEditor::set(const TomlPath& table_path, std::string_view key, std::string_view value) {
    const std::string entry = fmt::format("{} = {}", util::toml_key(key), value);
    const TomlTableForm form = table_form(table_path);
    // A missing table is appended at the end as a new header block holding the key.
    if (form == TomlTableForm::Missing) {
        return insert_block(text_.size(), fmt::format("[{}]\n{}\n", dotted(table_path), entry));
    }
    if (form == TomlTableForm::NotTable) {
        // Throws CoreError::invalid_config naming the dotted path.
        throw CoreError::invalid_config(fmt::format("{} no es una tabla", dotted(table_path)));
    }

    const auto& table = *find(table_path)->as_table();
    if (auto it = table.find(key); it != table.end()) {
        const toml::node& old = it->second;
        if (old.is_table() && !old.as_table()->is_inline()) {
            // A table of its own goes whole; the key is then written anew.
            TomlPath path = table_path;
            path.emplace_back(key);
            remove_item(path);
            return set(table_path, key, value);
        }
        // Inside an inline table, only the value's own span is replaced.
        if (in_inline(table_path)) return replace(offset(old.source().begin), offset(old.source().end), value);
        // Elsewhere, everything from just after '=' to the end of the value's last line is
        // replaced, so a multi-line value goes whole, and so does a comment after it on that line.
        std::size_t eq = text_.find('=', offset(it->first.source().end));
        return replace(eq + 1, content_end(old.source().end.line), fmt::format(" {}", value));
    }

    // A new key: find the nearest table that can take a line of its own (or an
    // inline entry), and write the key relative to it.
    TomlPath owner = table_path;
    // Dotted tables cannot take lines of their own, so this climbs to the nearest non-dotted
    // ancestor; the root is never Dotted, so the loop ends.
    while (true) {
        TomlTableForm f = table_form(owner);
        if (f == TomlTableForm::Dotted) {
            owner.pop_back();
            continue;
        }
        // rel leads from owner to the key; e.g. setting c in a.b, where a.b is dotted under header
        // [a], gives owner {a} and the line "b.c = value".
        TomlPath rel(table_path.begin() + static_cast<std::ptrdiff_t>(owner.size()), table_path.end());
        rel.emplace_back(key);
        const std::string line = fmt::format("{} = {}", dotted(rel), value);
        const auto& at = *find(owner)->as_table();
        switch (f) {
            case TomlTableForm::Inline: return insert_inline(owner, line);
            case TomlTableForm::Implicit: {
                // Before the first sub-table's header and the comment lines right above it.
                std::size_t begin = line_begin(comments_above(at.source().begin.line));
                // An implicit table has no header to write under, so one is made: "[owner]", the
                // key, then a blank line ahead of the sub-table's block.
                return replace(begin, begin, with_line_ending(fmt::format("[{}]\n{}\n\n", dotted(owner), line), eol_));
            }
            // Header and Root add the line after the table's last key line, which for an empty
            // root is offset 0.
            default: return insert_line(block_end(at), line);
        }
    }
}

// The span to erase for one inline entry is its key through its value plus the next comma and
// blanks; the last entry takes the preceding comma and spaces instead, so removing b from "{ a =
// 1, b = 2 }" leaves "{ a = 1 }".
std::pair<std::size_t, std::size_t> TomlEditor::inline_entry_span(const TomlPath& table_path,
                                                                  std::string_view key) const {
    const auto& table = *find(table_path)->as_table();
    // The key must exist, since the iterator is used unchecked.
    auto it = table.find(key);
    std::size_t begin = offset(it->first.source().begin);
    std::size_t end = offset(it->second.source().end);
    std::size_t after = end;
    while (after < text_.size() && is_space(text_[after])) ++after;
    if (after < text_.size() && text_[after] == ',') {
        ++after;
        while (after < text_.size() && is_blank(text_[after])) ++after;
        return {begin, after};
    }
    std::size_t before = begin;
    while (before > 0 && is_space(text_[before - 1])) --before;
    if (before > 0 && text_[before - 1] == ',') return {before - 1, end};
    return {begin, end};
}

void TomlEditor::remove(const TomlPath& table_path, std::string_view key) {
    TomlPath path = table_path;
    path.emplace_back(key);
    const toml::node* node = find(path);
    // Does nothing when the key is missing.
    if (!node || !find(table_path)->is_table()) return;
    // A header or dotted sub-table is removed together with all of its blocks.
    if (node->is_table() && !node->as_table()->is_inline()) {
        remove_item(path);
        return;
    }
    if (in_inline(table_path)) {
        auto [begin, end] = inline_entry_span(table_path, key);
        return replace(begin, end, "");
    }
    const auto& table = *find(table_path)->as_table();
    auto it = table.find(key);
    // Outside inline tables, the whole lines from the key through its value's last line go.
    replace(line_begin(it->first.source().begin.line), after_line(it->second.source().end.line), "");
}

// Returns the offset where the first removed text began, or nullopt for an empty or missing path
// or when nothing is found to erase.
std::optional<std::size_t> TomlEditor::remove_item(const TomlPath& path) {
    if (path.empty()) return std::nullopt;
    const TomlTableForm form = table_form(path);
    if (form == TomlTableForm::Missing) return std::nullopt;
    const TomlPath parent(path.begin(), path.end() - 1);

    // A plain value or an inline table is a single entry of its parent.
    if (form == TomlTableForm::Inline || form == TomlTableForm::NotTable) {
        if (in_inline(parent)) {
            auto [begin, end] = inline_entry_span(parent, path.back());
            replace(begin, end, "");
            return begin;
        }
        const auto& table = *find(parent)->as_table();
        auto it = table.find(path.back());
        std::size_t begin = line_begin(it->first.source().begin.line);
        replace(begin, after_line(it->second.source().end.line), "");
        return begin;
    }

    // Header blocks of the table and its sub-tables, and the key lines of its
    // dotted parts. A header block runs to the comment lines right above the
    // next header (those belong to the next table; a sub-table's are taken
    // with it below): the comments after its last key are its own.
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    for (std::size_t i = 0; i < headers_.size(); ++i) {
        const Header& h = headers_[i];
        if (!starts_with(h.path, path)) continue;
        const bool sub_table = h.path.size() > path.size();
        std::size_t begin = line_begin(sub_table ? comments_above(h.line) : h.line);
        // Never into the value of a key above ("# ..." may be a line of a string).
        begin = std::max(begin, std::min(line_begin(h.line), block_end(i > 0 ? *headers_[i - 1].table : doc_)));
        // Each block ends where the next header's comment lines begin, or at the text's end;
        // block_end widens it when a value runs past that point.
        const std::size_t end =
            i + 1 < headers_.size() ? line_begin(comments_above(headers_[i + 1].line)) : text_.size();
        ranges.emplace_back(begin, std::max(end, block_end(*h.table)));
    }
    // For a dotted table, its own key lines and those of its dotted sub-tables are collected by
    // the same rules last_key_line uses.
    auto leaves = [&](auto&& self, const toml::table& table) -> void {
        for (auto&& [key, child] : table) {
            const auto* sub = child.as_table();
            if (sub && !sub->is_inline()) {
                if (!is_header_table(*sub)) self(self, *sub);
                continue;
            }
            if (const auto* array = child.as_array(); array && !array->empty()) {
                const auto* first = array->front().as_table();
                if (first && is_header_table(*first)) continue;
            }
            ranges.emplace_back(line_begin(key.source().begin.line), after_line(child.source().end.line));
        }
    };
    if (form == TomlTableForm::Dotted) leaves(leaves, *find(path)->as_table());
    if (ranges.empty()) return std::nullopt;

    // Ranges that touch, or are apart by blank space only, go as one.
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<std::size_t, std::size_t>> merged;
    for (const auto& r : ranges) {
        if (!merged.empty()) {
            auto& last = merged.back();
            bool gap_blank =
                r.first <= last.second || std::all_of(text_.begin() + static_cast<std::ptrdiff_t>(last.second),
                                                      text_.begin() + static_cast<std::ptrdiff_t>(r.first), is_space);
            if (gap_blank) {
                last.second = std::max(last.second, r.second);
                continue;
            }
        }
        merged.push_back(r);
    }
    std::string next = text_;
    // Erased from the back so earlier ranges keep their offsets, then passed to replace once, so
    // the text is parsed only once.
    for (auto it = merged.rbegin(); it != merged.rend(); ++it) next.erase(it->first, it->second - it->first);
    replace(0, text_.size(), next);
    return merged.front().first;
}

// Only a top-level key holding an inline table is expanded; any other form leaves the text as it
// is.
void TomlEditor::expand_inline_table(std::string_view key) {
    const TomlPath path{std::string(key)};
    if (table_form(path) != TomlTableForm::Inline) return;

    // The entries as written: position, then "key = value" with the value's own text.
    std::vector<std::pair<std::size_t, std::string>> entries;
    auto collect = [&](auto&& self, const toml::table& table, const TomlPath& prefix) -> void {
        for (auto&& [name, child] : table) {
            TomlPath rel = prefix;
            rel.emplace_back(name.str());
            const auto* sub = child.as_table();
            if (sub && !sub->is_inline()) {
                self(self, *sub, rel);  // made by dotted keys inside the braces
                continue;
            }
            // Each value is copied exactly as written, so its quoting and formatting are kept.
            const std::size_t begin = offset(child.source().begin);
            const std::size_t end = offset(child.source().end);
            entries.emplace_back(
                offset(name.source().begin),
                fmt::format("{} = {}", dotted(rel), std::string_view(text_).substr(begin, end - begin)));
        }
    };
    collect(collect, *find(path)->as_table(), {});
    // Sorting by the key's offset restores the order the entries were written in, whatever order
    // the tables are walked in.
    std::sort(entries.begin(), entries.end());
    std::string block = fmt::format("[{}]\n", dotted(path));
    for (const auto& [at, line] : entries) block += line + "\n";

    const auto& root = doc_;
    // Taken before remove, since the old document's positions are invalid afterwards.
    const std::size_t removed_at = line_begin(root.find(key)->first.source().begin.line);
    remove({}, key);
    std::size_t at = text_.size();
    if (!headers_.empty()) {
        // The block goes before the first header's leading comments, but not before the end of the
        // root's last key line; with no headers, it goes at the text's end.
        at = line_begin(comments_above(headers_.front().line));
        at = std::max(at, std::min(line_begin(headers_.front().line), block_end(doc_)));
    }
    // Where the key was, when only blank lines lie between there and the place found.
    if (removed_at < at && std::all_of(text_.begin() + static_cast<std::ptrdiff_t>(removed_at),
                                       text_.begin() + static_cast<std::ptrdiff_t>(at), is_space)) {
        at = removed_at;
    }
    insert_block(at, block);
}

// The offset past the last block of every header table whose path starts with prefix, or nullopt
// when none does; e.g. prefix {a} covers [a], [a.b] and each [[a]].
std::optional<std::size_t> TomlEditor::group_end(const TomlPath& prefix) const {
    std::optional<std::size_t> end;
    for (const auto& h : headers_) {
        if (starts_with(h.path, prefix)) end = std::max(end.value_or(0), block_end(*h.table));
    }
    return end;
}

void TomlEditor::insert_block(std::size_t at, std::string_view block, bool blank_before) {
    auto blank = [&](std::size_t begin, std::size_t end) {
        return std::all_of(text_.begin() + static_cast<std::ptrdiff_t>(begin),
                           text_.begin() + static_cast<std::ptrdiff_t>(end), is_space);
    };
    std::string text;
    if (at > 0 && text_[at - 1] != '\n') {
        text += eol_ + eol_;  // end the last line, then an empty line
    } else if (at > 0 && blank_before) {
        // An empty line before the block, unless the line before is empty.
        const std::size_t line_end = at - 1;
        // Finds the start of the line that ends at at-1: one past the '\n' before it, or 0.
        std::size_t begin = line_end == 0 ? std::string::npos : text_.rfind('\n', line_end - 1);
        begin = begin == std::string::npos ? 0 : begin + 1;
        if (!blank(begin, line_end)) text += eol_;
    }
    text += with_line_ending(block, eol_);
    // A break follows the block unless the line it lands before is blank, so whatever comes next
    // stays one empty line apart.
    if (at < text_.size()) {
        std::size_t next_end = text_.find('\n', at);
        if (!blank(at, next_end == std::string::npos ? text_.size() : next_end)) text += eol_;
    }
    replace(at, at, text);
}

}  // namespace zorv::project
