#include "util/text_file.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "platform/error.hpp"
#include "platform/folder.hpp"
#include "tests/support/e2e.hpp"

namespace zorv::util {
namespace {

namespace fs = std::filesystem;

// A file read relative to a folder, open or given by its path only, reads as
// the same file read by its whole path: the text, or nothing.
TEST(TextFileTest, ReadRelativeToFolderMatchesReadByPath) {
    zorv::testing::TempDir dir;
    std::string large(300000, 'x');
    for (std::size_t i = 0; i < large.size(); i += 7) large[i] = static_cast<char>('a' + i % 26);
    zorv::testing::write_text(dir.path() / "empty.md", "");
    zorv::testing::write_text(dir.path() / "note.md", "---\ntitle: Año\n---\ncuerpo\n");
    zorv::testing::write_text(dir.path() / "a/b/deep.md", "profundo");
    zorv::testing::write_text(dir.path() / "large.md", large);
    zorv::testing::write_text(dir.path() / "latin1.md", "caf\xe9");
    fs::create_directories(dir.path() / "folder.md");
    struct Case {
        const char* rel;
        std::optional<std::string> expected;
    } cases[] = {
        {"empty.md", ""},
        {"note.md", "---\ntitle: Año\n---\ncuerpo\n"},
        {"a/b/deep.md", "profundo"},
        {"large.md", large},
        {"latin1.md", std::nullopt},
        {"missing.md", std::nullopt},
        {"folder.md", std::nullopt},
    };
    const platform::Folder open = platform::Folder::open(dir.path());
    const platform::Folder by_path(dir.path());
    for (const auto& c : cases) {
        EXPECT_EQ(read_utf8_file(dir.path() / c.rel), c.expected) << c.rel;
        EXPECT_EQ(read_utf8_file_at(open, c.rel), c.expected) << c.rel;
        EXPECT_EQ(read_utf8_file_at(by_path, c.rel), c.expected) << c.rel;
        EXPECT_EQ(read_utf8_file_below(dir.path(), c.rel), c.expected) << c.rel;
    }
}

// Below the folder no link is followed: a linked file, or a file in a linked
// folder, is not read, wherever it leads; the folder itself may be a link.
TEST(TextFileTest, ReadBelowAFolderFollowsNoLink) {
    zorv::testing::TempDir dir;
    const fs::path top = dir.path() / "top";
    zorv::testing::write_text(top / "a/real.md", "real");
    zorv::testing::write_text(dir.path() / "other/note.md", "otro");
    std::error_code failed;
    fs::create_symlink(dir.path() / "other/note.md", top / "a/file-link.md", failed);
    if (!failed) fs::create_directory_symlink(dir.path() / "other", top / "folder-link", failed);
    if (!failed) fs::create_symlink("real.md", top / "a/inner-link.md", failed);
    if (!failed) fs::create_directory_symlink(top, dir.path() / "top-link", failed);
    if (failed || !fs::is_symlink(top / "folder-link")) GTEST_SKIP() << "no symbolic links here";
    EXPECT_EQ(read_utf8_file_below(top, "a/real.md"), "real");
    EXPECT_EQ(read_utf8_file_below(dir.path() / "top-link", "a/real.md"), "real");
    for (const char* rel : {"a/file-link.md", "a/inner-link.md", "folder-link/note.md"}) {
        EXPECT_EQ(read_utf8_file_below(top, rel), std::nullopt) << rel;
        EXPECT_THROW(read_utf8_text_below(top, rel), platform::IoError) << rel;
    }
}

}  // namespace
}  // namespace zorv::util
