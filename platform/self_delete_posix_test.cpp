/*
 * Checks that delete_after_exit on POSIX removes the name before returning, and that calling it
 * again on the missing path throws an IoError reporting not-found.
 */
#include "platform/self_delete.hpp"

#include <gtest/gtest.h>

#include "platform/error.hpp"
#include "tests/support/e2e.hpp"

namespace zorv::platform {
namespace {

TEST(DeleteAfterExitPosixTest, DeletesAtOnceAndReportsAMissingFile) {
    testing::TempDir tmp;
    testing::write_text(tmp.path() / "zorv", "x");
    delete_after_exit(tmp.path() / "zorv");
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "zorv")) << "gone before the call returns";
    try {
        // The name is already gone, so unlink fails here.
        delete_after_exit(tmp.path() / "zorv");
        ADD_FAILURE() << "a missing file was deleted";
    } catch (const IoError& e) {
        EXPECT_TRUE(e.is_not_found()) << e.message();
    }
}

}  // namespace
}  // namespace zorv::platform
