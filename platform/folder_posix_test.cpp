/*
 * Tests the POSIX Folder against a fixed tree holding a file, a folder, links to both, a dangling
 * link and a FIFO. It checks that an open folder and one reached by path agree on status, on
 * opening files and folders, on listings, on identity and on move behavior.
 */
#include "platform/folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "tests/support/e2e.hpp"

namespace zorv::platform {
namespace {

namespace fs = std::filesystem;

// A folder with one entry of each kind: a file, a folder with a file, a link
// to each, a dangling link and a FIFO.
struct Tree {
    // Each test builds its own tree in a fresh temporary folder; mkfifo must succeed for the FIFO
    // cases.
    Tree() {
        testing::write_text(root() / "nota.md", "12345");
        testing::write_text(root() / "sub/dentro.txt", "abc");
        fs::create_symlink("nota.md", root() / "enlace");
        fs::create_symlink("sub", root() / "enlace-sub");
        fs::create_symlink("ninguno", root() / "roto");
        EXPECT_EQ(::mkfifo((root() / "tubo").c_str(), 0644), 0);
    }
    fs::path root() const { return tmp.path(); }
    // tmp is constructed before the constructor body runs, so root() is already valid there.
    testing::TempDir tmp;
};

TEST(FolderTest, StatusOfEntriesOpenOrByPath) {
    Tree tree;
    struct Case {
        const char* name;
        Links links;
        FileKind kind;
    };
    // clang-format off
    const Case cases[] = {
        {"nota.md", Links::no_follow, FileKind::regular},
        {"sub", Links::no_follow, FileKind::folder},
        {"sub/dentro.txt", Links::follow, FileKind::regular},
        {"enlace", Links::follow, FileKind::regular},
        {"enlace", Links::no_follow, FileKind::link},
        {"enlace-sub", Links::follow, FileKind::folder},
        {"roto", Links::follow, FileKind::missing},
        {"roto", Links::no_follow, FileKind::link},
        {"tubo", Links::no_follow, FileKind::other},
        {"falta", Links::follow, FileKind::missing},
        {"nota.md/debajo", Links::follow, FileKind::missing},
    };
    // clang-format on
    const Folder open = Folder::open(tree.root());
    // The same tree is reached by path only, so every case is checked both through the descriptor
    // and through path joins.
    const Folder by_path(tree.root());
    ASSERT_TRUE(open.is_open());
    ASSERT_FALSE(by_path.is_open());
    for (const Folder* folder : {&open, &by_path}) {
        for (const auto& c : cases) {
            // enlace with no_follow is the link itself; roto followed leads nowhere, so it is
            // missing, not an error; nota.md/debajo has a file as a leading component.
            EXPECT_EQ(folder->status(c.name, c.links).kind, c.kind) << c.name << " open=" << folder->is_open();
            EXPECT_EQ(folder->status_or_missing(c.name, c.links).kind, c.kind) << c.name;
        }
        const FileStatus file = folder->status("nota.md");
        EXPECT_EQ(file.size, 5u);
        // Both routes must read the same modification time as file_status of the full path.
        EXPECT_EQ(file.modified_seconds, file_status(tree.root() / "nota.md").modified_seconds);
        // An absolute path leaves the folder aside.
        EXPECT_TRUE(folder->status((tree.root() / "sub/dentro.txt").native()).is_regular());
    }
}

TEST(FolderTest, OpensFilesAndFoldersWithoutFollowingLinks) {
    Tree tree;
    const Folder root = Folder::open(tree.root());
    std::uint64_t size = 0;
    // no_follow on a plain file still opens it, and size receives the file's five bytes.
    EXPECT_TRUE(root.open_file("nota.md", Links::no_follow, &size).get() >= 0);
    EXPECT_EQ(size, 5u);
    EXPECT_TRUE(root.open_file("enlace", Links::follow).get() >= 0);
    // A link under no_follow and a FIFO both fail with the same message, since neither is a
    // regular file when not followed.
    for (const char* refused : {"enlace", "tubo"}) {
        try {
            root.open_file(refused, Links::no_follow);
            ADD_FAILURE() << refused << " opened";
        } catch (const IoError& e) {
            EXPECT_EQ(e.message(), "no es un archivo regular") << refused;
        }
    }
    const Folder sub = root.open_folder("sub");
    EXPECT_TRUE(sub.is_open());
    EXPECT_EQ(sub.path(), tree.root() / "sub");
    EXPECT_TRUE(sub.status("dentro.txt").is_regular());
    EXPECT_THROW(root.open_folder("enlace-sub"), IoError);  // a link to a folder is not entered
    // A file and a missing name are both refused, through O_DIRECTORY and through absence.
    EXPECT_THROW(root.open_folder("nota.md"), IoError);
    EXPECT_THROW(root.open_folder("falta"), IoError);
    EXPECT_THROW(Folder::open(tree.root() / "falta"), IoError);

    // A folder that is not open reaches its files through its path.
    const Folder by_path(tree.root() / "sub");
    EXPECT_TRUE(by_path.open_file("dentro.txt").get() >= 0);
    // "." is joined literally, not normalized.
    EXPECT_EQ(by_path.open_folder(".").path(), tree.root() / "sub" / ".");
}

TEST(FolderTest, ListsEntriesWithTheirTypes) {
    Tree tree;
    testing::write_text(tree.root() / "B.md", "");
    testing::write_text(tree.root() / "\xc3\xb1.md", "");  // after every ASCII name
    for (const Folder& folder : {Folder::open(tree.root()), Folder(tree.root())}) {
        FolderEntries listing = folder.list();
        // list gives the system's order, so the entries are sorted before comparing.
        listing.sort();
        std::vector<std::string> names;
        std::map<std::string, EntryType> types;
        for (const auto& entry : listing.entries) {
            names.emplace_back(listing.name(entry));
            types[names.back()] = entry.type;
            // Each name is followed by a NUL byte in the packed text.
            EXPECT_EQ(listing.names[entry.name_offset + entry.name_size], '\0');
        }
        // Byte-wise order puts the uppercase B before every lowercase name.
        EXPECT_EQ(names, (std::vector<std::string>{"B.md", "enlace", "enlace-sub", "nota.md", "roto", "sub", "tubo",
                                                   "\xc3\xb1.md"}));
        // A file system that does not tell an entry's type leaves it unknown.
        auto is = [&](const std::string& name, EntryType type) {
            // Where d_type is DT_UNKNOWN the listing holds unknown, which is accepted for any
            // entry.
            return types[name] == type || types[name] == EntryType::unknown;
        };
        EXPECT_TRUE(is("nota.md", EntryType::regular));
        EXPECT_TRUE(is("sub", EntryType::folder));
        EXPECT_TRUE(is("enlace", EntryType::link));
        // enlace-sub is listed as a link even though it points at a folder, since a listing
        // reports the entry itself.
        EXPECT_TRUE(is("enlace-sub", EntryType::link));
        EXPECT_TRUE(is("tubo", EntryType::other));
    }
    EXPECT_EQ(list_folder_sorted(tree.root() / "sub"), std::vector<std::string>{"dentro.txt"});
    // Listing a path that does not exist, or one that names a file, throws.
    EXPECT_THROW(Folder(tree.root() / "falta").list(), IoError);
    EXPECT_THROW(list_folder_sorted(tree.root() / "nota.md"), IoError);
}

TEST(FolderTest, IdentityIsTheFolderReachedThroughLinks) {
    Tree tree;
    const FolderIdentity sub = Folder::open(tree.root() / "sub").identity();
    // Whether opened through a link or looked up through it by stat, enlace-sub gives the same
    // device and inode as sub.
    EXPECT_EQ(Folder::open(tree.root() / "enlace-sub").identity(), sub);
    EXPECT_EQ(Folder(tree.root() / "enlace-sub").identity(), sub);
    EXPECT_NE(Folder::open(tree.root()).identity(), sub);
    EXPECT_THROW(Folder(tree.root() / "falta").identity(), IoError);
}

TEST(FolderTest, MovedFolderStaysOpenOnce) {
    Tree tree;
    Folder a = Folder::open(tree.root());
    const auto handle = a.native_handle();
    Folder b = std::move(a);
    // The moved-from folder holds kNone, so its destructor will not close b's descriptor.
    EXPECT_FALSE(a.is_open());
    EXPECT_EQ(b.native_handle(), handle);
    EXPECT_TRUE(b.status("nota.md").is_regular());
    Folder sub = Folder::open(tree.root() / "sub");
    b = std::move(sub);
    // The first descriptor was closed when b took another.
    EXPECT_EQ(::fcntl(static_cast<int>(handle), F_GETFD), -1);
    // After close the folder keeps its path, which is now root/sub, so entries resolve by path.
    b.close();
    EXPECT_FALSE(b.is_open());
    EXPECT_TRUE(b.status("dentro.txt").is_regular());  // through its path now
}

}  // namespace
}  // namespace zorv::platform
