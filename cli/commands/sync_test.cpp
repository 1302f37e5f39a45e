/*
 * Tests of the sync command against a small project: three source files, four notes citing them
 * (one locked), five task files and one file that is not a task. Each test runs cmd_sync through a
 * helper that captures stdout, then checks the printed report, the rewritten note and task files,
 * and the saved state. snapshot() compares every file byte for byte to show when a run wrote
 * nothing. The `since` tests replace hash comparison with a git diff, coming from real git, an
 * injected diff function or a fake git on PATH that logs its runs.
 */
#include "cli/commands/sync.hpp"

#include <gtest/gtest.h>

#include "project/state.hpp"
#include "scan/git.hpp"
#include "platform/path_text.hpp"
#include "platform/process.hpp"
#include "tests/support/env.hpp"
#include "tests/support/fake_agent.hpp"
#include "tests/support/project_fixture.hpp"
#include "tests/support/special_files.hpp"

namespace zorv::cli {
namespace {

namespace fs = std::filesystem;
using zorv::testing::ProjectFixture;
using zorv::testing::read_text;
using zorv::testing::write_text;

// A note whose frontmatter has status draft; `extra` holds more frontmatter lines, each ending in
// a newline, and the kill test relies on the literal "status: draft" to mark it stale.
std::string note(const std::string& id, const std::string& extra) {
    return "---\nid: " + id + "\ntype: module\nstatus: draft\n" + extra + "---\nTexto.\n";
}

// A task file whose Produce section is `produce`; an entry may name a folder with a trailing slash
// (knowledge/modules/) or carry "(opcional)", and the kill test finds the literal "status: done"
// here.
std::string task(const std::string& id, const std::string& status, const std::string& produce) {
    return "---\ntask_id: " + id + "\ntype: module\nmodule: null\nstatus: " + status +
           "\ndepends_on: []\n---\n# Objetivo\nx\n\n# Produce\n" + produce;
}

class SyncCommandTest : public ::testing::Test {
protected:
    // auth.md cites src/auth.rs with a ":1" suffix and also src/gone.rs, so one source edit
    // reaches three notes; T-003 is failed and T-004 produces only the locked note, so neither
    // should be reopened; junk.md has no task header.
    void SetUp() override {
        project_ = fx_.open();
        fx_.write("src/auth.rs", "v1\n");
        fx_.write("src/db.rs", "db\n");
        fx_.write("src/gone.rs", "bye\n");
        fx_.write("knowledge/modules/auth.md", note("auth", "sources: [src/auth.rs:1, src/gone.rs]\n"));
        fx_.write("knowledge/features/login.md", note("login", "sources: [src/auth.rs]\n"));
        fx_.write("knowledge/features/pinned.md", note("pinned", "locked: true\nsources: [src/auth.rs]\n"));
        fx_.write("knowledge/db.md", note("db", "sources: [src/db.rs]\n"));
        tasks_ = project::tasks_path(project_);
        write_text(tasks_ / "T-010.md", task("T-010", "done", "- knowledge/modules/\n"));
        write_text(tasks_ / "T-002.md", task("T-002", "done", "- knowledge/features/login.md (opcional)\n"));
        write_text(tasks_ / "T-003.md", task("T-003", "failed", "- knowledge/modules/\n"));
        write_text(tasks_ / "T-004.md", task("T-004", "done", "- knowledge/features/pinned.md\n"));
        write_text(tasks_ / "T-005.md", task("T-005", "done", "- knowledge/db.md\n"));
        write_text(tasks_ / "junk.md", "not a task\n");
    }
    std::string sync(const SyncArgs& args) {
        ::testing::internal::CaptureStdout();
        // GetCapturedStdout also ends the capture, so it is called before rethrowing; otherwise
        // the capture would stay on for later output.
        try {
            cmd_sync(project_, args);
        } catch (...) {
            ::testing::internal::GetCapturedStdout();
            throw;
        }
        return ::testing::internal::GetCapturedStdout();
    }
    // Every file of the repository and the working area with its content,
    // by its path with "/" (see key()).
    std::map<std::string, std::string> snapshot() {
        std::map<std::string, std::string> files;
        // The working area is walked too, so the state file is part of the snapshot and a dry run
        // is shown to leave it untouched.
        for (const auto& dir : {fx_.root, project_.workspace}) {
            for (const auto& e : fs::recursive_directory_iterator(dir)) {
                if (e.is_regular_file()) files[key(e.path())] = read_text(e.path());
            }
        }
        return files;
    }
    // A file's name in snapshot(): the same whichever separators built it.
    static std::string key(const fs::path& path) { return platform::generic_utf8_of(path); }
    project::State state() { return project::load_state(project::state_file_path(project_)); }

