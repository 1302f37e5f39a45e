/*
 * Tests write_generated_file and check_generated_target on a temporary tree holding a project root
 * and a sibling "outside" folder with one file. They cover creation with parent folders, skipping
 * of identical content judged by file times, and refusal of links and out-of-root targets with the
 * exact stderr notice. They also check errors for a FIFO or a folder at the target. Cases that
 * need symbolic links or FIFOs are skipped where the system cannot create them.
 */
#include "project/generated_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "project/error.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/special_files.hpp"

namespace zorv::project {
namespace {

namespace fs = std::filesystem;
using zorv::testing::read_text;
using zorv::testing::TempDir;
using zorv::testing::write_text;

// Sets a file's modification time to a fixed moment in the past.
void age(const fs::path& p) { fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(48)); }

// Each test gets fresh root and outside folders. outside/secret.md holds "ajeno\n", the content
// that refused writes must never reach.
struct Fixture {
    TempDir tmp;
    fs::path root = tmp.path() / "repo";
    fs::path outside = tmp.path() / "outside";
    Fixture() {
        fs::create_directories(root);
        fs::create_directories(outside);
        write_text(outside / "secret.md", "ajeno\n");
    }
};

TEST(GeneratedFile, CreatesFileAndParents) {
    Fixture f;
    EXPECT_EQ(write_generated_file(f.root, "a/b/page.md", "x\n"), WriteOutcome::Written);
    EXPECT_EQ(read_text(f.root / "a/b/page.md"), "x\n");
    // Absolute targets below the root work too.
    EXPECT_EQ(write_generated_file(f.root, f.root / "c.md", "c"), WriteOutcome::Written);
    EXPECT_EQ(read_text(f.root / "c.md"), "c");
}

TEST(GeneratedFile, UnchangedContentIsNotRewritten) {
    Fixture f;
    write_text(f.root / "page.md", "same\n");
    // Aging the file by 48 hours means any rewrite shows up as a changed time, even on file
    // systems with coarse timestamps.
    age(f.root / "page.md");
    auto before = fs::last_write_time(f.root / "page.md");
    EXPECT_EQ(write_generated_file(f.root, "page.md", "same\n"), WriteOutcome::Unchanged);
    EXPECT_EQ(fs::last_write_time(f.root / "page.md"), before);
    EXPECT_EQ(write_generated_file(f.root, "page.md", "new\n"), WriteOutcome::Written);
    EXPECT_EQ(read_text(f.root / "page.md"), "new\n");
    // A real write must move the time away from the aged stamp.
    EXPECT_NE(fs::last_write_time(f.root / "page.md"), before);
}

TEST(GeneratedFile, RefusedTargets) {
    Fixture f;
    fs::create_directories(f.root / "docs");
    if (!testing::make_symlink(f.outside / "secret.md", f.root / "docs" / "link.md"))
        GTEST_SKIP() << testing::kNoSymlinks;
    if (!testing::make_symlink(f.outside, f.root / "linked")) GTEST_SKIP() << testing::kNoSymlinks;
    if (!testing::make_symlink(f.outside, f.root / "docs" / "deep")) GTEST_SKIP() << testing::kNoSymlinks;
    if (!testing::make_symlink(f.root / "docs", f.root / "inner"))
        GTEST_SKIP() << testing::kNoSymlinks;  // a link that stays inside still counts
    // Each case pairs a target with its notice. Out-of-root notices show the full path with system
    // separators, while in-root ones are root-relative with "/".
    struct Case {
        fs::path target;
        std::string notice;
    } cases[] = {
        {"docs/link.md", "aviso: se omite docs/link.md: es un enlace simbólico\n"},
        {"linked/new.md", "aviso: se omite linked/new.md: la carpeta linked es un enlace simbólico\n"},
        {"docs/deep/x/y.md", "aviso: se omite docs/deep/x/y.md: la carpeta docs/deep es un enlace simbólico\n"},
        {"inner/page.md", "aviso: se omite inner/page.md: la carpeta inner es un enlace simbólico\n"},
        {"../outside/secret.md",
         "aviso: se omite " + (f.outside / "secret.md").string() + ": queda fuera de la raíz del proyecto\n"},
        {"docs/../../outside/new.md",
         "aviso: se omite " + (f.outside / "new.md").string() + ": queda fuera de la raíz del proyecto\n"},
        {f.outside / "abs.md",
         "aviso: se omite " + (f.outside / "abs.md").string() + ": queda fuera de la raíz del proyecto\n"},
        {".", "aviso: se omite " + f.root.string() + ": queda fuera de la raíz del proyecto\n"},
    };
    // Each case exercises both the check alone and the full write, and captures stderr to compare
    // the notice exactly.
    for (const auto& c : cases) {
        EXPECT_FALSE(check_generated_target(f.root, c.target).allowed) << c.target;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(write_generated_file(f.root, c.target, "pwned\n"), WriteOutcome::Skipped) << c.target;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.notice) << c.target;
    }
    // After all cases the outside file keeps its content, the link is still a link rather than a
    // replaced file, and the outside folder still holds one entry, so nothing was created there.
    EXPECT_EQ(read_text(f.outside / "secret.md"), "ajeno\n");
    EXPECT_TRUE(fs::is_symlink(f.root / "docs" / "link.md"));
    EXPECT_EQ(std::distance(fs::directory_iterator(f.outside), fs::directory_iterator()), 1);
    // ".." that stays inside the root is fine.
    EXPECT_EQ(write_generated_file(f.root, "docs/../ok.md", "ok"), WriteOutcome::Written);
    EXPECT_EQ(read_text(f.root / "ok.md"), "ok");
}

// Expects a CoreError for both a FIFO and a folder at the target; the test finishing at all shows
// the read did not wait on the pipe.
TEST(GeneratedFile, NamedPipeOrFolderAtTargetFailsWithoutBlocking) {
    Fixture f;
    if (!testing::make_fifo(f.root / "pipe.md")) GTEST_SKIP() << testing::kNoFifos;
    fs::create_directories(f.root / "folder.md");
    for (const char* target : {"pipe.md", "folder.md"}) {
        EXPECT_THROW(write_generated_file(f.root, target, "x"), CoreError) << target;
    }
    // The FIFO must still exist, so the failure happens before any replacing write.
    EXPECT_TRUE(fs::is_fifo(f.root / "pipe.md"));
}

}  // namespace
}  // namespace zorv::project
