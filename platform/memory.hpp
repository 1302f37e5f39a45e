#pragma once
// Large memory blocks.
// Wholly each system's own (memory_posix.cpp, memory_windows.cpp).
#include <cstddef>

namespace zorv::platform {

// A block of `bytes` bytes (a whole number of `huge_page`s) that the system
// is asked to back with huge pages where it can; the advice may be turned
// down. Released with std::free. Returns null when there is no memory.
void* allocate_huge_page_block(std::size_t bytes, std::size_t huge_page);

// Asks the system to back the whole pages of [data, data + bytes), memory
// already allocated and about to be filled, with huge pages where it can: a
// large buffer then costs a few page faults rather than one per page. Only
// advice: it may be turned down, and nothing else changes. Buffers under 4 MB
// are left as they are.
void advise_huge_pages(void* data, std::size_t bytes);

}  // namespace zorv::platform