    ProjectFixture fx_;
    project::Project project_;
    fs::path tasks_;
};

TEST_F(SyncCommandTest, FirstRunRecordsHashesThenEditsMarkNotesAndReopenTasks) {
    EXPECT_EQ(sync({}), "sync: sin cambios detectados\n");
    // One hash per cited source: auth.rs, db.rs and gone.rs, with the ":1" of auth.md's citation
    // dropped, as the source_to_notes key below shows.
    EXPECT_EQ(state().file_hashes.size(), 3u);
    EXPECT_EQ(state().source_to_notes.at("src/auth.rs"),
              (std::vector<std::string>{"knowledge/features/login.md", "knowledge/features/pinned.md",
                                        "knowledge/modules/auth.md"}));

    fx_.write("src/auth.rs", "v2\n");
    fs::remove(fx_.root / "src/gone.rs");

    auto before = snapshot();
    const std::string dry =
        "sync: 2 fuentes cambiadas\n"
        "  - src/auth.rs\n"
        "  - src/gone.rs (eliminado)\n"
        "  stale: knowledge/features/login.md\n"
        "  stale: knowledge/features/pinned.md\n"
        "  stale: knowledge/modules/auth.md\n"
        "tareas reabiertas: T-002, T-004, T-010 — ejecuta `zorv inspect`\n"
        "(dry-run: notas, tareas y estado sin modificar)\n";
    // The dry run still lists the locked note as stale and T-004 as reopened, yet snapshot() must
    // match byte for byte.
    EXPECT_EQ(sync({std::nullopt, true}), dry);
    EXPECT_EQ(snapshot(), before);

    // The real run reports pinned.md as locked, leaves it and T-004 unchanged, and keeps the
    // failed T-003 as it was.
    EXPECT_EQ(sync({}),
              "sync: 2 fuentes cambiadas\n"
              "  - src/auth.rs\n"
              "  - src/gone.rs (eliminado)\n"
              "  stale: knowledge/features/login.md\n"
              "  bloqueada (locked), no se toca: knowledge/features/pinned.md\n"
              "  stale: knowledge/modules/auth.md\n"
              "tareas reabiertas: T-002, T-010 — ejecuta `zorv inspect`\n");
    EXPECT_EQ(fx_.read("knowledge/modules/auth.md"),
              "---\nid: auth\ntype: module\nstatus: stale\nsources: [src/auth.rs:1, src/gone.rs]\n---\nTexto.\n");
    EXPECT_EQ(fx_.read("knowledge/features/pinned.md"), before.at(key(fx_.root / "knowledge/features/pinned.md")));
    EXPECT_EQ(read_text(tasks_ / "T-010.md"), task("T-010", "pending", "- knowledge/modules/\n"));
    EXPECT_EQ(read_text(tasks_ / "T-003.md"), task("T-003", "failed", "- knowledge/modules/\n"));
    EXPECT_EQ(read_text(tasks_ / "T-004.md"), task("T-004", "done", "- knowledge/features/pinned.md\n"));
    auto s = state();
    EXPECT_EQ(s.tasks, (std::map<std::string, std::string>{{"T-002", "pending"}, {"T-010", "pending"}}));
    EXPECT_EQ(s.stale_notes, (std::vector<std::string>{"knowledge/features/login.md", "knowledge/modules/auth.md"}));
    // The deleted source loses its hash, so the next run does not report it again.
    EXPECT_EQ(s.file_hashes.count("src/gone.rs"), 0u);
    // The run also writes the section index page of knowledge/modules.
    EXPECT_TRUE(fs::exists(fx_.root / "knowledge/modules/index.md"));

    EXPECT_EQ(sync({}), "sync: sin cambios detectados\n");

    // A note that is already stale is not printed again, but the done task
    // behind it is reopened once more: its sources changed again.
    write_text(tasks_ / "T-010.md", task("T-010", "done", "- knowledge/modules/\n"));
    fx_.write("src/auth.rs", "v3\n");
    // The locked note is reported again whenever its source changes; login.md and auth.md are not,
    // being stale already.
    EXPECT_EQ(sync({}),
              "sync: 1 fuentes cambiadas\n"
              "  - src/auth.rs\n"
              "  bloqueada (locked), no se toca: knowledge/features/pinned.md\n"
              "tareas reabiertas: T-010 — ejecuta `zorv inspect`\n");
    EXPECT_EQ(read_text(tasks_ / "T-010.md"), task("T-010", "pending", "- knowledge/modules/\n"));
}

// A sync killed midway leaves some notes marked, perhaps some task files
// reopened, and the state unsaved. The next sync must reach the same notes,
// task files and state as a run that was never interrupted.
TEST_F(SyncCommandTest, RerunAfterAKillReachesTheUninterruptedResult) {
    // This first run records the hashes that make the later edits visible.
    ASSERT_EQ(sync({}), "sync: sin cambios detectados\n");
    // T-006 appears only now, so the db.rs edit must reopen both T-005 and T-006.
    write_text(tasks_ / "T-006.md", task("T-006", "done", "- knowledge/db.md\n"));
    {
        project::State s = state();
        // The state also says done for these four, so the run must move both the files and the
        // state entries to pending.
        for (const char* id : {"T-002", "T-005", "T-006", "T-010"}) s.tasks[id] = "done";
        project::save_state(s, project::state_file_path(project_));
    }
    fx_.write("src/auth.rs", "v2\n");
    fx_.write("src/db.rs", "db2\n");
    const auto before = snapshot();

    sync({});
    const auto uninterrupted = snapshot();
    const auto uninterrupted_state = state();
    EXPECT_EQ(uninterrupted_state.tasks,
              (std::map<std::string, std::string>{
                  {"T-002", "pending"}, {"T-005", "pending"}, {"T-006", "pending"}, {"T-010", "pending"}}));

    // Puts every file back as it was before the run: files the run created are deleted, the rest
    // rewritten. Snapshot keys are full paths, so they serve as paths here.
    auto restore = [&] {
        for (const auto& [path, text] : uninterrupted) {
            if (!before.count(path)) fs::remove(path);
        }
        for (const auto& [path, text] : before) write_text(path, text);
    };
    // Recreates what an interrupted run leaves: some notes already stale, some task files already
    // pending, and the state still as it was before the run.
    auto killed_after = [&](const std::vector<std::string>& marked_notes,
                            const std::vector<std::string>& reopened_files) {
        restore();
        // 13 is the length of "status: draft" and 12 that of "status: done", so each replace swaps
        // exactly that field value.
        for (const auto& n : marked_notes) {
            fx_.write(
                n, read_text(fx_.root / n).replace(read_text(fx_.root / n).find("status: draft"), 13, "status: stale"));
        }
        for (const auto& t : reopened_files) {
            auto text = read_text(tasks_ / t);
            write_text(tasks_ / t, text.replace(text.find("status: done"), 12, "status: pending"));
        }
    };
    // Killed after the first note; after all notes; after some task files.
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> kills = {
        {{"knowledge/features/login.md"}, {}},
        {{"knowledge/features/login.md", "knowledge/modules/auth.md", "knowledge/db.md"}, {}},
        {{"knowledge/features/login.md", "knowledge/modules/auth.md", "knowledge/db.md"}, {"T-002.md", "T-005.md"}},
    };
    for (const auto& [notes, tasks] : kills) {
        killed_after(notes, tasks);
        sync({});
        auto after = snapshot();
        // The state file and its backup are left out of the byte comparison; the state is compared
        // field by field below instead.
        after.erase(key(project::state_file_path(project_)));
        after.erase(key(project::state_backup_path(project::state_file_path(project_))));
        auto expected = uninterrupted;
        expected.erase(key(project::state_file_path(project_)));
        expected.erase(key(project::state_backup_path(project::state_file_path(project_))));
        EXPECT_EQ(after, expected) << notes.size() << " notes, " << tasks.size() << " tasks";
        auto s = state();
        EXPECT_EQ(s.tasks, uninterrupted_state.tasks);
        EXPECT_EQ(s.file_hashes, uninterrupted_state.file_hashes);
        EXPECT_EQ(s.stale_notes, uninterrupted_state.stale_notes);
        EXPECT_EQ(s.source_to_notes, uninterrupted_state.source_to_notes);
        // The recovering run stored the new hashes as well, so one more run finds nothing.
        EXPECT_EQ(sync({}), "sync: sin cambios detectados\n");
    }
}

// gone.rs disappears before any hash of it was stored, so nothing marks it as deleted.
TEST_F(SyncCommandTest, UnhashedSourceThatDisappearsIsNotListed) {
    fs::remove(fx_.root / "src/gone.rs");
    EXPECT_EQ(sync({}), "sync: sin cambios detectados\n");
    EXPECT_EQ(state().file_hashes.count("src/gone.rs"), 0u);
}

// Runs git in `cwd` with a fixed author and committer and without system config, so commits do not
// depend on the machine's git setup; a nonzero exit fails the test with git's stderr.
void git(const fs::path& cwd, std::vector<std::string> args) {
    platform::ProcessOptions o;
    o.program = "git";
    o.args = std::move(args);
    o.cwd = cwd;
    o.env = {{"GIT_AUTHOR_NAME", "t"},
             {"GIT_AUTHOR_EMAIL", "t@example.com"},
             {"GIT_COMMITTER_NAME", "t"},
             {"GIT_COMMITTER_EMAIL", "t@example.com"},
             {"GIT_CONFIG_NOSYSTEM", "1"}};
    auto r = platform::run_process(o);
    ASSERT_EQ(r.exit_code, 0) << r.stderr_bytes;
}

TEST_F(SyncCommandTest, SinceUsesGitDiff) {
    // Without a runnable git the test is skipped rather than failed.
    if (!testing::program_runs("git")) GTEST_SKIP() << testing::cannot_run("git");
    git(fx_.root, {"init", "-q"});
    git(fx_.root, {"add", "-A"});
    git(fx_.root, {"commit", "-q", "-m", "inicial"});
    // db.rs is changed but not staged and README.md is new and staged: both appear in the diff
    // against HEAD. README.md is cited by no note, so it marks nothing stale.
    fx_.write("src/db.rs", "db v2\n");
    fx_.write("README.md", "uncited\n");
    git(fx_.root, {"add", "README.md"});

    EXPECT_EQ(sync({std::string("HEAD"), false}),
              "sync: 2 fuentes cambiadas\n"
              "  - README.md\n"
              "  - src/db.rs\n"
              "  stale: knowledge/db.md\n"
              "tareas reabiertas: T-005 — ejecuta `zorv inspect`\n");
    EXPECT_NE(fx_.read("knowledge/db.md").find("status: stale\n"), std::string::npos);

    try {
        // An unknown revision makes git diff fail, and sync turns that into this error.
        sync({std::string("no-such-rev"), false});
        ADD_FAILURE() << "expected an error";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "no se pudo hacer git diff contra no-such-rev");
    }
}

TEST_F(SyncCommandTest, SinceDropsStoredHashesOfChangedSourcesNoNoteCites) {
    // The state holds only these two stored hashes: one for the uncited README.md and one for
    // db.rs, which db.md cites.
    project::State before;
    before.file_hashes["README.md"] = "old";
    before.file_hashes["src/db.rs"] = "old";
    project::save_state(before, project::state_file_path(project_));
    fx_.write("README.md", "uncited\n");
    // Injected in place of git: whatever the root and revision, it reports README.md as the only
    // change.
    auto diff = [](const fs::path&, const std::string&) {
        return std::optional<std::vector<std::string>>(std::vector<std::string>{"README.md"});
    };
    ::testing::internal::CaptureStdout();
    cmd_sync(project_, {std::string("HEAD"), false}, diff);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "sync: 1 fuentes cambiadas\n  - README.md\n");
    auto after = state();
    // README.md's hash is dropped because no note cites it; db.rs keeps an entry, which now
    // differs from "old".
    EXPECT_EQ(after.file_hashes.count("README.md"), 0u);
    EXPECT_EQ(after.file_hashes.count("src/db.rs"), 1u);
    EXPECT_NE(after.file_hashes.at("src/db.rs"), "old");
}

