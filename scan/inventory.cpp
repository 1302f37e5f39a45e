#include "scan/inventory.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <limits>

#include <fmt/format.h>

#include "project/error.hpp"
#include "util/utf8_text.hpp"

namespace zorv::scan {

// ---------------------------------------------------------------------------
// Writing

namespace {

using ojson = nlohmann::ordered_json;

ojson string_array(const std::vector<std::string>& items) {
    ojson array = ojson::array();
    for (const auto& item : items) array.push_back(item);
    return array;
}

ojson marker_json(const Marker& marker) {
    ojson object = ojson::object();
    object["kind"] = marker.kind;
    object["path"] = marker.path;
    object["line"] = marker.line;
    object["text"] = marker.text;
    return object;
}

ojson module_json(const ModuleInfo& module) {
    ojson object = ojson::object();
    object["name"] = module.name;
    object["path"] = module.path;
    object["files"] = module.files;
    object["bytes"] = module.bytes;
    object["languages"] = string_array(module.languages);
    object["has_tests"] = module.has_tests;
    object["recursive"] = module.recursive;
    object["code_files"] = module.code_files;
    return object;
}

ojson git_json(const GitStats& git) {
    ojson object = ojson::object();
    object["commits_analyzed"] = git.commits_analyzed;
    object["last_commit"] = git.last_commit ? ojson(*git.last_commit) : ojson(nullptr);
    object["authors"] = string_array(git.authors);
    ojson hotspots = ojson::object();
    for (const auto& [path, count] : git.hotspots) hotspots[path] = count;
    object["hotspots"] = std::move(hotspots);
    return object;
}

ojson openspec_json(const OpenSpecInventory& openspec) {
    ojson object = ojson::object();
    object["path"] = openspec.path;
    object["capabilities"] = string_array(openspec.capabilities);
    object["changes_active"] = string_array(openspec.changes_active);
    object["changes_archived"] = string_array(openspec.changes_archived);
    return object;
}

}  // namespace

void write_markers_json(nlohmann::ordered_json& object, const std::vector<Marker>& markers) {
    ojson array = ojson::array();
    for (const auto& marker : markers) array.push_back(marker_json(marker));
    object["markers"] = std::move(array);
}

void write_modules_json(nlohmann::ordered_json& object, const std::vector<ModuleInfo>& modules) {
    ojson array = ojson::array();
    for (const auto& module : modules) array.push_back(module_json(module));
    object["modules"] = std::move(array);
}

std::string serialize_inventory(const Inventory& inv) {
    ojson root = ojson::object();
    root["version"] = inv.version;
    root["generated_at"] = inv.generated_at;
    root["project_root"] = inv.project_root;
    root["total_files"] = inv.total_files;
    root["total_bytes"] = inv.total_bytes;
    ojson languages = ojson::object();
    for (const auto& [name, stats] : inv.languages) {
        ojson entry = ojson::object();
        entry["files"] = stats.files;
        entry["bytes"] = stats.bytes;
        entry["lines"] = stats.lines;
        languages[name] = std::move(entry);
    }
    root["languages"] = std::move(languages);
    root["manifests"] = string_array(inv.manifests);
    root["frameworks"] = string_array(inv.frameworks);
    root["entrypoints"] = string_array(inv.entrypoints);
    root["test_files"] = string_array(inv.test_files);
    root["test_frameworks"] = string_array(inv.test_frameworks);
    root["disabled_tests"] = string_array(inv.disabled_tests);
    root["ci_files"] = string_array(inv.ci_files);
    root["doc_files"] = string_array(inv.doc_files);
    write_markers_json(root, inv.markers);
    root["git"] = inv.git ? git_json(*inv.git) : ojson(nullptr);
    root["openspec"] = inv.openspec ? openspec_json(*inv.openspec) : ojson(nullptr);
    write_modules_json(root, inv.modules);
    // Invalid UTF-8 (never produced by the scan) becomes U+FFFD instead of failing.
    return root.dump(2, ' ', false, ojson::error_handler_t::replace);
}

std::string format_generated_at(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto secs = floor<seconds>(time);
    const auto nanos = duration_cast<nanoseconds>(time - secs).count();
    const std::time_t t = system_clock::to_time_t(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900,
                                   tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (nanos != 0) {
        if (nanos % 1000000 == 0) {
            text += fmt::format(".{:03}", nanos / 1000000);
        } else if (nanos % 1000 == 0) {
            text += fmt::format(".{:06}", nanos / 1000);
        } else {
            text += fmt::format(".{:09}", nanos);
        }
    }
    text += "+00:00";
    return text;
}

// ---------------------------------------------------------------------------
// Reading

namespace {

constexpr int kMaxDepth = 128;

std::string float_text(double value) {
    char buf[64];
    auto result = std::to_chars(buf, buf + sizeof buf, value);
    std::string text(buf, result.ptr);
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}


struct Number {
    std::string text;
    bool is_float = false;
    bool negative = false;
    bool overflow = false;  // integer beyond 64 bits
    std::uint64_t magnitude = 0;
    double value = 0.0;
};

// How a record behaves when a field is not given.
enum class Missing { Required, Absent, Default };

struct Field {
    const char* name;
    Missing missing;
    std::function<void()> read;           // reads the value at the current position
    std::function<void()> use_default;    // for Absent and Default
};

class Reader {
public:
    explicit Reader(std::string_view text) : s_(text) {}

    Inventory read_document() {
        Inventory inv;
        read_inventory(inv);
        skip_ws();
        if (i_ < s_.size()) fail_peek("trailing characters");
        return inv;
    }

private:
    std::string_view s_;
    std::size_t i_ = 0;
    int depth_ = 0;

    // -- errors ------------------------------------------------------------

    [[noreturn]] void fail_at(const std::string& message, std::size_t index) const {
        std::size_t line = 1;
        std::size_t line_start = 0;
        for (std::size_t k = 0; k < index && k < s_.size(); ++k) {
            if (s_[k] == '\n') {
                ++line;
                line_start = k + 1;
            }
        }
        throw project::CoreError::json(
            fmt::format("{} at line {} column {}", message, line, index - line_start));
    }
    // At the last byte consumed.
    [[noreturn]] void fail(const std::string& message) const { fail_at(message, i_); }
    // At the byte looked at but not consumed.
    [[noreturn]] void fail_peek(const std::string& message) const {
        fail_at(message, std::min(s_.size(), i_ + 1));
    }

    // -- lexing --------------------------------------------------------------

    // Skips whitespace; returns the next byte, or -1 at the end.
    int skip_ws() {
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                ++i_;
            } else {
                return static_cast<unsigned char>(c);
            }
        }
        return -1;
    }

    int peek() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1; }

