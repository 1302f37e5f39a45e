/*
 * Reads and edits the YAML front matter of Markdown files. split_frontmatter finds the block
 * between an opening "---" line and a closing "---" or "..." line, and parse_frontmatter reads it
 * into a YamlMapping: first with a quick line reader for plain `key: value` lines and short lists,
 * otherwise with libyaml's event parser, whose events a stack of frames assembles into YamlValue
 * trees under depth and alias limits. Either reader accepts only a single mapping with distinct
 * keys, else nullopt. set_frontmatter_field rewrites or appends one top-level line as text,
 * leaving every other byte of the file as it was.
 */
#include "knowledge/frontmatter.hpp"

#include <yaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>

#include "util/utf8_text.hpp"

namespace zorv::knowledge {

// ---------------------------------------------------------------------------
// YamlMapping / YamlValue

YamlMapping::YamlMapping() = default;
YamlMapping::YamlMapping(const YamlMapping&) = default;
YamlMapping::YamlMapping(YamlMapping&&) noexcept = default;
YamlMapping& YamlMapping::operator=(const YamlMapping&) = default;
YamlMapping& YamlMapping::operator=(YamlMapping&&) noexcept = default;
YamlMapping::~YamlMapping() = default;

// Linear scan matching only text keys: a non-text key such as the integer 1 is never found by the
// name "1". entries_ keeps insertion order and has no index.
const YamlValue* YamlMapping::find(std::string_view name) const {
    for (const auto& e : entries_) {
        if (e.key.is_string() && e.key.as_string() == name) return &e.value;
    }
    return nullptr;
}

// Matches by YamlValue equality, so the kind matters: integer 1 and text "1" are different keys.
const YamlValue* YamlMapping::find(const YamlValue& key) const {
    for (const auto& e : entries_) {
        if (e.key == key) return &e.value;
    }
    return nullptr;
}

const std::vector<YamlEntry>& YamlMapping::entries() const { return entries_; }
std::size_t YamlMapping::size() const { return entries_.size(); }
bool YamlMapping::empty() const { return entries_.empty(); }

// Refuses a key equal to one already present and returns false; both readers turn that into an
// invalid front matter.
bool YamlMapping::insert(YamlValue key, YamlValue value) {
    if (find(key)) return false;
    // Room for a front matter's usual keys at once, rather than growing by one.
    if (entries_.empty()) entries_.reserve(16);
    YamlEntry& entry = entries_.emplace_back();
    entry.key = std::move(key);
    entry.value = std::move(value);
    return true;
}

// Order-sensitive: the same pairs inserted in another order compare unequal.
bool YamlMapping::operator==(const YamlMapping& other) const { return entries_ == other.entries_; }

// A default value is Null; each factory below sets kind_ and only the field that kind uses.
YamlValue::YamlValue() = default;

YamlValue YamlValue::null() { return YamlValue(); }

YamlValue YamlValue::boolean(bool b) {
    YamlValue v;
    v.kind_ = Kind::Bool;
    v.bool_ = b;
    return v;
}

YamlValue YamlValue::integer(std::int64_t i) {
    YamlValue v;
    v.kind_ = Kind::Int;
    v.int_ = i;
    return v;
}

YamlValue YamlValue::floating(double d) {
    YamlValue v;
    v.kind_ = Kind::Float;
    v.float_ = d;
    return v;
}

YamlValue YamlValue::string(std::string s) {
    YamlValue v;
    v.kind_ = Kind::String;
    v.text_ = std::move(s);
    return v;
}

YamlValue YamlValue::sequence(std::vector<YamlValue> items) {
    YamlValue v;
    v.kind_ = Kind::Sequence;
    v.items_ = std::move(items);
    return v;
}

YamlValue YamlValue::mapping(YamlMapping map) {
    YamlValue v;
    v.kind_ = Kind::Mapping;
    // Made non-const, so that take_mapping may move it out of its only owner.
    v.map_ = std::make_shared<YamlMapping>(std::move(map));
    return v;
}

// The tag is kept in text_ and the wrapped value as the single element of items_.
YamlValue YamlValue::tagged(std::string tag, YamlValue value) {
    YamlValue v;
    v.kind_ = Kind::Tagged;
    v.text_ = std::move(tag);
    v.items_.push_back(std::move(value));
    return v;
}

// Gives a shared empty mapping for any value without map_, so callers need not check the kind
// first.
const YamlMapping& YamlValue::as_mapping() const {
    static const YamlMapping empty;
    return map_ ? *map_ : empty;
}

// Moves the mapping out when this value holds the only reference and copies it when other values
// share it, as copies made for aliases do; either way this value is left without a mapping.
YamlMapping YamlValue::take_mapping() && {
    if (!map_) return {};
    YamlMapping out;
    if (map_.use_count() == 1) {
        out = std::move(const_cast<YamlMapping&>(*map_));
    } else {
        out = *map_;
    }
    map_.reset();
    return out;
}

const YamlValue& YamlValue::tagged_value() const {
    static const YamlValue null_value;
    // A value that is not tagged gives a static null.
    return kind_ == Kind::Tagged && !items_.empty() ? items_.front() : null_value;
}

// Strips tag layers one at a time until an untagged value is reached.
const YamlValue& YamlValue::untagged() const {
    const YamlValue* v = this;
    while (v->is_tagged()) v = &v->tagged_value();
    return *v;
}

std::optional<std::string> YamlValue::string_value() const {
    if (kind_ == Kind::String) return text_;
    return std::nullopt;
}

bool YamlValue::operator==(const YamlValue& o) const {
    if (kind_ != o.kind_) return false;
    switch (kind_) {
        case Kind::Null: return true;
        case Kind::Bool: return bool_ == o.bool_;
        case Kind::Int: return int_ == o.int_;
        // Any two NaNs count as equal, so a mapping holding .nan equals its copy.
        case Kind::Float: return float_ == o.float_ || (std::isnan(float_) && std::isnan(o.float_));
        case Kind::String: return text_ == o.text_;
        case Kind::Sequence: return items_ == o.items_;
        // Mappings compare by content, not by the shared pointer.
        case Kind::Mapping: return as_mapping() == o.as_mapping();
        case Kind::Tagged: return text_ == o.text_ && items_ == o.items_;
    }
    return false;
}

// ---------------------------------------------------------------------------
// split_frontmatter

namespace {

// Splits `text` into lines that keep their line feed; a last piece without one
// is a line when it is not empty. Calls f(offset, line).
template <class F>
void for_each_line(std::string_view text, F&& f) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        // Each piece keeps its '\n': "a\nb" gives "a\n" at 0 and "b" at 2. Returning false from f
        // stops the walk.
        std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        if (!f(pos, text.substr(pos, end - pos))) return;
        pos = end;
    }
}

}  // namespace

