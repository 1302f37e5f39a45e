#include "util/hash.hpp"

#include <gtest/gtest.h>

#include "platform/error.hpp"
#include "tests/support/e2e.hpp"

namespace zorv::util {
namespace {

TEST(HashTest, NonRegularFilesFailAtOnce) {
    zorv::testing::TempDir dir;
    // A folder, a missing file, a device and a pipe name.
    for (const auto& p : {dir.path(), dir.path() / "missing", dir.path() / "NUL",
                          std::filesystem::path(L"\\\\.\\pipe\\zorv-no-such-pipe")}) {
        try {
            hash_file(p);
            FAIL() << p;
        } catch (const platform::IoError&) {
        }
    }
}

}  // namespace
}  // namespace zorv::util
