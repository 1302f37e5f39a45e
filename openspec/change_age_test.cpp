/*
 * Tests for change ages, each building a sandbox project whose commit dates and file modification
 * times are pinned relative to the present. commit_at fixes both git dates, so the commit time is
 * known exactly. set_mtime fixes file times, so the expected whole-day ages can be worked out in
 * advance. Tests that need git or symbolic links skip when the platform lacks them. The last test
 * checks that the ages detect_openspec reports match change_age_days folder by folder.
 */
#include "openspec/change_age.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "openspec/tree.hpp"
#include "tests/support/change_history.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/special_files.hpp"

namespace zorv::openspec {
namespace {

namespace fs = std::filesystem;
using testing::Sandbox;
using testing::write_text;

// Seconds in one day, used to place commits and file times a known number of whole days in the
// past or future.
constexpr std::int64_t kDay = 86400;

std::int64_t now_seconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// Sets the modification time of `path` itself (a link is not followed).
void set_mtime(const fs::path& path, std::int64_t seconds) { testing::set_modification_time(path, seconds); }

// Turns the sandbox into a fresh repository on branch main and commits everything with both dates
// set to `seconds`, so the commit time git later reports is that exact instant.
void commit_at(Sandbox& sandbox, std::int64_t seconds) {
    // The "@<epoch> +0000" form gives git a raw epoch time. The author date is copied from it so
    // that neither date falls back to the current clock.
    sandbox.env["GIT_COMMITTER_DATE"] = "@" + std::to_string(seconds) + " +0000";
    sandbox.env["GIT_AUTHOR_DATE"] = sandbox.env["GIT_COMMITTER_DATE"];
    ASSERT_EQ(sandbox.run({"git", "init", "-q", "-b", "main"}).exit_code, 0);
    sandbox.git_commit_all("cambio");
}

TEST(ChangeAge, CleanCommitWinsOverNewerFiles) {
    if (!testing::program_runs("git")) GTEST_SKIP() << testing::cannot_run("git");
    Sandbox s;
    fs::path change = s.repo / "openspec/changes/alfa";
    write_text(change / "proposal.md", "x");
    // The extra 60 seconds keep the elapsed time clearly past ten whole days, so truncation gives
    // 10 rather than 9.
    commit_at(s, now_seconds() - 10 * kDay - 60);
    // The work tree stays clean, so the commit time wins over this newer file time: ten days, not
    // one.
    set_mtime(change / "proposal.md", now_seconds() - kDay);  // an mtime change alone leaves git clean
    EXPECT_EQ(change_age_days(change, s.repo), 10u);
}

TEST(ChangeAge, UncommittedEditUsesFileTimes) {
    if (!testing::program_runs("git")) GTEST_SKIP() << testing::cannot_run("git");
    Sandbox s;
    fs::path change = s.repo / "openspec/changes/alfa";
    write_text(change / "proposal.md", "x");
    commit_at(s, now_seconds() - 40 * kDay);
    // An untracked file makes the status non-empty, so the age comes from file times. The newest
    // is tasks.md at three days, and the forty-day commit is ignored.
    write_text(change / "tasks.md", "- [ ] nuevo\n");  // untracked
    set_mtime(change / "tasks.md", now_seconds() - 3 * kDay - 60);
    set_mtime(change / "proposal.md", now_seconds() - 20 * kDay);
    EXPECT_EQ(change_age_days(change, s.repo), 3u);
}

TEST(ChangeAge, WithoutGitFromFilesFutureAndEmpty) {
    Sandbox s;  // repo is not a git repository
    fs::path change = s.repo / "openspec/changes/alfa";
    write_text(change / "sub/tasks.md", "x");
    set_mtime(change / "sub/tasks.md", now_seconds() - 5 * kDay - 60);
    // The folder was just stamped with the present time, yet the expected age is still 5, because
    // only files count.
    set_mtime(change / "sub", now_seconds());  // folder times never count
    EXPECT_EQ(change_age_days(change, s.repo), 5u);

    // A modification time in the future gives an age of 0, not a wrapped-around unsigned value.
    set_mtime(change / "sub/tasks.md", now_seconds() + 2 * kDay);
    EXPECT_EQ(change_age_days(change, s.repo), 0u);

    fs::path empty = s.repo / "openspec/changes/vacio";
    fs::create_directories(empty / "a/b");
    // Nested folders without files, and a folder that does not exist, both give no age.
    EXPECT_EQ(change_age_days(empty, s.repo), std::nullopt);
    EXPECT_EQ(change_age_days(s.repo / "openspec/changes/falta", s.repo), std::nullopt);
}

TEST(ChangeAge, LinksCountWithTheirTargetAndAreNotDescended) {
    Sandbox s;
    fs::path target = s.root() / "fuera";
    write_text(target / "nuevo.md", "x");
    set_mtime(target / "nuevo.md", now_seconds());
    // This is set after writing nuevo.md because creating the file would bump the folder's own
    // time. The link then counts with this seven-day-old time, and the newer file inside it is
    // never reached.
    set_mtime(target, now_seconds() - 7 * kDay - 60);

    fs::path change = s.repo / "openspec/changes/alfa";
    fs::create_directories(change);
    if (!testing::make_directory_symlink(target, change / "enlace")) GTEST_SKIP() << testing::kNoSymlinks;
    // A dangling link adds no time at all, so the result still rests on the directory link alone.
    if (!testing::make_symlink(s.root() / "no-existe", change / "roto")) GTEST_SKIP() << testing::kNoSymlinks;
    EXPECT_EQ(newest_mtime(change), now_seconds() - 7 * kDay - 60);
    EXPECT_EQ(change_age_days(change, s.repo), 7u);
}

TEST(ChangeAge, FolderLeadingOutOfTheProjectIsNotWalked) {
    Sandbox s;
    fs::path outside = s.root() / "fuera";
    write_text(outside / "tasks.md", "x");
    fs::create_directories(s.repo / "openspec/changes");
    if (!testing::make_directory_symlink(outside, s.repo / "openspec/changes/x")) GTEST_SKIP() << testing::kNoSymlinks;
    // The link resolves outside the project, so no files are walked. Since the sandbox is not a
    // repository, git gives nothing either, and the age is empty.
    EXPECT_EQ(change_age_days(s.repo / "openspec/changes/x", s.repo), std::nullopt);
    if (!testing::make_directory_symlink("/", s.repo / "openspec/changes/raiz")) GTEST_SKIP() << testing::kNoSymlinks;
    EXPECT_EQ(change_age_days(s.repo / "openspec/changes/raiz", s.repo), std::nullopt);
}

// Every change of a history with merges, renames and work-tree edits gets the
// age its own folder's git runs give it.
TEST(ChangeAge, EveryKindOfHistory) {
    if (!testing::program_runs("git")) GTEST_SKIP() << testing::cannot_run("git");
    Sandbox s;
    const auto expected = testing::change_history::build(s);
    // The ages detect_openspec reports for active and archived changes must equal the expected map
    // built alongside the history.
    auto info = detect_openspec(s.repo, "openspec");
    ASSERT_TRUE(info);
    std::map<std::string, std::optional<std::uint64_t>> ages;
    for (const auto& change : info->changes) ages[change.name] = change.age_days;
    // The "archive/" prefix makes archived names match both the expected keys and the folder path
    // changes/archive/<name> used below.
    for (const auto& change : info->archived) ages["archive/" + change.name] = change.age_days;
    EXPECT_EQ(ages, expected);
    for (const auto& [name, age] : expected) {
        EXPECT_EQ(change_age_days(s.repo / "openspec/changes" / name, s.repo), age) << name;
    }
}

}  // namespace
}  // namespace zorv::openspec