// Skips leading spaces, tabs, CRs, line feeds and the three-byte sequence below in any mix, then
// needs "---" with only blanks after it up to the first line feed.
std::optional<FrontmatterBlock> split_frontmatter(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        char c = text[pos];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++pos;
        } else if (text.substr(pos, 3) == "\xEF\xBB\xBF") {
            pos += 3;
        } else {
            break;
        }
    }
    // Empty or all-blank text has no front matter.
    if (pos >= text.size()) return std::nullopt;
    std::string_view rest = text.substr(pos);
    if (!rest.starts_with("---")) return std::nullopt;
    std::size_t nl = rest.find('\n', 3);
    if (nl == std::string_view::npos) return std::nullopt;
    // The rest of the opening line must be blank, so "---x" and "----" open no block; a lone "---"
    // with no line feed opens none either.
    if (!util::trim_unicode_ws(rest.substr(3, nl - 3)).empty()) return std::nullopt;

    FrontmatterBlock block;
    // yaml_start is an offset into the whole text, just past the opening line's line feed.
    block.yaml_start = pos + nl + 1;
    bool found = false;
    for_each_line(text.substr(block.yaml_start), [&](std::size_t off, std::string_view line) {
        // Only a line starting so can close the block.
        if (!line.starts_with("---") && !line.starts_with("...")) return true;
        std::string_view trimmed = util::rtrim_unicode_ws(line);
        // Trailing whitespace as rtrim_unicode_ws sees it is allowed after the marker, while
        // "---x" stays part of the YAML.
        if (trimmed == "---" || trimmed == "...") {
            // yaml_end is where the closing line starts and body_start lies past that line's line
            // feed; a closing line at the very end without one gives body_start equal to the text
            // size.
            block.yaml_end = block.yaml_start + off;
            block.body_start = block.yaml_end + line.size();
            found = true;
            return false;
        }
        return true;
    });
    // A block that is never closed is no front matter at all.
    if (!found) return std::nullopt;
    return block;
}

// ---------------------------------------------------------------------------
// The YAML reader

