/*
 * Checks Windows-only cases of remove_tree: a junction inside the tree is removed without entering
 * its target, and a file that another handle holds without delete sharing makes the removal throw
 * an IoError naming that file, after which a second call succeeds.
 */
#include "platform/tree_removal.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include "platform/file_status.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/special_files.hpp"

namespace zorv::platform {
namespace {

namespace fs = std::filesystem;

TEST(RemoveTreeWindowsTest, JunctionsAreRemovedNeverFollowed) {
    testing::TempDir tmp;
    const fs::path outside = tmp.path() / "outside";
    fs::create_directories(outside);
    testing::write_text(outside / "keep.txt", "kept");
    fs::create_directories(tmp.path() / "tree" / "sub");
    // make_junction returns a nonzero system error when it cannot make the junction; the test is
    // then skipped rather than failed.
    if (const unsigned long error = testing::make_junction(tmp.path() / "tree" / "sub" / "cruce", outside)) {
        GTEST_SKIP() << "the system made no junction (FSCTL_SET_REPARSE_POINT fails with error " << error
                     << ", as in wine 8)";
    }
    remove_tree(tmp.path() / "tree");
    EXPECT_FALSE(fs::exists(tmp.path() / "tree"));
    // The junction's target and its file stay whole.
    EXPECT_EQ(testing::read_text(outside / "keep.txt"), "kept");
}

TEST(RemoveTreeWindowsTest, FileHeldOpenIsNamedInTheError) {
    testing::TempDir tmp;
    const fs::path held = tmp.path() / "tree" / "held.txt";
    fs::create_directories(held.parent_path());
    testing::write_text(held, "x");
    // Opened without delete sharing: the system refuses to delete it.
    const HANDLE handle =
        ::CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    try {
        remove_tree(tmp.path() / "tree");
        ADD_FAILURE() << "deleted a file held open without delete sharing";
    } catch (const IoError& e) {
        EXPECT_NE(e.message().find("no se pudo borrar "), std::string::npos) << e.message();
        // The message holds the held file's path below the tree, written with the Windows
        // separator.
        EXPECT_NE(e.message().find("tree\\held.txt"), std::string::npos) << e.message();
        EXPECT_NE(e.os_error(), 0);
    }
    ::CloseHandle(handle);
    // With the handle closed, the same call removes the rest of the tree.
    remove_tree(tmp.path() / "tree");
    EXPECT_FALSE(fs::exists(tmp.path() / "tree"));
}

}  // namespace
}  // namespace zorv::platform
