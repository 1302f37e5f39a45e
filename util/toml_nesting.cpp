/*
 * Measures how deeply TOML text nests, without recursion, in one forward pass whose index only
 * grows. A stack of frames stands for the arrays and inline tables still open, and run picks each
 * step from the top frame, or reads a statement when none is open. A header sets the depth that
 * later keys start from, each key part adds a level, and each array adds one more. The scan stops
 * at the first excess, which it records, or at text it cannot follow, which it leaves to the
 * parser with nothing recorded.
 */
#include "util/toml_nesting.hpp"

#include <vector>

namespace zorv::util {

namespace {

class NestingScan {
public:
    NestingScan(std::string_view text, std::size_t limit) : text_(text), limit_(limit) {}

    // Each step either moves i_ forward or stops the scan, so the loop ends; the result is empty
    // both at the end of the text and after give_up.
    std::optional<TomlNestingExcess> run() {
        while (!stopped_) {
            if (frames_.empty()) {
                statement();
            } else if (frames_.back().array) {
                array_step();
            } else {
                inline_table_step();
            }
        }
        return excess_;
    }

private:
    // An open array or inline table, with the depth of what it holds.
    struct Frame {
        bool array;
        // Where the frame's contents start: for an array, one past the key that holds it; for an
        // inline table, the same as that key, since its inner keys add their own parts.
        std::size_t depth;
    };

    std::string_view text_;
    std::size_t limit_;
    std::size_t i_ = 0;
    // Key parts of the last [header] or [[header]], the base for the keys of the statements after
    // it; 0 before any header.
    std::size_t table_depth_ = 0;
    std::vector<Frame> frames_;
    bool stopped_ = false;
    // Set only by too_deep, so it stays empty when the scan gives up or reaches the end.
    std::optional<TomlNestingExcess> excess_;

    bool at_end() const { return i_ >= text_.size(); }
    char peek(std::size_t ahead = 0) const { return i_ + ahead < text_.size() ? text_[i_ + ahead] : '\0'; }

    // Stops the scan: the rest is the parser's to judge.
    void give_up() { stopped_ = true; }

    // Records the excess at `offset` and stops.
    void too_deep(std::size_t offset) {
        // Line and column are rebuilt from the start of the text only once, for the single excess,
        // rather than tracked on every step.
        std::size_t line = 1;
        std::size_t line_start = 0;
        for (std::size_t k = 0; k < offset; ++k) {
            if (text_[k] == '\n') {
                ++line;
                line_start = k + 1;
            }
        }
        std::size_t column = 1;
        for (std::size_t k = line_start; k < offset; ++k) {
            // UTF-8 continuation bytes (10xxxxxx) start no character, so on the line "é = 1" the
            // "=" is column 3, not 4.
            if ((static_cast<unsigned char>(text_[k]) & 0xC0) != 0x80) ++column;
        }
        excess_ = TomlNestingExcess{line, column};
        stopped_ = true;
    }

    bool check_depth(std::size_t depth, std::size_t offset) {
        if (depth <= limit_) return true;
        too_deep(offset);
        return false;
    }

    void skip_blanks() {
        while (!at_end() && (peek() == ' ' || peek() == '\t')) ++i_;
    }

    // Blanks, line breaks and comments.
    void skip_space() {
        while (!at_end()) {
            char c = peek();
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                ++i_;
            } else if (c == '#') {
                while (!at_end() && peek() != '\n') ++i_;
            } else {
                break;
            }
        }
    }

    static bool is_bare_key_char(char ch) {
        auto c = static_cast<unsigned char>(ch);
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c >= 0x80;
    }

    // Skips a string of any of the four forms starting at the quote; false
    // when it does not end.
    bool skip_string() {
        const char quote = peek();
        const bool basic = quote == '"';
        if (peek(1) == quote && peek(2) == quote) {
            i_ += 3;
            while (!at_end()) {
                // In basic strings the byte after a backslash is skipped, so an escaped quote
                // never closes the string; literal strings have no escapes.
                if (basic && peek() == '\\') {
                    i_ += 2;
                    continue;
                }
                if (peek() == quote && peek(1) == quote && peek(2) == quote) {
                    i_ += 3;
                    // Up to two quotes of the content may stand right before the delimiter.
                    for (int extra = 0; extra < 2 && peek() == quote; ++extra) ++i_;
                    return true;
                }
                ++i_;
            }
            return false;
        }
        // A single-line string must close before a line break or the end of the text, or the scan
        // stops.
        ++i_;
        while (!at_end() && peek() != '\n') {
            if (basic && peek() == '\\') {
                i_ += 2;
                continue;
            }
            if (peek() == quote) {
                ++i_;
                return true;
            }
            ++i_;
        }
        return false;
    }