namespace {

// Limits of the front matter reader.
constexpr int kYamlMaxDepth = 128;
// Aliases are expanded into copies; more copied nodes than this in one
// document makes the front matter invalid (guards against alias bombs).
constexpr std::size_t kYamlMaxAliasNodes = 5000;

constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

// Unlike std::all_of, an empty string fails, so "0x" or "-" alone are not numbers.
bool all_of(std::string_view s, bool (*pred)(char)) { return !s.empty() && std::all_of(s.begin(), s.end(), pred); }
bool is_dec(char c) { return c >= '0' && c <= '9'; }
bool is_oct(char c) { return c >= '0' && c <= '7'; }
bool is_hex(char c) { return is_dec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Core-schema null, including the empty scalar, as in `key:` with nothing after it.
std::optional<YamlValue> resolve_null(std::string_view s) {
    if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return YamlValue::null();
    return std::nullopt;
}

std::optional<YamlValue> resolve_bool(std::string_view s) {
    if (s == "true" || s == "True" || s == "TRUE") return YamlValue::boolean(true);
    if (s == "false" || s == "False" || s == "FALSE") return YamlValue::boolean(false);
    return std::nullopt;
}

// A leading '+' is dropped because from_chars does not accept one; the remaining text must be
// consumed entirely.
std::optional<double> parse_double(std::string_view s) {
    std::string copy(s);
    if (!copy.empty() && copy[0] == '+') copy.erase(0, 1);
    double d = 0;
    auto res = std::from_chars(copy.data(), copy.data() + copy.size(), d);
    if (res.ec == std::errc::result_out_of_range) {
        // from_chars reports overflow without a value; strtod gives ±inf / 0.
        d = std::strtod(copy.c_str(), nullptr);
        return d;
    }
    if (res.ec != std::errc() || res.ptr != copy.data() + copy.size()) return std::nullopt;
    return d;
}

// The magnitude is parsed unsigned, which is what lets the most negative 64-bit value fit.
std::optional<YamlValue> resolve_int(std::string_view s) {
    auto parse_base = [](std::string_view digits, int base, bool negative) -> std::optional<YamlValue> {
        std::uint64_t mag = 0;
        auto res = std::from_chars(digits.data(), digits.data() + digits.size(), mag, base);
        if (res.ec != std::errc() || res.ptr != digits.data() + digits.size()) return std::nullopt;
        constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        if (!negative && mag <= max) return YamlValue::integer(static_cast<std::int64_t>(mag));
        // 0 - mag is computed in unsigned arithmetic and then converted, so "-9223372036854775808"
        // (mag 2^63) yields INT64_MIN.
        if (negative && mag <= max + 1) return YamlValue::integer(static_cast<std::int64_t>(0 - mag));
        return std::nullopt;
    };
    // Only lowercase "0o" and "0x" prefixes, without a sign. A prefixed value too large for 64
    // bits returns parse_base's nullopt directly, with no float fallback.
    if (s.size() > 2 && s[0] == '0' && s[1] == 'o' && all_of(s.substr(2), is_oct))
        return parse_base(s.substr(2), 8, false);
    if (s.size() > 2 && s[0] == '0' && s[1] == 'x' && all_of(s.substr(2), is_hex))
        return parse_base(s.substr(2), 16, false);
    bool negative = false;
    std::string_view digits = s;
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    // Only digits after the optional sign: "1_000" or "12a" are not integers.
    if (!all_of(digits, is_dec)) return std::nullopt;
    if (auto v = parse_base(digits, 10, negative)) return v;
    // Too large for a 64-bit integer: keep it as a floating-point number.
    if (auto d = parse_double(s)) return YamlValue::floating(*d);
    return std::nullopt;
}

// The shape is checked by hand before converting because from_chars also accepts texts such as
// "inf" and "nan", which are not floats in this schema.
std::optional<YamlValue> resolve_float(std::string_view s) {
    std::string_view body = s;
    bool negative = false;
    if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    if (body == ".inf" || body == ".Inf" || body == ".INF") {
        double inf = std::numeric_limits<double>::infinity();
        return YamlValue::floating(negative ? -inf : inf);
    }
    // .nan takes no sign: s, not body, is compared, so "-.nan" fails the digit check below and
    // stays a text.
    if (s == ".nan" || s == ".NaN" || s == ".NAN") return YamlValue::floating(std::numeric_limits<double>::quiet_NaN());
    // [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
    std::size_t i = 0;
    std::size_t int_digits = 0;
    while (i < body.size() && is_dec(body[i])) ++i, ++int_digits;
    std::size_t frac_digits = 0;
    bool dot = false;
    if (i < body.size() && body[i] == '.') {
        dot = true;
        ++i;
        while (i < body.size() && is_dec(body[i])) ++i, ++frac_digits;
    }
    // A digit is needed before or after the dot: "." and "+" fail, while "1." and ".5" pass.
    if (int_digits == 0 && (!dot || frac_digits == 0)) return std::nullopt;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '-' || body[i] == '+')) ++i;
        std::size_t exp_digits = 0;
        while (i < body.size() && is_dec(body[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return std::nullopt;
    }
    if (i != body.size()) return std::nullopt;
    std::string normalized(s);
    if (auto d = parse_double(normalized)) return YamlValue::floating(*d);
    return std::nullopt;
}

// Whether a plain scalar starting with `c` may be null ("~", "null") or a
// boolean ("true", "False").
bool is_null_or_bool_start(char c) {
    return c == '~' || c == 'n' || c == 'N' || c == 't' || c == 'T' || c == 'f' || c == 'F';
}

// A plain scalar by the YAML 1.2 core schema.
YamlValue resolve_plain(std::string_view s) {
    // A number starts with a sign, a dot or a digit; any other text is null,
    // a boolean or a text, told apart by its first character at once.
    if (!s.empty() && s.front() != '-' && s.front() != '+' && s.front() != '.' && !is_dec(s.front())) {
        // Only a text starting with one of these letters can be null or a boolean; any other goes
        // straight to text, so "yes" and "on" stay texts.
        if (is_null_or_bool_start(s.front())) {
            if (auto v = resolve_null(s)) return *v;
            if (auto v = resolve_bool(s)) return *v;
        }
        return YamlValue::string(std::string(s));
    }
    // The order matters: null first makes the empty scalar null, and int before float keeps "10"
    // an integer while "10.0" becomes a float.
    if (auto v = resolve_null(s)) return *v;
    if (auto v = resolve_bool(s)) return *v;
    if (auto v = resolve_int(s)) return *v;
    if (auto v = resolve_float(s)) return *v;
    return YamlValue::string(std::string(s));
}

// Thrown inside Reader for an invalid front matter; read_yaml_mapping_events turns it into
// nullopt.
struct Invalid {};

// A finished node together with its size and depth, so that an alias of it can be charged both in
// full.
struct Built {
    YamlValue value;
    std::size_t nodes = 1;  // nodes in the value
    int height = 0;         // collection levels in the value (a scalar has none)
};

// An open sequence or mapping: its anchor and tag wait for its end event, a mapping keeps its key
// in pending_key until the value arrives, and nodes starts at 1 to count the collection itself.
struct Frame {
    bool is_map = false;
    std::string anchor;
    std::string tag;
    std::vector<YamlValue> items;
    YamlMapping map;
    std::optional<YamlValue> pending_key;
    std::size_t nodes = 1;
    int child_height = 0;
};

// Drives libyaml's event parser and builds the values itself, counting alias copies and nesting as
// it goes; it owns the parser and frees it in its destructor, hence no copies.
class Reader {
public:
    explicit Reader(std::string_view yaml) : yaml_(yaml) {
        if (!yaml_parser_initialize(&parser_)) throw Invalid{};
        // The input is not copied: yaml_ must outlive the parser.
        yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(yaml_.data()), yaml_.size());
        // The encoding is fixed to UTF-8 rather than detected from the input.
        yaml_parser_set_encoding(&parser_, YAML_UTF8_ENCODING);
    }
    ~Reader() { yaml_parser_delete(&parser_); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Exactly one document whose root is a mapping is accepted; no document or several, a scalar,
    // sequence or tagged root, a parse error or a duplicate key all give nullopt.
    std::optional<YamlMapping> run() {
        int documents = 0;
        std::optional<YamlValue> root;
        while (true) {
            yaml_event_t event;
            if (!yaml_parser_parse(&parser_, &event)) return std::nullopt;
            // Frees each event at the end of its iteration, on every early return included.
            struct Guard {
                yaml_event_t* e;
                ~Guard() { yaml_event_delete(e); }
            } guard{&event};
            switch (event.type) {
                case YAML_STREAM_END_EVENT:
                    if (documents != 1 || !root || !root->is_mapping()) return std::nullopt;
                    return std::move(*root).take_mapping();
                case YAML_DOCUMENT_START_EVENT:
                    if (++documents > 1) return std::nullopt;
                    anchors_.clear();
                    break;
                case YAML_SCALAR_EVENT:
                    if (!add(scalar(event), root)) return std::nullopt;
                    break;
                case YAML_ALIAS_EVENT:
                    if (!add(alias(event), root)) return std::nullopt;
                    break;
                case YAML_SEQUENCE_START_EVENT:
                case YAML_MAPPING_START_EVENT: {
                    // Depth counts open collections, so the 129th nested one is refused.
                    if (static_cast<int>(stack_.size()) + 1 > kYamlMaxDepth) return std::nullopt;
                    Frame f;
                    f.is_map = event.type == YAML_MAPPING_START_EVENT;
                    const yaml_char_t* anchor =
                        f.is_map ? event.data.mapping_start.anchor : event.data.sequence_start.anchor;
                    const yaml_char_t* tag = f.is_map ? event.data.mapping_start.tag : event.data.sequence_start.tag;
                    if (anchor) f.anchor = reinterpret_cast<const char*>(anchor);
                    if (tag) f.tag = reinterpret_cast<const char*>(tag);
                    stack_.push_back(std::move(f));
                    break;
                }
                case YAML_SEQUENCE_END_EVENT:
                case YAML_MAPPING_END_EVENT: {
                    Frame f = std::move(stack_.back());
                    stack_.pop_back();
                    if (f.is_map && f.pending_key) return std::nullopt;
                    Built b;
                    b.value = f.is_map ? YamlValue::mapping(std::move(f.map)) : YamlValue::sequence(std::move(f.items));
                    b.nodes = f.nodes;
                    // A collection's height is one more than its tallest child's; a scalar counts
                    // 0.
                    b.height = f.child_height + 1;
                    // The non-specific tag "!" is dropped, explicit core seq and map tags are
                    // checked against the collection's kind and dropped, and any other tag wraps
                    // the value.
                    if (!f.tag.empty() && f.tag != "!") {
                        std::string_view tag = f.tag;
                        if (tag == std::string(kCoreTagPrefix) + "seq" || tag == std::string(kCoreTagPrefix) + "map") {
                            // The two core names end in 'p' and 'q', so the last letter tells
                            // which was written: a core seq tag on a mapping is invalid.
                            if ((tag.back() == 'p') != f.is_map) return std::nullopt;
                        } else {
                            b.value = YamlValue::tagged(f.tag, std::move(b.value));
                        }
                    }
                    // A later anchor with the same name replaces the earlier one, so an alias gets
                    // the most recent.
                    if (!f.anchor.empty()) anchors_[f.anchor] = b;
                    if (!add(std::move(b), root)) return std::nullopt;
                    break;
                }
                default: break;
            }
        }
    }

private:
    // Untagged plain text goes through the core schema and quoted or block text stays text; core
    // tags are strict, so a value that does not fit its tag, e.g. an int tag on "abc", makes the
    // front matter invalid, while any other tag wraps the resolved value.
    Built scalar(const yaml_event_t& event) {
        const auto& s = event.data.scalar;
        std::string_view text(reinterpret_cast<const char*>(s.value), s.length);
        bool plain = s.style == YAML_PLAIN_SCALAR_STYLE;
        std::string tag = s.tag ? reinterpret_cast<const char*>(s.tag) : "";
        Built b;
        if (tag.empty()) {
            b.value = plain ? resolve_plain(text) : YamlValue::string(std::string(text));
        } else if (tag == "!") {
            b.value = YamlValue::string(std::string(text));
        } else if (tag.starts_with(kCoreTagPrefix) && tag.size() > kCoreTagPrefix.size()) {
            std::string_view name = std::string_view(tag).substr(kCoreTagPrefix.size());
            std::optional<YamlValue> v;
            if (name == "str") v = YamlValue::string(std::string(text));
            else if (name == "null") v = resolve_null(text);
            else if (name == "bool") v = resolve_bool(text);
            else if (name == "int") v = resolve_int(text);
            else if (name == "float") {
                v = resolve_float(text);
                if (!v) {
                    // A float tag also takes integer text: "3" gives 3.0 and "0x10" gives 16.0.
                    if (auto i = resolve_int(text)) v = YamlValue::floating(static_cast<double>(i->as_int()));
                }
            } else {
                // Other core names keep their tag around the resolved value.
                v = YamlValue::tagged(tag, plain ? resolve_plain(text) : YamlValue::string(std::string(text)));
            }
            if (!v) throw Invalid{};
            b.value = std::move(*v);
        } else {
            b.value = YamlValue::tagged(tag, plain ? resolve_plain(text) : YamlValue::string(std::string(text)));
        }
        // An anchored scalar is stored with 1 node and height 0.
        if (s.anchor) anchors_[reinterpret_cast<const char*>(s.anchor)] = b;
        return b;
    }

    // Expands an alias into a copy of the anchored value, adding its node count to a total kept
    // for the whole document; a collection holding aliases counts their copies too, so aliasing it
    // again charges them again. E.g. an anchored list of 100 items counts 101 nodes, so 49 aliases
    // of it total 4949 and pass, while 50 reach 5050 and fail.
    Built alias(const yaml_event_t& event) {
        auto it = anchors_.find(reinterpret_cast<const char*>(event.data.alias.anchor));
        if (it == anchors_.end()) throw Invalid{};
        const Built& target = it->second;
        alias_nodes_ += target.nodes;
        if (alias_nodes_ > kYamlMaxAliasNodes) throw Invalid{};
        // The copy lands at the current nesting, so its height must still fit under the depth
        // limit.
        if (static_cast<int>(stack_.size()) + target.height > kYamlMaxDepth) throw Invalid{};
        return target;
    }

    // Attaches a finished value to the open collection (or makes it the root).
    bool add(Built b, std::optional<YamlValue>& root) {
        // With no open collection the value becomes the root.
        if (stack_.empty()) {
            root = std::move(b.value);
            return true;
        }
        Frame& f = stack_.back();
        // Size and height grow for keys as well as values, so mapping keys count toward the alias
        // limit too.
        f.nodes += b.nodes;
        f.child_height = std::max(f.child_height, b.height);
        if (!f.is_map) {
            f.items.push_back(std::move(b.value));
            return true;
        }
        if (!f.pending_key) {
            f.pending_key = std::move(b.value);
            return true;
        }
        // A duplicate key makes insert return false, which ends parsing with nullopt.
        bool fresh = f.map.insert(std::move(*f.pending_key), std::move(b.value));
        f.pending_key.reset();
        return fresh;
    }

    std::string_view yaml_;
    yaml_parser_t parser_{};
    std::vector<Frame> stack_;
    // Each anchor maps to a full copy of its node; mappings inside are shared with the original
    // through map_.
    std::map<std::string, Built> anchors_;
    std::size_t alias_nodes_ = 0;
};

// ---------------------------------------------------------------------------
// The quick reader: most front matters are a list of `key: value` lines with
// plain or quoted one-line scalars and short lists. Those are read here, a line
// at a time, into exactly the mapping the event parser builds; a text with
// anything else (comments, anchors, tags, block scalars, multi-line values,
// escapes, tabs, CR, other indentation...) is left to libyaml.

// Printable as libyaml reads it (and not a line break of its own: NEL, LS, PS):
// a line that passes holds no control character, no BOM and no ill-formed UTF-8.
bool printable_line(std::string_view line) {
    // ASCII controls (tab included), DEL, 0x80–0x9F, surrogates, U+FFFE and U+FFFF, U+2028, U+2029
    // and U+FEFF fail. The caller has already removed the line feed, so any CR or tab left sends
    // the whole text to libyaml.
    std::size_t pos = 0;
    while (pos < line.size()) {
        const auto c = static_cast<unsigned char>(line[pos]);
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F) return false;
            ++pos;
            continue;
        }
        char32_t cp = 0;
        const std::size_t n = util::utf8_decode(line, pos, cp);
        // A decode length of 0 is taken as ill-formed UTF-8 and fails the line.
        if (n == 0) return false;
        const bool printable = (cp >= 0xA0 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) || cp >= 0x10000;
        if (!printable || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF) return false;
        pos += n;
    }
    return true;
}

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_dec(c); }

