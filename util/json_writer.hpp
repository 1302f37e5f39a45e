#pragma once
// A streaming writer of JSON. Pretty layout: two-space indentation, one member
// or element per line, ": " after a key, "{}" and "[]" for empty containers.
// Compact layout: no white space between tokens at all. Non-ASCII text is
// written as it is. Integers are written digit by digit, so unsigned 128-bit
// values come out exact. A long document is written as a stream by calling
// flush() now and then: what is buffered goes out and `out` starts empty again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/u128.hpp"

namespace zorv::util {

// Whether `text` is printable ASCII without a quotation mark or a reverse
// solidus: a JSON string that is written between quotation marks as it is,
// and read back as it stands.
bool is_plain_json_text(std::string_view text);
// The length of the longest start of `text` that is such a text: where a
// string read from JSON text ends if it is plain (at a quotation mark).
std::size_t plain_json_text_length(std::string_view text);

class JsonWriter {
public:
    // Called for a text that is not well-formed UTF-8; it must throw (the
    // writer never writes such a text, not even in part).
    using InvalidText = void (*)();
    enum class Layout { pretty, compact };
    explicit JsonWriter(InvalidText on_invalid_text, Layout layout = Layout::pretty)
        : on_invalid_text_(on_invalid_text), compact_(layout == Layout::compact) {}

    std::string out;

    void string(std::string_view text);
    void number(u128 value);
    void number(std::int64_t value);
    void boolean(bool value);
    void null();
    // The text or the number when there is one, else null.
    void string_or_null(const std::optional<std::string>& text);
    void string_or_null(std::optional<std::string_view> text);
    void number_or_null(const std::optional<u128>& value);
    // An array of texts, in their order.
    void strings(const std::vector<std::string>& list);

    // Containers: begin('{') or begin('['), then item() before each element
    // (key() before each member), then end('}') or end(']').
    void begin(char open);
    void item();
    void key(std::string_view name);
    void end(char close);

    // A JSON value already written with two-space indentation at depth 0 (for
    // example by nlohmann's dump(2)), placed as the next value at the current
    // depth. Call item() or key() first, as for any value.
    void raw(std::string_view pretty);

    // Writes what `out` holds to `file` and empties it. Throws
    // std::system_error, as fmt::print does, when the file takes less.
    void flush(std::FILE* file);

private:
    void newline(std::size_t depth);
    InvalidText on_invalid_text_;
    bool compact_ = false;
    std::vector<std::size_t> counts_;
};

}  // namespace zorv::util
