#pragma once
// Editing a TOML text in place. Values are replaced, keys added or removed and
// tables removed or added on the text itself, so every byte outside the edits
// stays as it was: comments, blank lines, key order, quoting, indentation and
// line endings. toml++ only parses the text and tells where each item stands
// (lines 1-based, columns in code points, exclusive end; a header table's
// region is its header line alone); a header-like line inside a multi-line
// string or array is therefore never taken for a header.
//
// Every edit parses the new text before it is kept: an edit that would leave
// text that is not TOML throws TomlReadError and leaves the editor unchanged.
#include <toml++/toml.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::project {

// Keys from the document root down to an item.
using TomlPath = std::vector<std::string>;

// How a table is written in the text.
enum class TomlTableForm {
    Missing,   // nothing at that path
    NotTable,  // a plain value or an array
    Root,      // the document itself
    Header,    // a `[path]` header line of its own
    Implicit,  // only created by the headers of its sub-tables
    Dotted,    // created by dotted keys (`a.b = 1`)
    Inline,    // `{ ... }`
};

class TomlEditor {
public:
    // Throws TomlReadError (Syntax) when `text` is not TOML.
    explicit TomlEditor(std::string text);

    const std::string& text() const { return text_; }
    const toml::table& document() const { return doc_; }
    // "\r\n" when the first line break of the text is one, else "\n".
    const std::string& line_ending() const { return eol_; }

    // The item at `path`, or null.
    const toml::node* find(const TomlPath& path) const;
    TomlTableForm table_form(const TomlPath& path) const;

    // Sets `key` of the table at `table` to `value` (the TOML text of one value).
    // An existing value is replaced together with the blanks before it and the
    // comment after it on its line (inside an inline table only the value is
    // replaced). A new key goes on a line of its own after the table's last key
    // line, or inside the braces of an inline table; a table made only by its
    // sub-tables' headers gets a header of its own; a missing table is added
    // at the end of the text. Throws CoreError (InvalidConfig) when the item at
    // `table` is not a table, TomlReadError when the result is not TOML.
    void set(const TomlPath& table, std::string_view key, std::string_view value);

    // Removes `key` of the table at `table` with its whole line (inside an
    // inline table: the key, its value and one separating comma). Nothing
    // happens when there is no such key.
    void remove(const TomlPath& table, std::string_view key);

    // Removes the item at `path` whole: a table with its header line, its key
    // lines and its sub-tables, each with the comment and blank lines that
    // follow it up to the next header (the comment lines right above a header
    // of another table stay with that table); a sub-table also with the
    // comment lines right above its header; a dotted or inline table with the
    // lines of its keys. The comment lines right above the item's own header
    // stay. Returns the offset where the first removed text began, or nothing
    // when there is no such item.
    std::optional<std::size_t> remove_item(const TomlPath& path);

    // Rewrites the inline table under `key` of the document root as a table
    // with a header of its own: "[key]" and one line per entry, in the order
    // written, each value keeping its text (an inline value stays inline, a
    // dotted key stays dotted). The key's lines go; the new table goes where
    // they were when only blank lines follow them up to the first header (and
    // the comment lines right above it), else there, or at the end of the
    // text. Nothing happens unless that item is an inline table.
    void expand_inline_table(std::string_view key);

    // The offset just past the last key line of the last header table whose
    // path starts with `prefix`; nothing when no header table starts with it.
    std::optional<std::size_t> group_end(const TomlPath& prefix) const;

    // Inserts whole lines (`block`, written with "\n") at `offset`, the start
    // of a line or the end of the text, with one empty line between it and
    // the text after it, and before it when `blank_before`. The lines take
    // the text's line ending.
    void insert_block(std::size_t offset, std::string_view block, bool blank_before = true);

private:
    struct Header {
        std::size_t line = 0;
        TomlPath path;
        const toml::table* table = nullptr;
    };

    void reindex();
    void replace(std::size_t begin, std::size_t end, std::string_view with);

    std::size_t offset(const toml::source_position& position) const;
    std::size_t line_begin(std::size_t line) const;
    std::size_t after_line(std::size_t line) const;
    std::size_t content_end(std::size_t line) const;
    std::size_t comments_above(std::size_t line) const;

    bool is_header_table(const toml::table& table) const;
    bool in_inline(const TomlPath& path) const;
    std::size_t last_key_line(const toml::table& table) const;
    std::size_t block_end(const toml::table& table) const;
    std::size_t max_value_end(const toml::table& table) const;
    void insert_line(std::size_t offset, std::string_view line);
    void insert_inline(const TomlPath& table, std::string_view entry);
    std::pair<std::size_t, std::size_t> inline_entry_span(const TomlPath& table, std::string_view key) const;

    std::string text_;
    toml::table doc_;
    std::string eol_ = "\n";
    std::vector<std::size_t> line_starts_;
    std::vector<Header> headers_;
};

}  // namespace zorv::project
