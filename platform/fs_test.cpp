/*
 * Tests the POSIX behaviour of atomic_write and the read functions against real files, each test
 * in a fresh temporary folder. The write tests check the written content, including an embedded
 * NUL and empty text. They also check that no temporary file survives, that a link at the
 * temporary name or at the target is never written through, and that a failure leaves the target
 * untouched. The read tests check binary content, not-found and folder errors, and that a FIFO is
 * refused. names_in and temp_name_of support the checks on folder listings and on the temporary
 * name a write uses.
 */
#include "platform/fs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "tests/support/e2e.hpp"

namespace zorv::platform {
namespace {

namespace fs = std::filesystem;

// Sorted, so that comparisons do not depend on the order in which the system lists entries.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The temporary name atomic_write is expected to use: the target's whole path followed by ".tmp."
// and this process's ID. For example, "/x/state.json" with ID 42 gives "/x/state.json.tmp.42".
fs::path temp_name_of(const fs::path& target) {
    auto tmp = target;
    tmp += fmt::format(".tmp.{}", ::getpid());
    return tmp;
}

TEST(AtomicWriteTest, CreatesAndReplacesLeavingNoTemporaryFile) {
    testing::TempDir tmp;
    auto target = tmp.path() / "state.json";
    atomic_write(target, "primero");
    EXPECT_EQ(read_file(target), "primero");
    // The explicit length of 16 keeps the NUL and the text after it; built from the bare literal,
    // the string would end at the NUL.
    atomic_write(target, std::string("segundo\0con nulo", 16));
    EXPECT_EQ(read_file(target), std::string("segundo\0con nulo", 16));
    atomic_write(target, "");
    EXPECT_EQ(read_file(target), "");
    // Three writes leave only the target: each temporary file was either renamed onto the target
    // or removed.
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"state.json"});
}

TEST(AtomicWriteTest, NeverWritesThroughSymbolicLinks) {
    testing::TempDir tmp;
    auto victim = tmp.path() / "victim.txt";
    testing::write_text(victim, "intacto");
    auto target = tmp.path() / "state.json";

    // A link planted at the temporary name is neither followed nor a hindrance.
    fs::create_symlink(victim, temp_name_of(target));
    atomic_write(target, "nuevo");
    EXPECT_EQ(read_file(target), "nuevo");
    EXPECT_EQ(testing::read_text(victim), "intacto");
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(target)));
    // Only two names remain: the link planted at the temporary name was replaced by the new file,
    // which then took the target's name.
    EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"state.json", "victim.txt"}));

    // A target that is a link is replaced by a file; the link's target stays.
    auto link = tmp.path() / "link.json";
    fs::create_symlink(victim, link);
    atomic_write(link, "otro");
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(link)));
    EXPECT_EQ(read_file(link), "otro");
    EXPECT_EQ(testing::read_text(victim), "intacto");
}

TEST(AtomicWriteTest, FailureLeavesTheTargetAlone) {
    testing::TempDir tmp;
    // Missing folder: nothing is created.
    try {
        // The parent folder "falta" does not exist, so the temporary file cannot be created and
        // the error is not-found.
        atomic_write(tmp.path() / "falta" / "state.json", "x");
        FAIL() << "written";
    } catch (const IoError& e) {
        EXPECT_TRUE(e.is_not_found());
    }
    EXPECT_TRUE(names_in(tmp.path()).empty());

    // The rename fails (the target is a folder with content): the folder is
    // untouched and the temporary file is gone.
    auto target = tmp.path() / "state.json";
    // Makes state.json a folder that holds one file, so that the final rename onto it fails.
    testing::write_text(target / "dentro.txt", "contenido");
    EXPECT_THROW(atomic_write(target, "x"), IoError);
    EXPECT_EQ(testing::read_text(target / "dentro.txt"), "contenido");
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"state.json"});
}

TEST(ReadFileTest, ContentAndErrors) {
    testing::TempDir tmp;
    auto file = tmp.path() / "datos.bin";
    std::string bytes;
    // Every byte value from 0 to 250 in turn, NULs included, so the check shows that binary
    // content is read back byte for byte.
    for (int i = 0; i < 200000; ++i) bytes += static_cast<char>(i % 251);
    testing::write_text(file, bytes);
    EXPECT_EQ(read_file(file), bytes);
    EXPECT_EQ(read_file_if_exists(file), bytes);

    auto missing = tmp.path() / "falta.txt";
    EXPECT_EQ(read_file_if_exists(missing), std::nullopt);
    try {
        read_file(missing);
        FAIL() << "read";
    } catch (const IoError& e) {
        EXPECT_TRUE(e.is_not_found());
        // Checks the exact form of the message: the system's text, then the error number in
        // parentheses.
        EXPECT_EQ(e.message(), "No such file or directory (os error 2)");
    }
    try {
        read_file(tmp.path());
        FAIL() << "read a folder";
    } catch (const IoError& e) {
        // Reading a folder fails with the system's EISDIR code rather than with a custom message.
        EXPECT_EQ(e.os_error(), EISDIR);
    }
    // A missing parent folder also counts as missing.
    EXPECT_EQ(read_file_if_exists(missing / "x"), std::nullopt);
}

TEST(ReadFileTest, RegularFilesOnlyAndNeverBlocks) {
    testing::TempDir tmp;
    auto file = tmp.path() / "a.md";
    testing::write_text(file, "texto");
    fs::create_symlink(file, tmp.path() / "enlace.md");
    EXPECT_EQ(read_regular_file(file), "texto");
    // Links are followed by default, so a link to a regular file reads as that file.
    EXPECT_EQ(read_regular_file(tmp.path() / "enlace.md"), "texto");

    // A FIFO without a writer would block a plain open for ever.
    auto fifo = tmp.path() / "tubo.md";
    // A named pipe with no writer. If read_regular_file opened it before checking its kind, this
    // test would hang instead of failing.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    try {
        read_regular_file(fifo);
        FAIL() << "read a FIFO";
    } catch (const IoError& e) {
        EXPECT_EQ(e.message(), "not a regular file");
    }
    try {
        read_regular_file(tmp.path());
        FAIL() << "read a folder";
    } catch (const IoError& e) {
        EXPECT_EQ(e.os_error(), EISDIR);
    }
    try {
        read_regular_file(tmp.path() / "falta.md");
        FAIL() << "read a missing file";
    } catch (const IoError& e) {
        EXPECT_TRUE(e.is_not_found());
    }
}

}  // namespace
}  // namespace zorv::platform