    void enter() {
        if (++depth_ > kMaxDepth) fail_peek("recursion limit exceeded");
    }
    void leave() { --depth_; }

    void parse_ident(std::string_view rest) {
        for (char expected : rest) {
            if (i_ >= s_.size()) fail_peek("EOF while parsing a value");
            if (s_[i_++] != expected) fail("expected ident");
        }
    }

    // The current byte is the opening quotation mark.
    std::string parse_string() {
        ++i_;
        std::string out;
        while (true) {
            if (i_ >= s_.size()) fail_peek("EOF while parsing a string");
            const auto c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                ++i_;
                return out;
            }
            if (c < 0x20) {
                ++i_;
                fail("control character (\\u0000-\\u001F) found while parsing a string");
            }
            if (c == '\\') {
                ++i_;
                parse_escape(out);
                continue;
            }
            if (c >= 0x80) {
                char32_t cp = 0;
                const std::size_t len = util::utf8_decode(s_, i_, cp);
                if (len == 0) {
                    ++i_;
                    fail("invalid unicode code point");
                }
                out.append(s_.substr(i_, len));
                i_ += len;
                continue;
            }
            out += static_cast<char>(c);
            ++i_;
        }
    }

    std::uint32_t parse_hex4() {
        std::uint32_t value = 0;
        for (int k = 0; k < 4; ++k) {
            if (i_ >= s_.size()) fail_peek("EOF while parsing a string");
            const char c = s_[i_++];
            if (!is_hex(c)) fail("invalid escape");
            value = value * 16 + static_cast<std::uint32_t>(hex_value(c));
        }
        return value;
    }

    void parse_escape(std::string& out) {
        if (i_ >= s_.size()) fail_peek("EOF while parsing a string");
        const char c = s_[i_++];
        switch (c) {
            case '"': out += '"'; return;
            case '\\': out += '\\'; return;
            case '/': out += '/'; return;
            case 'b': out += '\b'; return;
            case 'f': out += '\f'; return;
            case 'n': out += '\n'; return;
            case 'r': out += '\r'; return;
            case 't': out += '\t'; return;
            case 'u': break;
            default: fail("invalid escape");
        }
        std::uint32_t cp = parse_hex4();
        if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i_ >= s_.size()) fail_peek("EOF while parsing a string");
            if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') {
                fail_peek("unexpected end of hex escape");
            }
            i_ += 2;
            const std::uint32_t low = parse_hex4();
            if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        if (cp > 0x10FFFF) fail("invalid unicode code point");
        append_utf8(out, cp);
    }

    bool is_digit_at(std::size_t k) const { return k < s_.size() && s_[k] >= '0' && s_[k] <= '9'; }

    // The current byte is "-" or a digit.
    Number parse_number() {
        Number n;
        const std::size_t start = i_;
        if (s_[i_] == '-') {
            n.negative = true;
            ++i_;
        }
        if (i_ >= s_.size()) fail_peek("EOF while parsing a value");
        if (!is_digit_at(i_)) {
            ++i_;
            fail("invalid number");
        }
        if (s_[i_] == '0') {
            ++i_;
            if (is_digit_at(i_)) {
                ++i_;
                fail("invalid number");
            }
        } else {
            while (is_digit_at(i_)) {
                const auto d = static_cast<std::uint64_t>(s_[i_] - '0');
                if (n.magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) n.overflow = true;
                n.magnitude = n.magnitude * 10 + d;
                ++i_;
            }
        }
        if (i_ < s_.size() && s_[i_] == '.') {
            n.is_float = true;
            ++i_;
            if (i_ >= s_.size()) fail_peek("EOF while parsing a value");
            if (!is_digit_at(i_)) {
                ++i_;
                fail("invalid number");
            }
            while (is_digit_at(i_)) ++i_;
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            n.is_float = true;
            ++i_;
            if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
            if (i_ >= s_.size()) fail_peek("EOF while parsing a value");
            if (!is_digit_at(i_)) {
                ++i_;
                fail("invalid number");
            }
            while (is_digit_at(i_)) ++i_;
        }
        n.text = std::string(s_.substr(start, i_ - start));
        if (n.is_float) {
            n.value = std::strtod(n.text.c_str(), nullptr);
            if (std::isinf(n.value)) fail("number out of range");
        }
        return n;
    }

    // Skips any value (unknown keys).
    void skip_value() {
        const int c = skip_ws();
        switch (c) {
            case -1: fail_peek("EOF while parsing a value");
            case '"': parse_string(); return;
            case 't': ++i_; parse_ident("rue"); return;
            case 'f': ++i_; parse_ident("alse"); return;
            case 'n': ++i_; parse_ident("ull"); return;
            case '[': {
                enter();
                ++i_;
                bool first = true;
                while (next_element(first)) skip_value();
                ++i_;
                leave();
                return;
            }
            case '{': {
                enter();
                ++i_;
                bool first = true;
                std::string key;
                while (next_key(first, key)) {
                    parse_colon();
                    skip_value();
                }
                ++i_;
                leave();
                return;
            }
            default:
                if (c == '-' || (c >= '0' && c <= '9')) {
                    parse_number();
                    return;
                }
                fail_peek("expected value");
        }
    }

    // Reads the value found where another kind was expected, and fails with
    // "invalid type: <what>, expected <expected>".
    [[noreturn]] void invalid_type(const std::string& expected) {
        const int c = skip_ws();
        std::string found;
        switch (c) {
            case -1: fail_peek("EOF while parsing a value");
            case '"': found = "string " + platform::debug_quote(parse_string()); break;
            case 't': ++i_; parse_ident("rue"); found = "boolean `true`"; break;
            case 'f': ++i_; parse_ident("alse"); found = "boolean `false`"; break;
            case 'n': ++i_; parse_ident("ull"); found = "null"; break;
            case '[': found = "sequence"; break;
            case '{': found = "map"; break;
            default:
                if (c == '-' || (c >= '0' && c <= '9')) {
                    const Number n = parse_number();
                    if (n.is_float) {
                        found = "floating point `" + float_text(n.value) + "`";
                    } else {
                        found = "integer `" + n.text + "`";
                    }
                    break;
                }
                fail_peek("expected value");
        }
        fail("invalid type: " + found + ", expected " + expected);
    }

    // Sequence step: true when another element follows (positioned at it);
    // false at the closing "]", which is left unconsumed.
    bool next_element(bool& first) {
        int c = skip_ws();
        if (c == ']') return false;
        if (c == ',' && !first) {
            ++i_;
            c = skip_ws();
        } else if (c == -1) {
            fail_peek("EOF while parsing a list");
        } else if (!first) {
            fail_peek("expected `,` or `]`");
        }
        first = false;
        if (c == ']') fail_peek("trailing comma");
        if (c == -1) fail_peek("EOF while parsing a value");
        return true;
    }

    // Object step: true with the next key read; false at the closing "}",
    // which is left unconsumed.
    bool next_key(bool& first, std::string& key) {
        int c = skip_ws();
        if (c == '}') return false;
        if (c == ',' && !first) {
            ++i_;
            c = skip_ws();
        } else if (c == -1) {
            fail_peek("EOF while parsing an object");
        } else if (!first) {
            fail_peek("expected `,` or `}`");
        }
        first = false;
        if (c == '"') {
            key = parse_string();
            return true;
        }
        if (c == '}') fail_peek("trailing comma");
        if (c == -1) fail_peek("EOF while parsing a value");
        const bool value_start = c == '-' || (c >= '0' && c <= '9') || c == '{' || c == '[' ||
                                 c == 't' || c == 'f' || c == 'n';
        if (value_start) fail_peek("key must be a string");
        fail_peek("expected `\"`");
    }

    void parse_colon() {
        const int c = skip_ws();
        if (c == ':') {
            ++i_;
            return;
        }
        if (c == -1) fail_peek("EOF while parsing an object");
        fail_peek("expected `:`");
    }

    // -- typed values ------------------------------------------------------------

    void read_string(std::string& out) {
        const int c = skip_ws();
        if (c == '"') {
            out = parse_string();
            return;
        }
        invalid_type("a string");
    }

    void read_bool(bool& out) {
        const int c = skip_ws();
        if (c == 't') {
            ++i_;
            parse_ident("rue");
            out = true;
            return;
        }
        if (c == 'f') {
            ++i_;
            parse_ident("alse");
            out = false;
            return;
        }
        invalid_type("a boolean");
    }

    std::uint64_t read_unsigned(std::uint64_t max, const char* type) {
        const int c = skip_ws();
        if (c == '-' || (c >= '0' && c <= '9')) {
            const Number n = parse_number();
            if (n.is_float) fail(fmt::format("invalid type: floating point `{}`, expected {}",
                                             float_text(n.value), type));
            if (n.negative && n.magnitude == 0 && !n.overflow) return 0;
            if (n.negative || n.overflow || n.magnitude > max) {
                fail(fmt::format("invalid value: integer `{}`, expected {}", n.text, type));
            }
            return n.magnitude;
        }
        invalid_type(type);
    }

    void read_u64(std::uint64_t& out) {
        out = read_unsigned(std::numeric_limits<std::uint64_t>::max(), "u64");
    }
    void read_u32(std::uint32_t& out) {
        out = static_cast<std::uint32_t>(read_unsigned(std::numeric_limits<std::uint32_t>::max(), "u32"));
    }

    // An optional value: null reads as absent.
    template <class T, class F>
    void read_optional(std::optional<T>& out, F&& read_value) {
        if (skip_ws() == 'n') {
            ++i_;
            parse_ident("ull");
            out.reset();
            return;
        }
        T value{};
        read_value(value);
        out = std::move(value);
    }

    template <class T, class F>
    void read_list(std::vector<T>& out, F&& read_item) {
        if (skip_ws() != '[') invalid_type("a sequence");
        enter();
        ++i_;
        out.clear();
        bool first = true;
        while (next_element(first)) {
            T item{};
            read_item(item);
            out.push_back(std::move(item));
        }
        ++i_;
        leave();
    }

    void read_string_list(std::vector<std::string>& out) {
        read_list(out, [&](std::string& s) { read_string(s); });
    }

    template <class T, class F>
    void read_map(std::map<std::string, T>& out, F&& read_value) {
        if (skip_ws() != '{') invalid_type("a map");
        enter();
        ++i_;
        out.clear();
        bool first = true;
        std::string key;
        while (next_key(first, key)) {
            parse_colon();
            T value{};
            read_value(value);
            out[key] = std::move(value);  // a repeated key keeps its last value
        }
        ++i_;
        leave();
    }

    // -- records -------------------------------------------------------------------

    void read_struct(const char* name, std::vector<Field>& fields) {
        const std::string type_name = std::string("struct ") + name;
        const int c = skip_ws();
        if (c == -1) fail_peek("EOF while parsing a value");
        if (c == '{') {
            enter();
            ++i_;
            std::vector<bool> seen(fields.size(), false);
            bool first = true;
            std::string key;
            while (next_key(first, key)) {
                std::size_t index = fields.size();
                for (std::size_t k = 0; k < fields.size(); ++k) {
                    if (key == fields[k].name) {
                        index = k;
                        break;
                    }
                }
                if (index < fields.size() && seen[index]) {
                    fail(fmt::format("duplicate field `{}`", fields[index].name));
                }
                parse_colon();
                if (index == fields.size()) {
                    skip_value();
                    continue;
                }
                seen[index] = true;
                fields[index].read();
            }
            ++i_;
            for (std::size_t k = 0; k < fields.size(); ++k) {
                if (seen[k]) continue;
                if (fields[k].missing == Missing::Required) {
                    fail(fmt::format("missing field `{}`", fields[k].name));
                }
                fields[k].use_default();
            }
            leave();
            return;
        }
        if (c == '[') {
            enter();
            ++i_;
            bool first = true;
            std::size_t given = 0;
            for (auto& field : fields) {
                if (!next_element(first)) {
                    if (field.missing != Missing::Default) {
                        ++i_;
                        fail(fmt::format("invalid length {}, expected {} with {} elements", given,
                                         type_name, fields.size()));
                    }
                    field.use_default();
                    continue;
                }
                field.read();
                ++given;
            }
            // The array must close right after the last field.
            int d = skip_ws();
            if (d == ',') {
                ++i_;
                d = skip_ws();
                if (d == ']') fail_peek("trailing comma");
                fail_peek("trailing characters");
            }
            if (d == -1) fail_peek("EOF while parsing a list");
            if (d != ']') fail_peek("trailing characters");
            ++i_;
            leave();
            return;
        }
        invalid_type(type_name);
    }

    static std::function<void()> none() { return [] {}; }

    void read_language_stats(LanguageStats& out) {
        std::vector<Field> fields{
            {"files", Missing::Required, [&] { read_u64(out.files); }, none()},
            {"bytes", Missing::Required, [&] { read_u64(out.bytes); }, none()},
            {"lines", Missing::Required, [&] { read_u64(out.lines); }, none()},
        };
        read_struct("LanguageStats", fields);
    }

    void read_marker(Marker& out) {
        std::vector<Field> fields{
            {"kind", Missing::Required, [&] { read_string(out.kind); }, none()},
            {"path", Missing::Required, [&] { read_string(out.path); }, none()},
            {"line", Missing::Required, [&] { read_u32(out.line); }, none()},
            {"text", Missing::Required, [&] { read_string(out.text); }, none()},
        };
        read_struct("Marker", fields);
    }

    void read_git(GitStats& out) {
        std::vector<Field> fields{
            {"commits_analyzed", Missing::Required, [&] { read_u32(out.commits_analyzed); }, none()},
            {"last_commit", Missing::Absent,
             [&] { read_optional(out.last_commit, [&](std::string& s) { read_string(s); }); },
             [&] { out.last_commit.reset(); }},
            {"authors", Missing::Required, [&] { read_string_list(out.authors); }, none()},
            {"hotspots", Missing::Required,
             [&] { read_map(out.hotspots, [&](std::uint32_t& v) { read_u32(v); }); }, none()},
        };
        read_struct("GitStats", fields);
    }

    void read_openspec(OpenSpecInventory& out) {
        std::vector<Field> fields{
            {"path", Missing::Required, [&] { read_string(out.path); }, none()},
            {"capabilities", Missing::Required, [&] { read_string_list(out.capabilities); }, none()},
            {"changes_active", Missing::Required, [&] { read_string_list(out.changes_active); }, none()},
            {"changes_archived", Missing::Required, [&] { read_string_list(out.changes_archived); },
             none()},
        };
        read_struct("OpenSpecInventory", fields);
    }

    void read_module(ModuleInfo& out) {
        std::vector<Field> fields{
            {"name", Missing::Required, [&] { read_string(out.name); }, none()},
            {"path", Missing::Required, [&] { read_string(out.path); }, none()},
            {"files", Missing::Required, [&] { read_u64(out.files); }, none()},
            {"bytes", Missing::Required, [&] { read_u64(out.bytes); }, none()},
            {"languages", Missing::Required, [&] { read_string_list(out.languages); }, none()},
            {"has_tests", Missing::Required, [&] { read_bool(out.has_tests); }, none()},
            {"recursive", Missing::Default, [&] { read_bool(out.recursive); },
             [&] { out.recursive = true; }},
            {"code_files", Missing::Default, [&] { read_u64(out.code_files); },
             [&] { out.code_files = 0; }},
        };
        read_struct("ModuleInfo", fields);
    }

    void read_inventory(Inventory& out) {
        std::vector<Field> fields{
            {"version", Missing::Required, [&] { read_u32(out.version); }, none()},
            {"generated_at", Missing::Required, [&] { read_string(out.generated_at); }, none()},
            {"project_root", Missing::Required, [&] { read_string(out.project_root); }, none()},
            {"total_files", Missing::Required, [&] { read_u64(out.total_files); }, none()},
            {"total_bytes", Missing::Required, [&] { read_u64(out.total_bytes); }, none()},
            {"languages", Missing::Required,
             [&] { read_map(out.languages, [&](LanguageStats& v) { read_language_stats(v); }); },
             none()},
            {"manifests", Missing::Required, [&] { read_string_list(out.manifests); }, none()},
            {"frameworks", Missing::Required, [&] { read_string_list(out.frameworks); }, none()},
            {"entrypoints", Missing::Required, [&] { read_string_list(out.entrypoints); }, none()},
            {"test_files", Missing::Required, [&] { read_string_list(out.test_files); }, none()},
            {"test_frameworks", Missing::Required, [&] { read_string_list(out.test_frameworks); },
             none()},
            {"disabled_tests", Missing::Required, [&] { read_string_list(out.disabled_tests); },
             none()},
            {"ci_files", Missing::Required, [&] { read_string_list(out.ci_files); }, none()},
            {"doc_files", Missing::Required, [&] { read_string_list(out.doc_files); }, none()},
            {"markers", Missing::Required,
             [&] { read_list(out.markers, [&](Marker& m) { read_marker(m); }); }, none()},
            {"git", Missing::Absent,
             [&] { read_optional(out.git, [&](GitStats& g) { read_git(g); }); },
             [&] { out.git.reset(); }},
            {"openspec", Missing::Absent,
             [&] { read_optional(out.openspec, [&](OpenSpecInventory& o) { read_openspec(o); }); },
             [&] { out.openspec.reset(); }},
            {"modules", Missing::Required,
             [&] { read_list(out.modules, [&](ModuleInfo& m) { read_module(m); }); }, none()},
        };
        read_struct("Inventory", fields);
    }
};

}  // namespace

Inventory parse_inventory(std::string_view text) {
    Reader reader(text);
    return reader.read_document();
}

}  // namespace zorv::scan
