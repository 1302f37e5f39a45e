#include "platform/memory.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace zorv::platform {
namespace {

// The advice leaves what a buffer holds as it was, whatever its size and
// wherever it starts (not on a page), before and after it is written.
TEST(AdviseHugePages, KeepsTheBufferAsItIs) {
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{100}, std::size_t{4} << 20, (std::size_t{6} << 20) + 3}) {
        std::string buffer;
        buffer.reserve(size + 1);
        buffer.assign(size / 2, 'a');
        advise_huge_pages(buffer.data() + 1, buffer.capacity() - 1);
        buffer.append(size - size / 2, 'b');
        ASSERT_EQ(buffer.size(), size);
        EXPECT_EQ(buffer.find_first_not_of('a'), size / 2 < size ? size / 2 : std::string::npos) << size;
        EXPECT_EQ(buffer.find_first_not_of('b', size / 2), std::string::npos) << size;
    }
}

}  // namespace
}  // namespace zorv::platform
