#include "platform/memory.hpp"

#include <cstdlib>

namespace zorv::platform {

void* allocate_huge_page_block(std::size_t bytes, std::size_t) {
    // Huge pages need a privilege that a console program does not hold, and
    // the C runtime has no aligned block that std::free releases.
    return std::malloc(bytes);
}

// Large pages are the same privilege away: nothing to ask for.
void advise_huge_pages(void*, std::size_t) {}

}  // namespace zorv::platform
