#pragma once
// YAML front matter of Markdown notes, task files and spec reports: finding
// the block, parsing it (libyaml's event parser, YAML 1.2 core-schema scalar
// typing) and editing one `key: value` line as text.
//
// Every function here is pure: it works on a text in memory, never fails and
// keeps nothing between calls. Offsets are byte offsets into the UTF-8 text.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorv::knowledge {

// Where a front matter block sits in a text.
struct FrontmatterBlock {
    std::size_t yaml_start = 0;  // first byte after the opening "---" line
    std::size_t yaml_end = 0;    // first byte of the closing "---" / "..." line
    std::size_t body_start = 0;  // first byte after the closing line (and its line feed)
    bool operator==(const FrontmatterBlock&) const = default;
};

class YamlValue;
struct YamlEntry;

// An ordered mapping from YAML keys to values, in document order; keys are
// unique. Lookups by name only find keys that are texts equal to the name.
class YamlMapping {
public:
    YamlMapping();
    YamlMapping(const YamlMapping&);
    YamlMapping(YamlMapping&&) noexcept;
    YamlMapping& operator=(const YamlMapping&);
    YamlMapping& operator=(YamlMapping&&) noexcept;
    ~YamlMapping();

    // The value under the text key `name`, or nullptr.
    const YamlValue* find(std::string_view name) const;
    // The value under a key equal to `key` (any kind), or nullptr.
    const YamlValue* find(const YamlValue& key) const;
    const std::vector<YamlEntry>& entries() const;
    std::size_t size() const;
    bool empty() const;
    // Appends an entry; returns false (and changes nothing) when the key is already present.
    bool insert(YamlValue key, YamlValue value);

    bool operator==(const YamlMapping& other) const;

private:
    std::vector<YamlEntry> entries_;
};

// One parsed YAML node.
class YamlValue {
public:
    enum class Kind { Null, Bool, Int, Float, String, Sequence, Mapping, Tagged };

    YamlValue();  // null
    static YamlValue null();
    static YamlValue boolean(bool b);
    static YamlValue integer(std::int64_t i);
    static YamlValue floating(double d);
    static YamlValue string(std::string s);
    static YamlValue sequence(std::vector<YamlValue> items);
    static YamlValue mapping(YamlMapping map);
    // An explicit tag as written (libyaml's resolved form: "!foo", or
    // "tag:yaml.org,2002:..." for "!!..." tags) with the value it tags.
    static YamlValue tagged(std::string tag, YamlValue value);

    Kind kind() const { return kind_; }
    bool is_null() const { return kind_ == Kind::Null; }
    bool is_bool() const { return kind_ == Kind::Bool; }
    bool is_int() const { return kind_ == Kind::Int; }
    bool is_float() const { return kind_ == Kind::Float; }
    bool is_number() const { return kind_ == Kind::Int || kind_ == Kind::Float; }
    bool is_string() const { return kind_ == Kind::String; }
    bool is_sequence() const { return kind_ == Kind::Sequence; }
    bool is_mapping() const { return kind_ == Kind::Mapping; }
    bool is_tagged() const { return kind_ == Kind::Tagged; }

    // Accessors; each is only meaningful for its kind.
    bool as_bool() const { return bool_; }
    std::int64_t as_int() const { return int_; }
    double as_float() const { return float_; }
    const std::string& as_string() const { return text_; }          // String
    const std::string& tag() const { return text_; }                // Tagged
    const std::vector<YamlValue>& items() const { return items_; }  // Sequence
    const YamlMapping& as_mapping() const;                          // Mapping (empty for other kinds)
    // The mapping, moved out when no other value shares it, else copied;
    // leaves this value empty.
    YamlMapping take_mapping() &&;
    const YamlValue& tagged_value() const;  // Tagged (null for other kinds)

    // The value itself, or for a tagged value the value it tags (through any
    // number of tags).
    const YamlValue& untagged() const;
    // The text when this is a String, else nullopt.
    std::optional<std::string> string_value() const;

    // Structural equality (used for key uniqueness).
    bool operator==(const YamlValue& other) const;

private:
    Kind kind_ = Kind::Null;
    bool bool_ = false;
    std::int64_t int_ = 0;
    double float_ = 0;
    std::string text_;
    std::vector<YamlValue> items_;            // sequence items; a tagged value's target is items_[0]
    std::shared_ptr<const YamlMapping> map_;  // immutable once built, so sharing is safe
};

struct YamlEntry {
    YamlValue key;
    YamlValue value;
    bool operator==(const YamlEntry&) const = default;
};

// Finds the front matter block: after any leading BOM / space / tab / CR / LF,
// a "---" line opens it and the first line that is "---" or "..." (trailing
// white space ignored, leading not) closes it.
std::optional<FrontmatterBlock> split_frontmatter(std::string_view text);

// Parses the block into a mapping and returns it with the body (a view into
// `text`). Nothing when there is no block, or when the YAML holds no document,
// is invalid, holds several documents, is not a mapping at the top, repeats a
// key, nests deeper than kYamlMaxDepth or expands aliases beyond kYamlMaxAliasNodes.
std::optional<std::pair<YamlMapping, std::string_view>> parse_frontmatter(std::string_view text);

// The two readers behind parse_frontmatter, for the tests that hold them to
// the same result. The quick one reads only front matters of `key: value`
// lines with one-line plain or quoted scalars and simple lists, and gives
// nothing for any other text; the other one is libyaml's event parser.
namespace detail {
std::optional<YamlMapping> read_simple_yaml_mapping(std::string_view yaml);
std::optional<YamlMapping> read_yaml_mapping_with_libyaml(std::string_view yaml);
}  // namespace detail

// The text under `key` in `map`, looked at through tags; nothing for any other kind.
std::optional<std::string> frontmatter_string(const YamlMapping& map, std::string_view key);

// Rewrites the first top-level line starting with "key:" to "key: value"
// (keeping its line ending), or inserts that line before the closing line.
// `value` is written verbatim. A text without a block comes back unchanged.
std::string set_frontmatter_field(std::string_view text, std::string_view key, std::string_view value);

}  // namespace zorv::knowledge
