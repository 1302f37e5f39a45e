#pragma once
// Counting line feeds in large texts.
#include <cstdint>
#include <string_view>

namespace zorv::util {

// The number of "\n" bytes in `text`, sixteen bytes at a time where the
// processor allows.
std::uint64_t count_newlines(std::string_view text);

}  // namespace zorv::util