TEST_F(SyncCommandTest, RevisionStartingWithDashNeverRunsGit) {
    // A stand-in git on PATH (the fake agent) that logs each run.
    zorv::testing::FakeAgent agent(fx_.tmp() / "agent");
    agent.install("git");
    // ScopedEnv puts these variables back when the test ends; meanwhile PATH holds only the fake's
    // folder.
    zorv::testing::ScopedEnv env({"PATH", "FAKE_AGENT_PLAN", "FAKE_AGENT_LOG", "FAKE_AGENT_ENV"});
    zorv::testing::ScopedEnv::set("PATH", platform::utf8_of(agent.bin_dir()));
    for (const auto& [name, value] : agent.env()) zorv::testing::ScopedEnv::set(name.c_str(), value);

    auto before = snapshot();
    try {
        // git would read a revision starting with "-" as an option; sync refuses it with the
        // unknown-revision message, and the empty call log shows no git process started.
        sync({std::string("--output=/tmp/x"), false});
        ADD_FAILURE() << "expected an error";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "no se pudo hacer git diff contra --output=/tmp/x");
    }
    EXPECT_TRUE(agent.calls().empty());
    EXPECT_EQ(snapshot(), before);
    // A plain revision does reach the fake git, so the empty log above comes from the refusal and
    // not from a fake that cannot be found.
    EXPECT_EQ(scan::git_diff_names(fx_.root, "HEAD"), std::vector<std::string>{});
    EXPECT_EQ(agent.calls().size(), 1u) << "the stand-in runs for a plain revision";
}

}  // namespace
}  // namespace zorv::cli
