/*
 * Tests for the operations that remove, rename and compare file-system entries and that resolve
 * the current folder and absolute paths. Most tests run their checks twice: once directly in a
 * temporary folder, and once in a folder made by long_folder, whose path is longer than 260
 * characters and ends in a non-ASCII name. This covers both short paths and long ones. The helper
 * present checks for an entry without following links, so a link is judged as itself.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "platform/error.hpp"
#include "platform/file_status.hpp"
#include "platform/folder.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"
#include "platform/system.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/special_files.hpp"

namespace zorv::platform {
namespace {

namespace fs = std::filesystem;

// A folder below `base` whose path passes 260 characters, its last name not
// ASCII: Windows takes such paths only through the system's own calls.
fs::path long_folder(const fs::path& base) {
    fs::path deep = base;
    // Each name is 26 characters, or 27 with its separator, so the twelve names add 324 characters
    // below `base`, past 260 whatever `base` is.
    for (int i = 0; i < 12; ++i) deep /= fmt::format("carpeta-de-nombre-largo-{:02}", i);
    deep /= path_from_utf8("año");
    create_folders(deep);
    return deep;
}

// Links::no_follow makes a link count as an entry of its own, not as whatever it leads to.
bool present(const fs::path& path) { return file_status_or_missing(path, Links::no_follow).exists(); }

TEST(EntryOpsTest, RemoveEntryTakesAFileOrAnEmptyFolder) {
    testing::TempDir tmp;
    // Both list elements are evaluated before the loop starts, so the deep folder already exists
    // during the short-path pass.
    for (const fs::path& base : {tmp.path(), long_folder(tmp.path())}) {
        SCOPED_TRACE(utf8_of(base));
        const fs::path file = base / path_from_utf8("nota-ñ.md");
        ASSERT_TRUE(write_file_no_replace(file, "x"));
        EXPECT_TRUE(remove_entry(file));
        EXPECT_FALSE(present(file));
        // Removing something already gone returns false instead of throwing, and so does the
        // if_possible variant.
        EXPECT_FALSE(remove_entry(file));
        EXPECT_FALSE(remove_entry_if_possible(file));

        // A folder that holds entries stays, with an error or without one.
        const fs::path folder = base / path_from_utf8("vacía");
        create_folders(folder / "dentro");
        // For a folder that still holds entries, remove_entry throws while
        // remove_entry_if_possible only returns false. The check on `dentro` below confirms
        // neither of them removed anything inside.
        EXPECT_THROW(remove_entry(folder), IoError);
        EXPECT_FALSE(remove_entry_if_possible(folder));
        EXPECT_TRUE(is_folder(folder / "dentro"));
        EXPECT_TRUE(remove_entry(folder / "dentro"));
        EXPECT_TRUE(remove_entry_if_possible(folder));
        EXPECT_FALSE(present(folder));
    }
}

TEST(EntryOpsTest, RemoveEntryTakesALinkNotWhatItLeadsTo) {
    testing::TempDir tmp;
    const fs::path target = tmp.path() / "destino";
    create_folders(target);
    ASSERT_TRUE(write_file_no_replace(target / "queda.txt", "queda"));
    const fs::path link = tmp.path() / "enlace";
    // Where the system will not create the link, the IoError is swallowed here and the check that
    // follows skips the test.
    try {
        create_folder_link(target, link);
    } catch (const IoError&) {
    }
    if (!file_status_or_missing(link, Links::no_follow).is_link()) GTEST_SKIP() << testing::kNoSymlinks;
    EXPECT_TRUE(remove_entry(link));
    EXPECT_FALSE(present(link));
    // The file behind the link is intact, so only the link itself was removed.
    EXPECT_EQ(read_file(target / "queda.txt"), "queda");
}

TEST(EntryOpsTest, RenameReplacingReplacesAFileAndMovesAFolder) {
    testing::TempDir tmp;
    for (const fs::path& base : {tmp.path(), long_folder(tmp.path())}) {
        SCOPED_TRACE(utf8_of(base));
        const fs::path from = base / path_from_utf8("origen-ñ.txt");
        const fs::path to = base / path_from_utf8("destino-ñ.txt");
        ASSERT_TRUE(write_file_no_replace(from, "nuevo"));
        ASSERT_TRUE(write_file_no_replace(to, "viejo"));
        rename_replacing(from, to);
        EXPECT_EQ(read_file(to), "nuevo");
        EXPECT_FALSE(present(from));
        // Once `from` has been moved, renaming it again must throw an IoError that is recognised
        // as not found. ADD_FAILURE records the case where nothing is thrown.
        try {
            rename_replacing(from, to);
            ADD_FAILURE() << "a missing file was renamed";
        } catch (const IoError& e) {
            EXPECT_TRUE(e.is_not_found()) << e.message();
        }
        create_folders(base / "carpeta" / "sub");
        rename_replacing(base / "carpeta", base / path_from_utf8("movida-ñ"));
        EXPECT_TRUE(is_folder(base / path_from_utf8("movida-ñ") / "sub"));
        EXPECT_FALSE(present(base / "carpeta"));
    }
}

TEST(EntryOpsTest, SameFileTellsFilesByIdentity) {
    testing::TempDir tmp;
    const fs::path deep = long_folder(tmp.path());
    const fs::path file = deep / path_from_utf8("ñ.txt");
    ASSERT_TRUE(write_file_no_replace(file, "x"));
    ASSERT_TRUE(write_file_no_replace(deep / "otro.txt", "x"));
    // The same file is reached through a different path object, by way of the parent folder and a
    // relative tail.
    EXPECT_TRUE(same_file(file, deep.parent_path() / path_from_utf8("año/ñ.txt")));
    EXPECT_TRUE(same_file(deep, deep.parent_path() / deep.filename()));
    // Another spelling of a short path.
    ASSERT_TRUE(write_file_no_replace(tmp.path() / "corto.txt", "x"));
    EXPECT_TRUE(same_file(tmp.path() / "corto.txt", tmp.path() / "carpeta-de-nombre-largo-00" / ".." / "corto.txt"));
    EXPECT_FALSE(same_file(file, deep / "otro.txt"));
    EXPECT_FALSE(same_file(file, deep));
    EXPECT_FALSE(same_file(file, deep / "falta.txt"));
    // Two identical spellings of a missing path are not the same file, because identity needs an
    // existing entry.
    EXPECT_FALSE(same_file(deep / "falta.txt", deep / "falta.txt"));
}

TEST(EntryOpsTest, CurrentFolderAndAbsolutePaths) {
    const fs::path here = current_folder();
    EXPECT_TRUE(here.is_absolute());
    EXPECT_TRUE(same_file(here, "."));
    EXPECT_EQ(absolute_path(here), here);
    const fs::path relative = path_from_utf8("sub/ñ.txt");
    EXPECT_EQ(absolute_path(relative), here / relative);
    // An empty path cannot be made absolute and is reported as an IoError.
    EXPECT_THROW(absolute_path(fs::path()), IoError);
}

}  // namespace
}  // namespace zorv::platform
