#include "platform/reparse_windows.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include "tests/support/e2e.hpp"

namespace zorv::platform {
namespace {

// Only reparse points that stand for another name are links; a folder or
// file that merely carries reparse data (a repository inside a synced
// folder, a deduplicated file) is what it is. Wine makes no reparse points,
// so the rule is shown on the attributes and tags the system reports.
TEST(ReparseWindowsTest, OnlyNameSurrogatesAreLinks) {
    constexpr DWORD kFolder = FILE_ATTRIBUTE_DIRECTORY;
    constexpr DWORD kFile = FILE_ATTRIBUTE_ARCHIVE;
    constexpr DWORD kReparse = FILE_ATTRIBUTE_REPARSE_POINT;
    // Tags the mingw headers may not name.
    constexpr DWORD kCloud = 0x9000101A;     // IO_REPARSE_TAG_CLOUD_1: a OneDrive placeholder
    constexpr DWORD kAppAlias = 0x8000001B;  // IO_REPARSE_TAG_APPEXECLINK: WindowsApps\python.exe
    constexpr DWORD kWslLink = 0xA000001D;   // IO_REPARSE_TAG_LX_SYMLINK
    const struct {
        const char* what;
        DWORD attributes;
        DWORD tag;
        EntryType entry;
        FileKind kind;
    } cases[] = {
        {"symbolic link to a folder", kFolder | kReparse, IO_REPARSE_TAG_SYMLINK, EntryType::link, FileKind::link},
        {"symbolic link to a file", kFile | kReparse, IO_REPARSE_TAG_SYMLINK, EntryType::link, FileKind::link},
        {"junction", kFolder | kReparse, IO_REPARSE_TAG_MOUNT_POINT, EntryType::link, FileKind::link},
        {"WSL link", kFile | kReparse, kWslLink, EntryType::link, FileKind::link},
        {"cloud placeholder folder", kFolder | kReparse, kCloud, EntryType::folder, FileKind::folder},
        {"cloud placeholder file", kFile | kReparse, kCloud, EntryType::regular, FileKind::regular},
        {"deduplicated file", kFile | kReparse, IO_REPARSE_TAG_DEDUP, EntryType::regular, FileKind::regular},
        {"application alias", kFile | kReparse, kAppAlias, EntryType::regular, FileKind::regular},
        {"plain folder", kFolder, 0, EntryType::folder, FileKind::folder},
        {"plain file", kFile, 0, EntryType::regular, FileKind::regular},
        // A tag is read only where the attributes mark a reparse point.
        {"stale tag on a plain folder", kFolder, IO_REPARSE_TAG_SYMLINK, EntryType::folder, FileKind::folder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(reparse::is_link(c.attributes, c.tag), c.entry == EntryType::link);
        EXPECT_EQ(reparse::entry_type(c.attributes, c.tag), c.entry);
        EXPECT_EQ(reparse::file_kind(c.attributes, c.tag), c.kind);
    }
}

// A plain folder and file carry no tag; their listing and status are unchanged.
TEST(ReparseWindowsTest, PlainFilesHaveNoTag) {
    testing::TempDir tmp;
    testing::write_text(tmp.path() / "nota.md", "x");
    for (const auto& path : {tmp.path(), tmp.path() / "nota.md"}) {
        const HANDLE handle = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        EXPECT_EQ(reparse::tag_of(handle), 0u);
        ::CloseHandle(handle);
    }
    const Folder folder = Folder::open(tmp.path());
    FolderEntries entries = folder.list();
    ASSERT_EQ(entries.entries.size(), 1u);
    EXPECT_EQ(entries.entries[0].type, EntryType::regular);
    EXPECT_EQ(folder.status("nota.md", Links::no_follow).kind, FileKind::regular);
}

}  // namespace
}  // namespace zorv::platform
