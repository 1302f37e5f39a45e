/*
 * Checks that hash_file throws platform::IoError at once for a FIFO, a folder, a missing path and
 * a symbolic link.
 */
#include "util/hash.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/error.hpp"
#include "tests/support/e2e.hpp"

namespace zorv::util {
namespace {

TEST(HashTest, NonRegularFilesFailAtOnce) {
    zorv::testing::TempDir dir;
    auto fifo = dir.path() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    zorv::testing::write_text(dir.path() / "real", "x");
    auto link = dir.path() / "link";
    // The link points to an existing regular file, so its failure comes from the link not being
    // followed.
    ASSERT_EQ(::symlink("real", link.c_str()), 0);
    for (const auto& p : {fifo, dir.path(), dir.path() / "missing", link}) {
        try {
            hash_file(p);
            FAIL() << p;
        } catch (const platform::IoError&) {
        }
    }
}

}  // namespace
}  // namespace zorv::util
