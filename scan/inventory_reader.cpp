/*
 * Parses a JSON inventory document into an `Inventory`, either from a string held whole in memory
 * or streamed from a file in pieces. One `Reader` keeps a position in a window of the text. Lexing
 * steps (`skip_ws`, `next_element`, `next_key`, `parse_string_into`, `parse_number`) feed typed
 * readers. Each record is described as a table of `Field`s handed to `read_struct`, which takes an
 * object keyed by name or an array in field order. Errors give a line and column from the window
 * plus the lines already dropped from it, and markers can be handed to a callback instead of kept.
 */
#include "scan/inventory.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "platform/fs.hpp"
#include "platform/path_text.hpp"
#include "project/error.hpp"
#include "util/json_writer.hpp"
#include "util/line_count.hpp"
#include "util/utf8_text.hpp"

namespace zorv::scan {

// ---------------------------------------------------------------------------
// Reading

namespace {

// Each `[` or `{` entered through `enter` counts one level, so the 129th nested level fails with
// "recursion limit exceeded".
constexpr int kMaxDepth = 128;

// `to_chars` with no format gives the shortest text that reads back to the same double. ".0" is
// appended only when that text has no point, exponent or "n" (as in inf or nan), so 100.0 shows as
// "100.0", while 1e21 keeps "1e+21".
std::string float_text(double value) {
    char buf[64];
    auto result = std::to_chars(buf, buf + sizeof buf, value);
    std::string text(buf, result.ptr);
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Precondition: `is_hex(c)` is true; every other byte falls into the last branch.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// Encodes a code point as 1 to 4 UTF-8 bytes; for example U+00E9 gives 0xC3 0xA9 (0xC0|3 and
// 0x80|0x29). Callers check `cp <= 0x10FFFF` first.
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

// One lexed JSON number. `text` is kept as written for error messages, `magnitude` holds the
// integer part without sign, and `value` is set only for floats. Once `overflow` is set,
// `magnitude` has wrapped and means nothing.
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

// The closures capture the output record by reference, so a table is built and used within a
// single read of that record. `use_default` runs only for a field that was not given and is not
// `Required`.
struct Field {
    std::string_view name;
    Missing missing;
    std::function<void()> read;         // reads the value at the current position
    std::function<void()> use_default;  // for Absent and Default
};

// Reads the text from a string, or from a source in pieces: then only a window
// of it is held (`buffer_`), and the lines of the text that left the window
// are counted for the positions of errors.
class Reader {
public:
    using Source = std::function<std::size_t(char*, std::size_t)>;
    using MarkerSink = std::function<void(const MarkerView&)>;

    // No source is set, so `refill` always returns false and the window is the whole text. The
    // caller's text must outlive the reader.
    explicit Reader(std::string_view text) : s_(text) {}
    // The window starts empty; the first `more` or `skip_ws` fills it. Markers go to `*on_marker`
    // whenever the pointer is not null.
    Reader(Source source, const MarkerSink* on_marker) : source_(std::move(source)), on_marker_(on_marker) {}

    // The whole text must be one inventory record; any non-whitespace byte after it fails with
    // "trailing characters".
    Inventory read_document() {
        Inventory inv;
        read_inventory(inv);
        skip_ws();
        if (more()) fail_peek("trailing characters");
        return inv;
    }

private:
    // Each call to the source asks for 1 MiB; `buffer_` grows by that much and then shrinks to the
    // bytes received.
    static constexpr std::size_t kPiece = std::size_t{1} << 20;
    // With no pin, `min(i_, pin_)` is `i_`, so a refill drops everything already consumed.
    static constexpr std::size_t kNoPin = std::numeric_limits<std::size_t>::max();
    // Bytes looked ahead for a marker read in one pass; a longer one is read
    // the general way.
    static constexpr std::size_t kWholeMarker = 4096;

    // The caller's text, or `buffer_` after each refill. Every index in the reader is relative to
    // this view.
    std::string_view s_;
    // The next byte to look at. Stays `<= s_.size()`.
    std::size_t i_ = 0;
    int depth_ = 0;

    // Empty for the string constructor, which is how `refill` tells the two modes apart.
    Source source_;
    const MarkerSink* on_marker_ = nullptr;
    // Bytes before `min(i_, pin_)` are dropped on each refill. Any `string_view` into the window,
    // such as a `MarkerView` from `read_plain_marker`, is invalid after the next refill.
    std::string buffer_;
    bool source_done_ = false;
    std::size_t base_ = 0;               // offset in the text of the window's first byte
    std::size_t pin_ = kNoPin;           // a window position kept on refills
    std::size_t lines_before_ = 0;       // line feeds before the window
    std::size_t line_start_before_ = 0;  // offset in the text after the last of them

    // Whether a byte is at i_, reading more of the source when the window is used up.
    bool more() { return i_ < s_.size() || refill(); }
    // Reads until `count` bytes are at i_ or the text ends.
    void ensure(std::size_t count) {
        // Each refill adds at most `kPiece` bytes, so this may loop more than once. Near the end
        // of the text fewer bytes may remain, so callers still bound their reads by `s_.size()`.
        while (s_.size() - i_ < count && refill()) {
        }
    }

    // Drops the consumed prefix, keeping a pinned number's start, and appends the next piece.
    // Example: with 1000 bytes held, `i_` at 900, no pin and the last newline at 850, the line
    // count grows by the newlines in bytes 0..899. `line_start_before_` becomes `base_ + 851`, 100
    // bytes stay, `i_` becomes 0 and `base_` grows by 900. Returns false once the source yields 0
    // bytes; after that the source is not called again.
    bool refill() {
        if (!source_ || source_done_) return false;
        const std::size_t keep = std::min(i_, pin_);
        const auto dropped = std::string_view(buffer_).substr(0, keep);
        // Dropped newlines are counted here because `fail_at` scans only the bytes still in the
        // window.
        if (const auto last = dropped.rfind('\n'); last != std::string_view::npos) {
            lines_before_ += static_cast<std::size_t>(util::count_newlines(dropped));
            line_start_before_ = base_ + last + 1;
        }
        buffer_.erase(0, keep);
        base_ += keep;
        i_ -= keep;
        if (pin_ != kNoPin) pin_ -= keep;
        const std::size_t old = buffer_.size();
        buffer_.resize(old + kPiece);
        const std::size_t got = source_(buffer_.data() + old, kPiece);
        buffer_.resize(old + got);
        // Resizing can move the buffer's storage, so the view must be taken again.
        s_ = buffer_;
        if (got == 0) source_done_ = true;
        return got > 0;
    }

    // -- errors ------------------------------------------------------------

    [[noreturn]] void fail_at(const std::string& message, std::size_t index) const {
        // Lines are 1-based, and the column is the byte offset from the line start to `index`.
        // With `fail` using `i_` just past the bad byte, and `fail_peek` using `i_ + 1`, the
        // column reads as a 1-based byte column: in "ab", a bad "b" is reported at column 2.
        // Columns count bytes, not characters.
        std::size_t line = 1 + lines_before_;
        std::size_t line_start = line_start_before_;
        // Newlines inside the window up to `index` are added to those counted before the window.
        for (std::size_t k = 0; k < index && k < s_.size(); ++k) {
            if (s_[k] == '\n') {
                ++line;
                line_start = base_ + k + 1;
            }
        }
        throw project::CoreError::json(
            fmt::format("{} at line {} column {}", message, line, base_ + index - line_start));
    }
    // At the last byte consumed.
    [[noreturn]] void fail(const std::string& message) const { fail_at(message, i_); }
    // At the byte looked at but not consumed.
    [[noreturn]] void fail_peek(const std::string& message) const { fail_at(message, std::min(s_.size(), i_ + 1)); }

    // -- lexing --------------------------------------------------------------

    // Skips whitespace; returns the next byte, or -1 at the end.
    int skip_ws() {
        // Refills when the window runs out, so whitespace that spans two pieces is skipped whole.
        // Returning the byte as unsigned keeps non-ASCII bytes apart from -1.
        do {
            while (i_ < s_.size()) {
                const char c = s_[i_];
                if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return static_cast<unsigned char>(c);
                ++i_;
            }
        } while (refill());
        return -1;
    }

    int peek() { return more() ? static_cast<unsigned char>(s_[i_]) : -1; }

    // Each successful `enter` is paired with a `leave` after the container's closing byte.
    void enter() {
        if (++depth_ > kMaxDepth) fail_peek("recursion limit exceeded");
    }
    void leave() { --depth_; }

    // The caller has already consumed the first letter. For "trxe", the check stops at "x" with
    // "expected ident"; "tru" at the end of the text fails with EOF.
    void parse_ident(std::string_view rest) {
        for (char expected : rest) {
            if (!more()) fail_peek("EOF while parsing a value");
            if (s_[i_++] != expected) fail("expected ident");
        }
    }

    // The current byte is the opening quotation mark.
    std::string parse_string() {
        std::string out;
        parse_string_into(out);
        return out;
    }

    // Starts on the opening quote and stops after the closing one. `out` is cleared first, so a
    // key buffer can be reused across keys. Escapes are decoded, non-ASCII is checked as UTF-8,
    // and plain ASCII is copied in runs.
    void parse_string_into(std::string& out) {
        ++i_;
        out.clear();
        while (true) {
            if (!more()) fail_peek("EOF while parsing a string");
            const auto c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                ++i_;
                return;
            }
            // Raw control bytes, including a literal newline or tab, are rejected; they must come
            // as escapes.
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
                // A UTF-8 sequence is at most 4 bytes, so it is brought wholly into the window
                // before decoding.
                ensure(4);
                const std::size_t len = util::utf8_decode(s_, i_, cp);
                // A length of 0 is taken as an invalid sequence.
                if (len == 0) {
                    ++i_;
                    fail("invalid unicode code point");
                }
                out.append(s_.substr(i_, len));
                i_ += len;
                continue;
            }
            // A run of plain bytes at once.
            std::size_t end = i_ + 1;
            // The run stops at the window's end too; the outer loop then refills through `more`
            // and goes on.
            while (end < s_.size()) {
                const auto d = static_cast<unsigned char>(s_[end]);
                if (d == '"' || d == '\\' || d < 0x20 || d >= 0x80) break;
                ++end;
            }
            out.append(s_.data() + i_, end - i_);
            i_ = end;
        }
    }