// A one-line scalar in block context: plain, or quoted without escapes or
// inner quotes, ending the line. The line is printable (checked by the caller).
std::optional<YamlValue> simple_scalar(std::string_view s) {
    // Empty text or a trailing space sends the line to libyaml.
    if (s.empty() || s.back() == ' ') return std::nullopt;
    const char first = s.front();
    if (first == '"' || first == '\'') {
        if (s.size() < 2 || s.back() != first) return std::nullopt;
        const std::string_view inner = s.substr(1, s.size() - 2);
        // A quote of the same kind inside is refused, since YAML escapes it ('' in single quotes,
        // a backslash in double quotes); e.g. 'it''s' is left to libyaml.
        if (inner.find(first) != std::string_view::npos) return std::nullopt;
        if (first == '"' && inner.find('\\') != std::string_view::npos) return std::nullopt;
        return YamlValue::string(std::string(inner));
    }
    // A plain scalar may start only with these characters; indicators such as '&', '*', '!', '|',
    // '>', '%', '@', '{', '?' or ',' send the line to libyaml, and '-' is allowed only when not
    // followed by a space.
    const bool plain_start = is_ascii_alnum(first) || static_cast<unsigned char>(first) >= 0x80 || first == '_' ||
                             first == '.' || first == '/' || first == '(' || first == '$' || first == '~' ||
                             first == '+' || first == '=' || first == '^' || first == ';' ||
                             (first == '-' && s.size() > 1 && s[1] != ' ');
    if (!plain_start) return std::nullopt;
    // Any '#' is refused, so "C#" goes to libyaml too.
    if (s.find('#') != std::string_view::npos) return std::nullopt;
    // A colon followed by a space, or ending the text, would start a nested mapping and is
    // refused; "a:b" and "12:30" stay plain texts.
    for (std::size_t colon = s.find(':'); colon != std::string_view::npos; colon = s.find(':', colon + 1)) {
        if (colon + 1 == s.size() || s[colon + 1] == ' ') return std::nullopt;
    }
    return resolve_plain(s);
}