    // Reads a dotted key whose first part sits at `base` + 1 levels; returns
    // the number of parts, or 0 when the scan stopped.
    std::size_t key(std::size_t base) {
        std::size_t parts = 0;
        while (true) {
            skip_blanks();
            const std::size_t start = i_;
            if (peek() == '"' || peek() == '\'') {
                if (peek(1) == peek() && peek(2) == peek()) {  // no multi-line keys
                    give_up();
                    return 0;
                }
                if (!skip_string()) {
                    give_up();
                    return 0;
                }
            } else if (!at_end() && is_bare_key_char(peek())) {
                while (!at_end() && is_bare_key_char(peek())) ++i_;
            } else {
                give_up();
                return 0;
            }
            ++parts;
            // Each part is checked as soon as it is read, so an endless dotted key is refused at
            // its first part over the limit, the offset being that part's start: with limit 128
            // and base 0, the 129th part.
            if (!check_depth(base + parts, start)) return 0;
            skip_blanks();
            if (peek() != '.') return parts;
            ++i_;
        }
    }

    // Starts a value at `depth`: scalars are skipped whole, arrays and inline
    // tables open a frame.
    void value(std::size_t depth) {
        skip_blanks();
        const char c = peek();
        if (c == '"' || c == '\'') {
            if (!skip_string()) give_up();
        } else if (c == '[') {
            // An array adds a level at its "[": "v = [[1]]" puts the outer bracket at depth 2 and
            // the inner one at 3.
            if (!check_depth(depth + 1, i_)) return;
            ++i_;
            frames_.push_back({true, depth + 1});
        } else if (c == '{') {
            ++i_;
            // An inline table keeps its key's depth: "a = {b = 1}" puts b at depth 2 through b's
            // own key part.
            frames_.push_back({false, depth});
        } else if (at_end() || c == '\n' || c == '\r' || c == '#' || c == ',' || c == ']' || c == '}') {
            // Nothing where a value should start is text the scan cannot follow.
            give_up();
        } else {
            // Numbers, booleans, dates: up to a separator.
            const std::size_t start = i_;
            while (!at_end()) {
                const char d = peek();
                if (d == ',' || d == ']' || d == '}' || d == '#' || d == '\n' || d == '\r' || d == '[' || d == '{' ||
                    d == '"' || d == '\'' || d == '=')
                    break;
                ++i_;
            }
            // A run of non-separators is taken whole as a scalar; an empty run, as with a stray
            // "=", stops the scan.
            if (i_ == start) give_up();
        }
    }

    void statement() {
        skip_space();
        if (at_end()) {
            stopped_ = true;
            return;
        }
        if (peek() == '[') {
            const bool array_of_tables = peek(1) == '[';
            i_ += array_of_tables ? 2 : 1;
            const std::size_t parts = key(0);
            if (stopped_) return;
            skip_blanks();
            if (peek() != ']' || (array_of_tables && peek(1) != ']')) {
                give_up();
                return;
            }
            i_ += array_of_tables ? 2 : 1;
            // The header's parts replace the previous base instead of adding to it, so "[a.b]"
            // after "[x.y.z]" gives keys a base of 2.
            table_depth_ = parts;
            return;
        }
        const std::size_t parts = key(table_depth_);
        if (stopped_) return;
        // Anything but "=" after a key, the end of text included, stops the scan; the parts
        // already read were within the limit.
        if (peek() != '=') {
            give_up();
            return;
        }
        ++i_;
        value(table_depth_ + parts);
    }

    void array_step() {
        skip_space();
        // An array still open at the end of the text is left for the parser to refuse.
        if (at_end()) {
            give_up();
            return;
        }
        if (peek() == ']') {
            ++i_;
            frames_.pop_back();
        } else if (peek() == ',') {
            // Commas are skipped without checking where they stand; only nesting is measured.
            ++i_;
        } else {
            value(frames_.back().depth);
        }
    }

    void inline_table_step() {
        skip_space();
        if (at_end()) {
            give_up();
            return;
        }
        if (peek() == '}') {
            ++i_;
            frames_.pop_back();
        } else if (peek() == ',') {
            ++i_;
        } else {
            // The pair's key starts from the table's depth, which is that of the key holding the
            // table.
            const std::size_t base = frames_.back().depth;
            const std::size_t parts = key(base);
            if (stopped_) return;
            if (peek() != '=') {
                give_up();
                return;
            }
            ++i_;
            value(base + parts);
        }
    }
};

}  // namespace

std::string toml_nesting_message() {
    // The text names kTomlNestingLimit, whatever limit a caller passed to find_deep_toml_nesting.
    return "claves o tablas anidadas a más de " + std::to_string(kTomlNestingLimit) + " niveles";
}

std::optional<TomlNestingExcess> find_deep_toml_nesting(std::string_view text, std::size_t limit) {
    return NestingScan(text, limit).run();
}

}  // namespace zorv::util
