/*
 * POSIX huge-page helpers: both only advise the kernel through madvise and ignore its answer, so a
 * refusal leaves ordinary pages.
 */
#include "platform/memory.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace zorv::platform {

void* allocate_huge_page_block(std::size_t bytes, std::size_t huge_page) {
    // Aligned on a huge page, so that the advice can take effect.
    void* block = std::aligned_alloc(huge_page, bytes);
    if (block) ::madvise(block, bytes, MADV_HUGEPAGE);
    return block;
}

void advise_huge_pages(void* data, std::size_t bytes) {
    if (bytes < (std::size_t{4} << 20)) return;
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (page_size <= 0) return;
    const auto page = static_cast<std::uintptr_t>(page_size);
    const auto first = reinterpret_cast<std::uintptr_t>(data);
    // Rounded inward to whole pages, since madvise needs a page-aligned start. With 4096-byte
    // pages, data at 0x1001 and 8 MB gives start 0x2000 and end 0x801000.
    const std::uintptr_t start = (first + page - 1) / page * page;
    const std::uintptr_t end = (first + bytes) / page * page;
    if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

}  // namespace zorv::platform
