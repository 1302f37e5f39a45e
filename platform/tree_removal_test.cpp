#include "platform/tree_removal.hpp"

#include <gtest/gtest.h>

#include "platform/error.hpp"
#include "platform/file_status.hpp"
#include "platform/fs.hpp"
#include "tests/support/e2e.hpp"

namespace zorv::platform {
namespace {

namespace fs = std::filesystem;

FileKind own_kind(const fs::path& path) { return file_status_or_missing(path, Links::no_follow).kind; }

// A folder outside the tree, with a file in it, and a link to it: false when
// the system made no link (wine 8 reports success and creates nothing).
bool link_to_outside(const fs::path& outside, const fs::path& link) {
    fs::create_directories(outside);
    testing::write_text(outside / "keep.txt", "kept");
    try {
        create_folder_link(outside, link);
    } catch (const IoError&) {
        return false;
    }
    return own_kind(link) == FileKind::link;
}

TEST(RemoveTreeTest, RemovesNestedFoldersAndReadOnlyFiles) {
    testing::TempDir tmp;
    const fs::path tree = tmp.path() / "tree";
    fs::create_directories(tree / "a" / "b" / "c");
    fs::create_directories(tree / "empty");
    testing::write_text(tree / "top.txt", "1");
    testing::write_text(tree / "a" / "b" / "c" / "deep.txt", "2");
    testing::write_text(tree / "a" / "locked.txt", "3");
    fs::permissions(tree / "a" / "locked.txt", fs::perms::owner_read);
    remove_tree(tree);
    EXPECT_EQ(own_kind(tree), FileKind::missing);
    EXPECT_EQ(own_kind(tmp.path()), FileKind::folder);
}

TEST(RemoveTreeTest, MissingPathsAndSingleFiles) {
    testing::TempDir tmp;
    testing::write_text(tmp.path() / "file.txt", "x");
    EXPECT_NO_THROW(remove_tree(tmp.path() / "nothing"));
    EXPECT_NO_THROW(remove_tree(tmp.path() / "file.txt" / "below"));
    remove_tree(tmp.path() / "file.txt");
    EXPECT_EQ(own_kind(tmp.path() / "file.txt"), FileKind::missing);
    EXPECT_TRUE(remove_tree_if_possible(tmp.path() / "nothing"));
}

TEST(RemoveTreeTest, LinksAreRemovedNeverFollowed) {
    testing::TempDir tmp;
    const fs::path outside = tmp.path() / "outside";
    const fs::path tree = tmp.path() / "tree";
    fs::create_directories(tree / "sub");
    if (!link_to_outside(outside, tree / "sub" / "link")) {
        GTEST_SKIP() << "the system made no folder link (wine 8's CreateSymbolicLinkW reports success and creates "
                        "nothing)";
    }
    create_folder_link(outside, tmp.path() / "top-link");

    // A link inside the tree goes, the folder it leads to stays whole.
    remove_tree(tree);
    EXPECT_EQ(own_kind(tree), FileKind::missing);
    EXPECT_EQ(testing::read_text(outside / "keep.txt"), "kept");

    // The tree given as a link, with or without a trailing separator: only the link goes.
    for (const fs::path& given : {tmp.path() / "top-link" / "", tmp.path() / "top-link"}) {
        SCOPED_TRACE(given.string());
        if (own_kind(tmp.path() / "top-link") == FileKind::missing)
            create_folder_link(outside, tmp.path() / "top-link");
        remove_tree(given);
        EXPECT_EQ(own_kind(tmp.path() / "top-link"), FileKind::missing);
        EXPECT_EQ(testing::read_text(outside / "keep.txt"), "kept");
    }
}

}  // namespace
}  // namespace zorv::platform