// A one-line flow list: `[]`, or words of [A-Za-z0-9_./+-] (not starting
// with '+' or '-') separated by ", ".
std::optional<YamlValue> simple_flow_list(std::string_view s) {
    // Items are resolved as plain scalars, so "[1, true, x]" gives an integer, a boolean and a
    // text; "[]" gives an empty list. The separator must be exactly ", ": "[a,b]" and "[a , b]" go
    // to libyaml.
    if (s.size() < 2 || s.front() != '[' || s.back() != ']') return std::nullopt;
    std::string_view inner = s.substr(1, s.size() - 2);
    std::vector<YamlValue> items;
    while (!inner.empty()) {
        const std::size_t comma = inner.find(", ");
        const std::string_view item = inner.substr(0, comma);
        if (item.empty() || item.front() == '+' || item.front() == '-') return std::nullopt;
        for (char c : item) {
            if (!is_ascii_alnum(c) && c != '_' && c != '.' && c != '/' && c != '+' && c != '-') return std::nullopt;
        }
        items.push_back(resolve_plain(item));
        if (comma == std::string_view::npos) break;
        inner.remove_prefix(comma + 2);
        if (inner.empty()) return std::nullopt;  // a trailing ", "
    }
    return YamlValue::sequence(std::move(items));
}

