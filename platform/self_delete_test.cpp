/*
 * Checks that delete_after_exit makes the file disappear and leaves a sibling file in the same
 * folder untouched. It polls for the deletion because Windows deletes only after a delay. One
 * folder name holds interpreter syntax characters, which would break the deletion if the path were
 * parsed as command text.
 */
#include "platform/self_delete.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/file_status.hpp"
#include "tests/support/e2e.hpp"

namespace zorv::platform {
namespace {

namespace fs = std::filesystem;

// Polls every 100 ms. Returns true once the entry itself (links not followed) is gone, and false
// once the limit passes.
bool gone_within(const fs::path& path, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (file_status_or_missing(path, Links::no_follow).exists()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

TEST(DeleteAfterExitTest, TheFileGoesWhateverItsPathHolds) {
    testing::TempDir tmp;
    // A plain folder, then characters the command interpreter would read as
    // syntax were the path part of its command text.
    for (const char* name : {"plain", "a & b ^ (c) !x!"}) {
        SCOPED_TRACE(name);
        const fs::path folder = tmp.path() / name;
        fs::create_directories(folder);
        const fs::path file = folder / "zorv.old-42";
        testing::write_text(file, "x");
        testing::write_text(folder / "other.txt", "stays");
        delete_after_exit(file);
        // Fifteen seconds leaves ample room beyond the interpreter's two-second wait.
        EXPECT_TRUE(gone_within(file, std::chrono::seconds(15)));
        EXPECT_EQ(testing::read_text(folder / "other.txt"), "stays");
    }
}

}  // namespace
}  // namespace zorv::platform
