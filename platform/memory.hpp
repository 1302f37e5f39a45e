#pragma once
// Large memory blocks.
#include <cstddef>

namespace zorv::platform {

// A block of `bytes` bytes (a whole number of `huge_page`s) that the system
// is asked to back with huge pages where it can; the advice may be turned
// down. Released with std::free. Returns null when there is no memory.
void* allocate_huge_page_block(std::size_t bytes, std::size_t huge_page);

}  // namespace zorv::platform
