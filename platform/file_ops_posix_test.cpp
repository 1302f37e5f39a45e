/*
 * Exercises the POSIX file operations in temporary folders. Renames and hard links onto a taken
 * name answer false and leave both sides unchanged. The probe leaves nothing behind and refuses
 * links and reader-less FIFOs. Folder links are made, read back as written and removed without
 * touching their target. Descriptor writes replace or deliver whole texts.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "platform/file_status.hpp"
#include "platform/fs.hpp"
#include "tests/support/e2e.hpp"

namespace zorv::platform {
namespace {

namespace fs = std::filesystem;
using zorv::testing::read_text;
using zorv::testing::TempDir;
using zorv::testing::write_text;

// Gives the os_error of the IoError the step throws, or 0 when it returns normally. A nonzero
// check therefore means "it threw", and other exception types pass through.
int os_error_of(const std::function<void()>& step) {
    try {
        step();
    } catch (const IoError& e) {
        return e.os_error();
    }
    return 0;
}

TEST(FileOpsTest, RenameNeverReplaces) {
    TempDir tmp;
    const fs::path root = tmp.path();
    write_text(root / "a", "A");
    write_text(root / "b", "B");
    fs::create_directories(root / "full/inside");
    fs::create_directory(root / "empty");
    fs::create_directory(root / "moved");

    EXPECT_FALSE(rename_no_replace(root / "a", root / "b"));
    EXPECT_EQ(read_text(root / "a"), "A");
    EXPECT_EQ(read_text(root / "b"), "B");
    // A plain rename would replace an empty folder; the no-replace rename does not.
    EXPECT_FALSE(rename_no_replace(root / "moved", root / "empty")) << "an empty folder is taken too";
    EXPECT_FALSE(rename_no_replace(root / "moved", root / "full"));
    EXPECT_TRUE(fs::is_directory(root / "moved"));

    EXPECT_TRUE(rename_no_replace(root / "a", root / "c"));
    EXPECT_EQ(read_text(root / "c"), "A");
    EXPECT_FALSE(fs::exists(root / "a"));
    EXPECT_TRUE(rename_no_replace(root / "moved", root / "new"));
    // A missing source is not a taken destination, so it throws ENOENT instead of answering false.
    EXPECT_EQ(os_error_of([&] { rename_no_replace(root / "absent", root / "d"); }), ENOENT);
}

TEST(FileOpsTest, HardLinkNeverReplaces) {
    TempDir tmp;
    const fs::path root = tmp.path();
    write_text(root / "record.tmp", "nuevo");
    write_text(root / "taken", "viejo");

    EXPECT_FALSE(hard_link_no_replace(root / "record.tmp", root / "taken"));
    EXPECT_EQ(read_text(root / "taken"), "viejo");
    EXPECT_TRUE(hard_link_no_replace(root / "record.tmp", root / "record"));
    EXPECT_EQ(read_text(root / "record"), "nuevo");
    EXPECT_EQ(os_error_of([&] { hard_link_no_replace(root / "absent", root / "x"); }), ENOENT);
}

TEST(FileOpsTest, ProbeLeavesNothingAndNeverFollowsOrWaits) {
    TempDir tmp;
    const fs::path root = tmp.path();
    probe_new_file(root / ".probe");
    // The probe unlinks what it created, so the folder stays empty.
    EXPECT_TRUE(fs::is_empty(root));

    EXPECT_EQ(os_error_of([&] { probe_new_file(root / "missing" / ".probe"); }), ENOENT);

    // A link at the name is refused, and what it leads to is left alone.
    write_text(root / "target", "intacto");
    fs::create_symlink("target", root / "linked");
    // Only a nonzero error is required, since the exact code for a refused link is not fixed here.
    EXPECT_NE(os_error_of([&] { probe_new_file(root / "linked"); }), 0);
    EXPECT_EQ(read_text(root / "target"), "intacto");

    // A FIFO without a reader fails at once instead of blocking.
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
    // Opening a FIFO for writing without blocking, while no reader has it open, fails instead of
    // waiting.
    EXPECT_NE(os_error_of([&] { probe_new_file(root / "fifo"); }), 0);
}

TEST(FileOpsTest, FolderLinksAreMadeReadAndRemovedAlone) {
    TempDir tmp;
    const fs::path root = tmp.path();
    write_text(root / "modules/vitepress/package.json", "{}");

    create_folder_link(root / "modules", root / "link");
    EXPECT_TRUE(file_status(root / "link", Links::no_follow).is_link());
    // The target was given absolute, so it reads back exactly as given.
    EXPECT_EQ(read_link(root / "link"), root / "modules");
    EXPECT_TRUE(fs::exists(root / "link/vitepress/package.json"));
    EXPECT_NE(os_error_of([&] { create_folder_link(root / "modules", root / "link"); }), 0);

    create_folder_link("modules", root / "relative");
    EXPECT_EQ(read_link(root / "relative"), fs::path("modules")) << "the text as written";

    remove_link(root / "link");
    EXPECT_FALSE(file_status(root / "link", Links::no_follow).exists());
    EXPECT_EQ(read_text(root / "modules/vitepress/package.json"), "{}");

    // lstat shows a regular file, so remove_link refuses with EINVAL before any unlink.
    EXPECT_EQ(os_error_of([&] { remove_link(root / "modules/vitepress/package.json"); }), EINVAL)
        << "a file that is not a link stays";
    EXPECT_TRUE(fs::exists(root / "modules/vitepress/package.json"));
    // readlink on a folder, which is not a link, fails with EINVAL.
    EXPECT_EQ(os_error_of([&] { read_link(root / "modules"); }), EINVAL);
    EXPECT_EQ(os_error_of([&] { remove_link(root / "absent"); }), ENOENT);
}

TEST(FileOpsTest, WritesToDescriptors) {
    TempDir tmp;
    const fs::path file = tmp.path() / "project.lock";
    // The old text is longer than the new one, so a leftover tail would show if the file were not
    // truncated first.
    write_text(file, "pid 123456789 · zorv una orden muy larga");
    FileDescriptor fd(::open(file.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_GE(fd.get(), 0);
    rewrite_open_file(fd.get(), "pid 1 · zorv scan");
    EXPECT_EQ(read_text(file), "pid 1 · zorv scan");

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    FileDescriptor reader(fds[0]);
    FileDescriptor writer(fds[1]);
    // 10000 bytes fit in a Linux pipe's default buffer, so the write finishes before anything
    // reads.
    const std::string text(10000, 'x');
    EXPECT_TRUE(write_all_to(writer.get(), text));
    std::string got(text.size(), '\0');
    std::size_t have = 0;
    while (have < got.size()) {
        const ssize_t n = ::read(reader.get(), got.data() + have, got.size() - have);
        ASSERT_GT(n, 0);
        have += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(got, text);
    // Descriptor -1 makes the write fail, and write_all_to answers false instead of throwing.
    EXPECT_FALSE(write_all_to(-1, "x")) << "a failed write is told";
}

}  // namespace
}  // namespace zorv::platform
