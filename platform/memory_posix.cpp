#include "platform/memory.hpp"

#include <sys/mman.h>

#include <cstdlib>

namespace zorv::platform {

void* allocate_huge_page_block(std::size_t bytes, std::size_t huge_page) {
    // Aligned on a huge page, so that the advice can take effect.
    void* block = std::aligned_alloc(huge_page, bytes);
    if (block) ::madvise(block, bytes, MADV_HUGEPAGE);
    return block;
}

}  // namespace zorv::platform