// A top-level `key:` or `key: value` line: the key a word of
// [A-Za-z0-9_-] starting with a letter or '_' that reads as a text.
std::optional<std::pair<std::string_view, std::string_view>> simple_key_line(std::string_view line) {
    std::size_t k = 0;
    while (k < line.size() && (is_ascii_alnum(line[k]) || line[k] == '_' || line[k] == '-')) ++k;
    if (k == 0 || k > 128 || is_dec(line[0]) || line[0] == '-') return std::nullopt;
    if (k == line.size() || line[k] != ':') return std::nullopt;
    const std::string_view key = line.substr(0, k);
    // The key starts with a letter or "_": a number it cannot be.
    if (is_null_or_bool_start(key.front()) && (resolve_null(key) || resolve_bool(key))) return std::nullopt;
    if (k + 1 == line.size()) return std::make_pair(key, std::string_view{});
    // "key:value" without a space is refused; YAML reads it as one plain scalar, not a pair.
    if (line[k + 1] != ' ') return std::nullopt;
    std::string_view value = line.substr(k + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (value.empty()) return std::nullopt;  // trailing blanks
    return std::make_pair(key, value);
}

// Accepts only top-level key lines, each with an inline scalar or flow list, a block list below
// it, or nothing (null). Any line it cannot place makes it return nullopt, so that libyaml reads
// the whole text; it never returns a partial mapping.
std::optional<YamlMapping> read_simple_mapping(std::string_view yaml) {
    std::vector<std::string_view> lines;
    for_each_line(yaml, [&](std::size_t, std::string_view line) {
        if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
        if (!line.empty()) lines.push_back(line);  // empty lines separate nothing here
        return true;
    });
    // All lines are checked before any is parsed, so one unprintable line anywhere hands the whole
    // text to libyaml.
    for (const auto& line : lines) {
        if (!printable_line(line)) return std::nullopt;
    }
    YamlMapping map;
    std::size_t i = 0;
    while (i < lines.size()) {
        // Every line not taken by a block list must be a key line; an indented continuation or a
        // comment line fails here.
        const auto key_line = simple_key_line(lines[i++]);
        if (!key_line) return std::nullopt;
        const auto [key, text] = *key_line;
        std::optional<YamlValue> value;
        if (!text.empty()) {
            value = text.front() == '[' ? simple_flow_list(text) : simple_scalar(text);
        } else if (i < lines.size() && lines[i].find_first_not_of(' ') < lines[i].size() &&
                   lines[i].substr(lines[i].find_first_not_of(' '), 2) == "- ") {
            // A block list: every item "- scalar" at the indentation of the first.
            const std::size_t indent = lines[i].find_first_not_of(' ');
            std::vector<YamlValue> items;
            // The list ends at the first line with other indentation or without "- ", which must
            // then be a key line; e.g. "tags:\n  - a\n  - b\nx: 1" gives tags [a, b] and x 1.
            // Indentation 0 is allowed as well.
            while (i < lines.size() && lines[i].find_first_not_of(' ') == indent &&
                   lines[i].substr(indent, 2) == "- ") {
                const std::string_view item = lines[i++].substr(indent + 2);
                // Empty items, items with extra spaces after the dash and flow lists inside a list
                // are refused.
                if (item.empty() || item.front() == ' ' || item.front() == '[') return std::nullopt;
                auto scalar = simple_scalar(item);
                if (!scalar) return std::nullopt;
                items.push_back(std::move(*scalar));
            }
            value = YamlValue::sequence(std::move(items));
        } else {
            // "key:" with nothing usable below resolves as an empty plain scalar, to null.
            value = resolve_plain("");
        }
        if (!value) return std::nullopt;
        if (!map.insert(YamlValue::string(std::string(key)), std::move(*value))) return std::nullopt;
    }
    // An empty or all-blank block is left to libyaml.
    if (map.empty()) return std::nullopt;
    return map;
}

std::optional<YamlMapping> read_yaml_mapping_events(std::string_view yaml) {
    try {
        Reader reader(yaml);
        return reader.run();
    } catch (const Invalid&) {
        return std::nullopt;
    }
}

std::optional<YamlMapping> read_yaml_mapping(std::string_view yaml) {
    // libyaml runs only when the quick reader refuses the text; a refusal is not an error by
    // itself.
    if (auto map = read_simple_mapping(yaml)) return map;
    return read_yaml_mapping_events(yaml);
}

}  // namespace

