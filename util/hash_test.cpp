/*
 * Checks hash_file and hash_bytes against fixed digests, and that a large file hashes as its bytes
 * do.
 */
#include "util/hash.hpp"

#include <gtest/gtest.h>

#include "platform/error.hpp"
#include "tests/support/e2e.hpp"

namespace zorv::util {
namespace {

TEST(HashTest, KnownDigests) {
    zorv::testing::TempDir dir;
    struct Case {
        std::string content;
        std::string digest;
    } cases[] = {
        {"", "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
        {"abc", "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85"},
    };
    for (const auto& c : cases) {
        auto p = dir.path() / "f";
        zorv::testing::write_text(p, c.content);
        EXPECT_EQ(hash_file(p), c.digest);
        EXPECT_EQ(hash_bytes(c.content), c.digest);
    }
}

TEST(HashTest, LargeFileMatchesBytes) {
    zorv::testing::TempDir dir;
    // 300000 bytes take five reads of the 64 KiB buffer, the last one partial; a letter every
    // seventh byte keeps the pieces from being alike.
    std::string big(300000, 'x');
    for (std::size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
    zorv::testing::write_text(dir.path() / "big", big);
    EXPECT_EQ(hash_file(dir.path() / "big"), hash_bytes(big));
}
}  // namespace
}  // namespace zorv::util
