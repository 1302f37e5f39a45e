#pragma once
// Plan sizing from the inventory.
#include <cstdint>

#include "scan/inventory.hpp"

namespace zorv::agents {

// The number of code files of an inventory: the sum of the modules'
// `code_files`; when that is 0, the files of every language that is not a
// document language (Markdown, JSON, YAML, TOML, XML, HTML, CSS). Sums stop at
// the maximum instead of wrapping.
std::uint64_t count_code_files(const scan::Inventory& inventory);

}  // namespace zorv::agents