namespace detail {
// Each reader on its own, with no fallback to the other.
std::optional<YamlMapping> read_simple_yaml_mapping(std::string_view yaml) { return read_simple_mapping(yaml); }
std::optional<YamlMapping> read_yaml_mapping_with_libyaml(std::string_view yaml) {
    return read_yaml_mapping_events(yaml);
}
}  // namespace detail

// Gives the mapping and the body after the closing line; no block, or a block that is not a valid
// mapping, gives nullopt.
std::optional<std::pair<YamlMapping, std::string_view>> parse_frontmatter(std::string_view text) {
    auto block = split_frontmatter(text);
    if (!block) return std::nullopt;
    auto map = read_yaml_mapping(text.substr(block->yaml_start, block->yaml_end - block->yaml_start));
    if (!map) return std::nullopt;
    return std::make_pair(std::move(*map), text.substr(block->body_start));
}

std::optional<std::string> frontmatter_string(const YamlMapping& map, std::string_view key) {
    const YamlValue* v = map.find(key);
    if (!v) return std::nullopt;
    // Tags are looked through, so a tagged text still gives its text; non-text values such as 42
    // or true give nullopt, not their spelling.
    return v->untagged().string_value();
}

// ---------------------------------------------------------------------------
// set_frontmatter_field

std::string set_frontmatter_field(std::string_view text, std::string_view key, std::string_view value) {
    auto block = split_frontmatter(text);
    // Text without front matter comes back unchanged.
    if (!block) return std::string(text);
    std::string_view yaml = text.substr(block->yaml_start, block->yaml_end - block->yaml_start);
    // An appended line ends in CRLF when the block holds any CRLF or the closing line is
    // "---\r\n", and in LF otherwise.
    bool crlf = yaml.find("\r\n") != std::string_view::npos ||
                (text.size() - block->yaml_end >= 5 && text.substr(block->yaml_end, 5) == "---\r\n");
    // The first line starting with "key:" at column 0 wins; "titles:" does not match the key
    // "title", since the colon must follow directly, and indented lines never match.
    std::string prefix = std::string(key) + ":";

    std::optional<std::pair<std::size_t, std::size_t>> hit;  // [start, content end) in `text`
    for_each_line(yaml, [&](std::size_t off, std::string_view line) {
        if (!line.starts_with(prefix)) return true;
        std::size_t len = line.size();
        while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) --len;
        hit = {block->yaml_start + off, block->yaml_start + off + len};
        return false;
    });

    std::string out;
    out.reserve(text.size() + key.size() + value.size() + 4);
    if (hit) {
        out.append(text.substr(0, hit->first));
        // The value is written as given, with no quoting or escaping.
        out.append(key).append(": ").append(value);
        out.append(text.substr(hit->second));
    } else {
        // A missing key is appended as the block's last line, just before the closing line.
        out.append(text.substr(0, block->yaml_end));
        out.append(key).append(": ").append(value).append(crlf ? "\r\n" : "\n");
        out.append(text.substr(block->yaml_end));
    }
    return out;
}

}  // namespace zorv::knowledge
