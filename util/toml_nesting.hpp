#pragma once
// A guard that runs before TOML text reaches the parser: the parser (and the
// tables it builds) recurse once per level of nesting, so a dotted key or a
// header of many thousand parts would exhaust the stack. The guard measures
// nesting with a flat scan and no recursion.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zorv::util {

// The deepest nesting that any TOML text we read may have: the parts of a
// table header plus the parts of a key, with one more level per inline table
// or array that a value opens.
inline constexpr std::size_t kTomlNestingLimit = 128;

// Where the text first goes deeper than the limit (1-based line and column,
// the column counted in characters).
struct TomlNestingExcess {
    std::size_t line = 0;
    std::size_t column = 0;
};

// What a reader says about such text, without the position:
// "claves o tablas anidadas a más de 128 niveles".
std::string toml_nesting_message();

// The first place where `text` nests deeper than `limit`, or nothing. The scan
// accepts more than TOML does (it only tells keys, strings, comments and
// brackets apart), so text it cannot follow is left for the parser to refuse;
// whatever it has read up to that point is within the limit.
std::optional<TomlNestingExcess> find_deep_toml_nesting(std::string_view text, std::size_t limit = kTomlNestingLimit);

}  // namespace zorv::util
