/*
 * Checks on POSIX that a failed removal throws an IoError naming the entry that could not go,
 * keeping the system error code and giving that error's own message as the one cause, and that
 * remove_tree_if_possible turns the same failure into false.
 */
#include "platform/tree_removal.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/error.hpp"
#include "tests/support/e2e.hpp"

namespace zorv::platform {
namespace {

namespace fs = std::filesystem;

TEST(RemoveTreePosixTest, FailureNamesThePath) {
    testing::TempDir tmp;
    // At 300 characters the last component is longer than common file systems allow for one name,
    // so removal fails with ENAMETOOLONG.
    const fs::path too_long = tmp.path() / std::string(300, 'x');
    try {
        remove_tree(too_long);
        ADD_FAILURE() << "removed a path whose name is too long";
    } catch (const IoError& e) {
        EXPECT_EQ(e.message(), "no se pudo borrar " + too_long.string());
        EXPECT_EQ(e.os_error(), ENAMETOOLONG);
        EXPECT_EQ(e.causes(), std::vector<std::string>{IoError(ENAMETOOLONG).message()});
    }
    EXPECT_FALSE(remove_tree_if_possible(too_long));
}

TEST(RemoveTreePosixTest, FailureNamesTheEntryThatStayed) {
    if (::geteuid() == 0) GTEST_SKIP() << "root removes files from a folder without write permission";
    testing::TempDir tmp;
    const fs::path shut = tmp.path() / "tree" / "shut";
    fs::create_directories(shut);
    testing::write_text(shut / "inside.txt", "x");
    ::chmod(shut.c_str(), 0500);
    try {
        remove_tree(tmp.path() / "tree");
        ADD_FAILURE() << "removed a file from a folder without write permission";
    } catch (const IoError& e) {
        EXPECT_EQ(e.message(), "no se pudo borrar " + (shut / "inside.txt").string());
        EXPECT_EQ(e.os_error(), EACCES);
        ASSERT_EQ(e.causes().size(), 1u);
        EXPECT_NE(e.causes()[0].find("(os error 13)"), std::string::npos);
    }
    EXPECT_FALSE(remove_tree_if_possible(tmp.path() / "tree"));
    ::chmod(shut.c_str(), 0700);
    EXPECT_TRUE(remove_tree_if_possible(tmp.path() / "tree"));
    EXPECT_FALSE(fs::exists(tmp.path() / "tree"));
}

}  // namespace
}  // namespace zorv::platform