    // Reads exactly four hex digits, most significant first: "00e9" gives 0xE9.
    std::uint32_t parse_hex4() {
        std::uint32_t value = 0;
        for (int k = 0; k < 4; ++k) {
            if (!more()) fail_peek("EOF while parsing a string");
            const char c = s_[i_++];
            if (!is_hex(c)) fail("invalid escape");
            value = value * 16 + static_cast<std::uint32_t>(hex_value(c));
        }
        return value;
    }

    // Runs after the backslash has been consumed.
    void parse_escape(std::string& out) {
        if (!more()) fail_peek("EOF while parsing a string");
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
        // A trailing-surrogate value cannot come first.
        if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (!more()) fail_peek("EOF while parsing a string");
            ensure(2);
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

    bool is_digit_here() { return more() && s_[i_] >= '0' && s_[i_] <= '9'; }

    // The current byte is "-" or a digit.
    Number parse_number() {
        Number n;
        pin_ = i_;  // the number's text stays in the window
        if (s_[i_] == '-') {
            n.negative = true;
            ++i_;
        }
        if (!more()) fail_peek("EOF while parsing a value");
        // A lone "-", or "-" followed by a non-digit, fails here.
        if (!is_digit_here()) {
            ++i_;
            fail("invalid number");
        }
        // "0" is taken alone and leaves `magnitude` at 0; "01" fails.
        if (s_[i_] == '0') {
            ++i_;
            if (is_digit_here()) {
                ++i_;
                fail("invalid number");
            }
        } else {
            while (is_digit_here()) {
                const auto d = static_cast<std::uint64_t>(s_[i_] - '0');
                // `magnitude * 10 + d > max` exactly when `magnitude > (max - d) / 10`. With
                // magnitude 1844674407370955161, d = 5 fits (the result is max), while d = 6 sets
                // overflow.
                if (n.magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) n.overflow = true;
                n.magnitude = n.magnitude * 10 + d;
                ++i_;
            }
        }
        if (more() && s_[i_] == '.') {
            n.is_float = true;
            ++i_;
            if (!more()) fail_peek("EOF while parsing a value");
            if (!is_digit_here()) {
                ++i_;
                fail("invalid number");
            }
            while (is_digit_here()) ++i_;
        }
        if (more() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            n.is_float = true;
            ++i_;
            if (more() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
            if (!more()) fail_peek("EOF while parsing a value");
            if (!is_digit_here()) {
                ++i_;
                fail("invalid number");
            }
            while (is_digit_here()) ++i_;
        }
        // The pin kept the number's first byte in the window through any refills, so its whole
        // text is still here.
        n.text = std::string(s_.substr(pin_, i_ - pin_));
        pin_ = kNoPin;
        if (n.is_float) {
            n.value = std::strtod(n.text.c_str(), nullptr);
            // A finite-looking text such as "1e400" that reads as infinity is rejected.
            if (std::isinf(n.value)) fail("number out of range");
        }
        return n;
    }

    // Skips any value (unknown keys).
    void skip_value() {
        // Consumes one complete value of any kind, for unknown keys, with the same checks as typed
        // reading. Nested containers count toward the depth limit.
        const int c = skip_ws();
        switch (c) {
            case -1: fail_peek("EOF while parsing a value");
            case '"': parse_string(); return;
            // clang-format off
            case 't': ++i_; parse_ident("rue"); return;
            case 'f': ++i_; parse_ident("alse"); return;
            case 'n': ++i_; parse_ident("ull"); return;
            // clang-format on
            case '[': {
                enter();
                ++i_;
                bool first = true;
                while (next_element(first)) skip_value();
                // `next_element` and `next_key` leave the closing byte, so it is consumed here.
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
        // Names the value that was found. A scalar is consumed to name it, so the error points
        // past it; a sequence or map is only named. Strings are shown through `debug_quote`.
        const int c = skip_ws();
        std::string found;
        switch (c) {
            case -1: fail_peek("EOF while parsing a value");
            case '"': found = "string " + platform::debug_quote(parse_string()); break;
            // clang-format off
            case 't': ++i_; parse_ident("rue"); found = "boolean `true`"; break;
            case 'f': ++i_; parse_ident("alse"); found = "boolean `false`"; break;
            case 'n': ++i_; parse_ident("ull"); found = "null"; break;
            // clang-format on
            case '[': found = "sequence"; break;
            case '{': found = "map"; break;
            default:
                if (c == '-' || (c >= '0' && c <= '9')) {
                    const Number n = parse_number();
                    if (n.is_float) {
                        // Floats are shown through `float_text`, so "1e2" appears as "floating
                        // point `100.0`".
                        found = "floating point `" + float_text(n.value) + "`";
                    } else {
                        // Integers appear as written, so an oversized one or "-5" is shown
                        // verbatim.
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
        // Trace for "[1,]": after 1, the "," is consumed and "]" fails with "trailing comma". For
        // "[1 2]", the "2" fails with "expected `,` or `]`".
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
        // On true, the key has been read and the position is after its closing quote; the caller
        // parses the colon.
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
            parse_string_into(key);
            return true;
        }
        if (c == '}') fail_peek("trailing comma");
        if (c == -1) fail_peek("EOF while parsing a value");
        // Bytes that could start a value get the more specific message "key must be a string".
        const bool value_start =
            c == '-' || (c >= '0' && c <= '9') || c == '{' || c == '[' || c == 't' || c == 'f' || c == 'n';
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
            parse_string_into(out);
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

    // Accepts only integers in [0, max]. "-0" reads as 0; a float such as "1.0" fails even when it
    // is whole. "4294967296" for a u32 fails with "invalid value". Both failures report the text
    // as written.
    std::uint64_t read_unsigned(std::uint64_t max, const char* type) {
        const int c = skip_ws();
        if (c == '-' || (c >= '0' && c <= '9')) {
            const Number n = parse_number();
            if (n.is_float)
                fail(fmt::format("invalid type: floating point `{}`, expected {}", float_text(n.value), type));
            if (n.negative && n.magnitude == 0 && !n.overflow) return 0;
            if (n.negative || n.overflow || n.magnitude > max) {
                fail(fmt::format("invalid value: integer `{}`, expected {}", n.text, type));
            }
            return n.magnitude;
        }
        invalid_type(type);
    }

    void read_u64(std::uint64_t& out) { out = read_unsigned(std::numeric_limits<std::uint64_t>::max(), "u64"); }
    void read_u32(std::uint32_t& out) {
        // The range check in `read_unsigned` keeps this cast exact.
        out = static_cast<std::uint32_t>(read_unsigned(std::numeric_limits<std::uint32_t>::max(), "u32"));
    }

    // An optional value: null reads as absent.
    template <class T, class F>
    void read_optional(std::optional<T>& out, F&& read_value) {
        // Only the first byte is checked here; a word starting with "n" that is not "null" fails
        // in `parse_ident`.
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

    template <class List, class F>
    void read_list(List& out, F&& read_item) {
        if (skip_ws() != '[') invalid_type("a sequence");
        enter();
        ++i_;
        out.clear();
        bool first = true;
        while (next_element(first)) {
            typename List::value_type item{};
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
            std::uint64_t seen = 0;  // bit k: fields[k] was given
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
                // The duplicate is reported before the colon, so the position points at the
                // repeated key.
                if (index < fields.size() && (seen >> index & 1) != 0) {
                    fail(fmt::format("duplicate field `{}`", fields[index].name));
                }
                parse_colon();
                if (index == fields.size()) {
                    skip_value();
                    continue;
                }
                seen |= std::uint64_t{1} << index;
                fields[index].read();
            }
            ++i_;
            for (std::size_t k = 0; k < fields.size(); ++k) {
                if ((seen >> k & 1) != 0) continue;
                if (fields[k].missing == Missing::Required) {
                    fail(fmt::format("missing field `{}`", fields[k].name));
                }
                fields[k].use_default();
            }
            leave();
            return;
        }
        // Only a trailing run of `Default` fields may be left out of an array. A 6-element
        // ModuleInfo array sets `recursive` true and `code_files` 0, but a 5-element one fails
        // with "invalid length 5, expected struct ModuleInfo with 8 elements". `Absent` fields
        // must still be given, for instance as null.
        if (c == '[') {
            enter();
            ++i_;
            bool first = true;
            std::size_t given = 0;
            for (auto& field : fields) {
                // Once the "]" is reached, each further call sees it again and returns false, so
                // every later field takes this branch.
                if (!next_element(first)) {
                    if (field.missing != Missing::Default) {
                        ++i_;
                        fail(fmt::format("invalid length {}, expected {} with {} elements", given, type_name,
                                         fields.size()));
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
        // Reached when the value is neither an object nor an array.
        invalid_type(type_name);
    }

    // Placeholder default for `Required` fields; `read_struct` fails before it would run.
    static std::function<void()> none() {
        return [] {};
    }

    // Three required u64 counts. The field table captures `out`, so it is rebuilt on each call.
    void read_language_stats(LanguageStats& out) {
        std::vector<Field> fields{
            {"files", Missing::Required, [&] { read_u64(out.files); }, none()},
            {"bytes", Missing::Required, [&] { read_u64(out.bytes); }, none()},
            {"lines", Missing::Required, [&] { read_u64(out.lines); }, none()},
        };
        read_struct("LanguageStats", fields);
    }

    // A marker as the writer lays it out, read in one pass over the window:
    // an object of the four members in their order, texts of printable ASCII
    // without escapes, the line a plain integer. Anything else, or a marker
    // that runs past the window, is left to the general reading: false, and
    // nothing consumed. The views point into the window.
    bool read_plain_marker(MarkerView& out) {
        // Bounded by the window, not the text, and never refills. A marker cut off by the window's
        // end fails here and is read the general way.
        const std::size_t end = s_.size();
        std::size_t k = i_;
        const auto space = [&] {
            while (k < end && (s_[k] == ' ' || s_[k] == '\n' || s_[k] == '\t' || s_[k] == '\r')) ++k;
        };
        const auto mark = [&](char c) {
            space();
            if (k == end || s_[k] != c) return false;
            ++k;
            return true;
        };
        const auto plain_string = [&](std::string_view& value) {
            space();
            if (k == end || s_[k] != '"') return false;
            // Takes the run of bytes that need no decoding; if the byte after the run is not the
            // closing quote (an escape, a control or a non-ASCII byte), the general path takes
            // over.
            const std::size_t length = util::plain_json_text_length(s_.substr(k + 1));
            const std::size_t close = k + 1 + length;
            if (close == end || s_[close] != '"') return false;
            value = s_.substr(k + 1, length);
            k = close + 1;
            return true;
        };
        const auto key = [&](std::string_view quoted) {
            space();
            // Compares the exact bytes, quotes included, so a key written with escapes falls back.
            if (end - k < quoted.size() || std::memcmp(s_.data() + k, quoted.data(), quoted.size()) != 0) return false;
            k += quoted.size();
            return mark(':');
        };
        const auto line = [&](std::uint32_t& value) {
            space();
            const std::size_t start = k;
            std::uint64_t n = 0;
            while (k < end && k - start < 10 && s_[k] >= '0' && s_[k] <= '9') n = n * 10 + (s_[k++] - '0');
            // A number touching the window's end could continue in the next piece, so the general
            // path reads it.
            if (k == start || k == end || n > std::numeric_limits<std::uint32_t>::max()) return false;
            if (s_[start] == '0' && k - start > 1) return false;  // a leading zero is an error, told there
            const char next = s_[k];
            // A fraction or exponent falls back, so the general reader reports it as a float.
            if ((next >= '0' && next <= '9') || next == '.' || next == 'e' || next == 'E') return false;
            value = static_cast<std::uint32_t>(n);
            return true;
        };
        MarkerView m;
        if (!(mark('{') && key("\"kind\"") && plain_string(m.kind) && mark(',') &&  //
              key("\"path\"") && plain_string(m.path) && mark(',') &&               //
              key("\"line\"") && line(m.line) && mark(',') &&                       //
              key("\"text\"") && plain_string(m.text) && mark('}'))) {
            return false;
        }
        // The position moves only after the whole marker matched.
        i_ = k;
        out = m;
        return true;
    }

    // The markers, one record after the other into the same fields; each is
    // kept in `out` or, when a sink is given, handed to it and not kept.
    void read_markers(MarkerList& out) {
        // Records go to the sink or to `out`, one at a time. When a sink is set, `out` stays empty
        // after its `clear`.
        if (skip_ws() != '[') invalid_type("a sequence");
        enter();
        ++i_;
        out.clear();
        // One `Marker` is reused for every record read the general way. Its fields are all
        // `Required`, so each record sets all four.
        Marker marker;
        std::vector<Field> fields{
            {"kind", Missing::Required, [&] { read_string(marker.kind); }, none()},
            {"path", Missing::Required, [&] { read_string(marker.path); }, none()},
            {"line", Missing::Required, [&] { read_u32(marker.line); }, none()},
            {"text", Missing::Required, [&] { read_string(marker.text); }, none()},
        };
        // A view from the plain path points into the window, so it is handed on before anything
        // can refill. Views from the general path are overwritten by the next record.
        const auto take = [&](const MarkerView& m) {
            if (on_marker_) {
                (*on_marker_)(m);
            } else {
                out.append(m.kind, m.path, m.line, m.text);
            }
        };
        bool first = true;
        while (next_element(first)) {
            // Looks up to 4096 bytes ahead, so a usual marker lies wholly in the window for
            // `read_plain_marker`.
            ensure(kWholeMarker);
            MarkerView plain;
            if (read_plain_marker(plain)) {
                take(plain);
                continue;
            }
            read_struct("Marker", fields);
            take(MarkerView{marker.kind, marker.path, marker.line, marker.text});
        }
        ++i_;
        leave();
    }

    // `last_commit` is left empty whether its key is missing or given as null; the other fields
    // are required.
    void read_git(GitStats& out) {
        std::vector<Field> fields{
            {"commits_analyzed", Missing::Required, [&] { read_u32(out.commits_analyzed); }, none()},
            {"last_commit", Missing::Absent,
             [&] { read_optional(out.last_commit, [&](std::string& s) { read_string(s); }); },
             [&] { out.last_commit.reset(); }},
            {"authors", Missing::Required, [&] { read_string_list(out.authors); }, none()},
            {"hotspots", Missing::Required, [&] { read_map(out.hotspots, [&](std::uint32_t& v) { read_u32(v); }); },
             none()},
        };
        read_struct("GitStats", fields);
    }

    void read_openspec(OpenSpecInventory& out) {
        std::vector<Field> fields{
            {"path", Missing::Required, [&] { read_string(out.path); }, none()},
            {"capabilities", Missing::Required, [&] { read_string_list(out.capabilities); }, none()},
            {"changes_active", Missing::Required, [&] { read_string_list(out.changes_active); }, none()},
            {"changes_archived", Missing::Required, [&] { read_string_list(out.changes_archived); }, none()},
        };
        read_struct("OpenSpecInventory", fields);
    }

    // Two fields are optional: a missing `recursive` becomes true and a missing `code_files`
    // becomes 0. In array form, only these two trailing fields may be left out.
    void read_module(ModuleInfo& out) {
        std::vector<Field> fields{
            {"name", Missing::Required, [&] { read_string(out.name); }, none()},
            {"path", Missing::Required, [&] { read_string(out.path); }, none()},
            {"files", Missing::Required, [&] { read_u64(out.files); }, none()},
            {"bytes", Missing::Required, [&] { read_u64(out.bytes); }, none()},
            {"languages", Missing::Required, [&] { read_string_list(out.languages); }, none()},
            {"has_tests", Missing::Required, [&] { read_bool(out.has_tests); }, none()},
            {"recursive", Missing::Default, [&] { read_bool(out.recursive); }, [&] { out.recursive = true; }},
            {"code_files", Missing::Default, [&] { read_u64(out.code_files); }, [&] { out.code_files = 0; }},
        };
        read_struct("ModuleInfo", fields);
    }

    // The top-level record. `git` and `openspec` are left empty when missing or null; the other
    // sixteen fields are required.
    void read_inventory(Inventory& out) {
        std::vector<Field> fields{
            {"version", Missing::Required, [&] { read_u32(out.version); }, none()},
            {"generated_at", Missing::Required, [&] { read_string(out.generated_at); }, none()},
            {"project_root", Missing::Required, [&] { read_string(out.project_root); }, none()},
            {"total_files", Missing::Required, [&] { read_u64(out.total_files); }, none()},
            {"total_bytes", Missing::Required, [&] { read_u64(out.total_bytes); }, none()},
            {"languages", Missing::Required,
             [&] { read_map(out.languages, [&](LanguageStats& v) { read_language_stats(v); }); }, none()},
            {"manifests", Missing::Required, [&] { read_string_list(out.manifests); }, none()},
            {"frameworks", Missing::Required, [&] { read_string_list(out.frameworks); }, none()},
            {"entrypoints", Missing::Required, [&] { read_string_list(out.entrypoints); }, none()},
            {"test_files", Missing::Required, [&] { read_string_list(out.test_files); }, none()},
            {"test_frameworks", Missing::Required, [&] { read_string_list(out.test_frameworks); }, none()},
            {"disabled_tests", Missing::Required, [&] { read_string_list(out.disabled_tests); }, none()},
            {"ci_files", Missing::Required, [&] { read_string_list(out.ci_files); }, none()},
            {"doc_files", Missing::Required, [&] { read_string_list(out.doc_files); }, none()},
            {"markers", Missing::Required, [&] { read_markers(out.markers); }, none()},
            {"git", Missing::Absent, [&] { read_optional(out.git, [&](GitStats& g) { read_git(g); }); },
             [&] { out.git.reset(); }},
            {"openspec", Missing::Absent,
             [&] { read_optional(out.openspec, [&](OpenSpecInventory& o) { read_openspec(o); }); },
             [&] { out.openspec.reset(); }},
            {"modules", Missing::Required, [&] { read_list(out.modules, [&](ModuleInfo& m) { read_module(m); }); },
             none()},
        };
        read_struct("Inventory", fields);
    }
};

}  // namespace

// The text is held whole, so there are no refills and no markers sink; markers are kept in the
// result.
Inventory parse_inventory(std::string_view text) {
    Reader reader(text);
    return reader.read_document();
}

// Streams the file in pieces. Markers always go to `on_marker` and are not kept in the result.
Inventory read_inventory_file(const std::filesystem::path& file,
                              const std::function<void(const MarkerView&)>& on_marker) {
    const std::string shown = platform::utf8_of(file);
    try {
        const platform::FileDescriptor fd = platform::open_regular_file(file);
        // The lambda reads through `fd` by reference; both live only within this `try` block,
        // where the reader is used.
        Reader reader([&](char* buffer, std::size_t size) { return platform::read_some(fd, buffer, size); },
                      &on_marker);
        return reader.read_document();
    } catch (const platform::IoError& e) {
        // I/O failures are rethrown as a read error that names the file.
        throw platform::file_read_error(shown, e);
    } catch (const project::CoreError& e) {
        // Parse errors keep their message and line/column, with the file name added as context.
        throw e.context(fmt::format("no se pudo leer {}", shown));
    }
}

}  // namespace zorv::scan
