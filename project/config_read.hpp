#pragma once
// Typed reading of parsed TOML documents: the configuration readers and the
// value readers they share (also used by the trust store).
//
// Every reader takes a node of the parsed document and the key path that led
// to it, and throws TomlReadError at the first failure; values are never
// converted between TOML kinds, and unknown keys are skipped unexamined.
#include <toml++/toml.h>

#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "project/adapter.hpp"
#include "project/config.hpp"

namespace zorv::project {

// Where a value stands in the text (1-based, columns in characters).
struct SourceSpan {
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    std::uint32_t end_line = 0;
    std::uint32_t end_column = 0;
};

enum class TomlReadErrorKind {
    Syntax,
    MissingField,
    DuplicateField,
    InvalidType,
    InvalidValue,
    InvalidLength,
    UnknownVariant,
};

class TomlReadError : public std::exception {
public:
    TomlReadError(TomlReadErrorKind kind, std::string detail, std::string key_path, std::optional<SourceSpan> span);
    // A syntax error of the TOML parser.
    static TomlReadError from_parse_error(const toml::parse_error& e);

    TomlReadErrorKind kind() const { return kind_; }
    // The failure alone, e.g. "invalid type: string \"900\", expected u64".
    const std::string& detail() const { return detail_; }
    // Keys down to the value, e.g. "agent.timeout_secs" (empty at the top level).
    const std::string& key_path() const { return key_path_; }
    const std::optional<SourceSpan>& span() const { return span_; }
    const char* what() const noexcept override { return what_.c_str(); }
    // The full message, showing the offending line of `document` when the
    // position is known.
    std::string render(std::string_view document) const;

private:
    TomlReadErrorKind kind_;
    std::string detail_;
    std::string key_path_;
    std::optional<SourceSpan> span_;
    std::string what_;
};

// Parses TOML text; every TOML file we read goes through here. The path only
// labels the positions of the parser's errors. Throws TomlReadError (kind Syntax).
toml::table parse_toml_document(std::string_view text, std::string_view source_path = {});
// The same for a reader that words the refusals itself: throws the parser's
// own toml::parse_error, and one of that type for nesting deeper than the
// limit (its description util::toml_nesting_message(), its position where
// the nesting goes past the limit).
toml::table parse_toml_document_with_parser_errors(std::string_view text, std::string_view source_path = {});

// ---- value readers -------------------------------------------------------
namespace toml_read {

std::string child_path(const std::string& parent, std::string_view key);
std::string index_path(const std::string& parent, std::size_t index);

[[noreturn]] void fail_invalid_type(const toml::node& node, const std::string& path, std::string_view expected);

std::string text(const toml::node& node, const std::string& path);
std::uint64_t u64(const toml::node& node, const std::string& path, std::string_view expected = "u64");
std::uint32_t u32(const toml::node& node, const std::string& path);

// A table's entries in the order the document first defines them.
std::vector<std::pair<std::string, const toml::node*>> entries_in_document_order(const toml::table& table);

// One key of a record: its name, whether it is required, and its value reader.
template <class R>
struct Field {
    std::string_view name;
    bool required;
    void (*read)(R& record, const toml::node& value, const std::string& path);
};

[[noreturn]] void fail_missing(std::string_view field, const std::string& path, const toml::node* table);
[[noreturn]] void fail_duplicate(std::string_view field, const std::string& path, const toml::node& value);
[[noreturn]] void fail_length(std::size_t got, std::string_view record, std::size_t fields, const std::string& path,
                              const toml::node& array);

// Keyed form: walks the keys in document order, starting from `record` (the
// key defaults); required keys are tested after the last key.
template <class R>
R visit_record(const toml::table& table, const std::string& path, std::span<const Field<R>> fields, R record) {
    std::vector<bool> seen(fields.size(), false);
    for (const auto& [key, node] : entries_in_document_order(table)) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].name != key) continue;
            auto sub = child_path(path, key);
            if (seen[i]) fail_duplicate(key, sub, *node);
            seen[i] = true;
            fields[i].read(record, *node, sub);
            break;
        }
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].required && !seen[i]) fail_missing(fields[i].name, path, &table);
    }
    return record;
}

// Positional form: element i fills key i; the read stops at the end of the
// array (a required key left unfilled is an invalid length) and ignores the
// elements past the last key.
template <class R>
R visit_record_seq(const toml::array& array, const std::string& path, std::string_view record_name,
                   std::span<const Field<R>> fields, R record) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i >= array.size()) {
            for (std::size_t j = i; j < fields.size(); ++j) {
                if (fields[j].required) fail_length(i, record_name, fields.size(), path, array);
            }
            break;
        }
        fields[i].read(record, *array.get(i), index_path(path, i));
    }
    return record;
}

// Any kind of value where a record is expected: a table is read by key, an
// array by position, anything else is an invalid type.
template <class R>
R read_record(const toml::node& node, const std::string& path, std::string_view record_name,
              std::span<const Field<R>> fields, R record) {
    if (const auto* t = node.as_table()) return visit_record(*t, path, fields, std::move(record));
    if (const auto* a = node.as_array()) return visit_record_seq(*a, path, record_name, fields, std::move(record));
    fail_invalid_type(node, path, record_name);
}

}  // namespace toml_read

// ---- configuration readers ---------------------------------------------

VelmoraConfig read_config_table(const toml::table& document);
VelmoraConfig read_config_seq(const toml::array& sections);

// Parses `text` and reads it as a configuration (no completion, validation
// or approval). Throws TomlReadError.
VelmoraConfig read_config_text(std::string_view text);

}  // namespace zorv::project
