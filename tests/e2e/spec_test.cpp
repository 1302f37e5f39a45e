// `zorv spec status|validate|baseline` as a user runs them, in a fixture git
// repository whose commits carry fixed ages.
#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "agents/task_file.hpp"
#include "platform/error.hpp"
#include "platform/path_text.hpp"
#include "platform/process.hpp"
#include "project/config.hpp"
#include "project/project.hpp"
#include "scan/inventory.hpp"
#include "tests/e2e/registry_fixture.hpp"
#include "tests/support/agent_fixture.hpp"
#include "tests/support/change_history.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/golden.hpp"
#include "tests/support/fake_agent.hpp"
#include "util/time_text.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

// Seconds in a day, used to back-date commits by whole days.
constexpr std::int64_t kDay = 86400;
// A fixed project id, so every config written here names the same project.
const char* const kProjectId = "5e5e5e5e-0000-4000-8000-000000000000";

// Commit dates are set relative to the present, so the ages zorv reports are the same whenever the
// tests run.
std::int64_t now_seconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// The project configuration with every default, changed by `edit`.
void write_config(const fs::path& repo, const std::function<void(project::VelmoraConfig&)>& edit) {
    // Starts from new_project_config so every field the edit leaves alone keeps its default. Id
    // and name are set before `edit`, so an edit may still override them.
    auto config = project::new_project_config();
    config.project.id = kProjectId;
    config.project.name = "Specs";
    edit(config);
    // Saved as velmora-doc.toml at the repository root, the file zorv's own errors name as its
    // configuration.
    project::save_config(config, repo / "velmora-doc.toml");
}

// Both author and committer dates are set in git's "@seconds +0000" form, so the commit carries
// exactly that UTC time whatever the machine's zone.
void commit_at(Sandbox& sb, std::int64_t seconds, const std::string& message) {
    sb.env["GIT_COMMITTER_DATE"] = "@" + std::to_string(seconds) + " +0000";
    sb.env["GIT_AUTHOR_DATE"] = sb.env["GIT_COMMITTER_DATE"];
    sb.git_commit_all(message);
    // The dates are erased afterwards; otherwise every later commit made through the sandbox would
    // carry this same back-dated time.
    sb.env.erase("GIT_COMMITTER_DATE");
    sb.env.erase("GIT_AUTHOR_DATE");
}

// A proposal with the Why and What Changes sections. The invalid "broken" change in the real-CLI
// test reuses it, so there only its spec is at fault.
const char* const kProposal =
    "# Add login\n\n## Why\n\nUsers need to sign in to reach their own data safely.\n\n"
    "## What Changes\n\n- Adds password sign-in.\n";
// A delta spec with each part the built-in check looks for: the ADDED Requirements heading, a
// requirement with SHALL and a scenario. The "roto" case reports each one as missing.
const char* const kDelta =
    "## ADDED Requirements\n\n### Requirement: User Login\nThe system SHALL check the password of a user who signs in.\n\n"
    "#### Scenario: Wrong password\n- **WHEN** the password is wrong\n- **THEN** the sign-in is refused\n";

// A valid change folder under openspec/changes/.
void write_valid_change(const fs::path& repo, const std::string& name) {
    // The name goes through path_from_utf8, so a name like añade-sesión or archive/2024-01-01-old
    // becomes a path from its UTF-8 text.
    const fs::path change = repo / "openspec/changes" / platform::path_from_utf8(name);
    write_text(change / "proposal.md", kProposal);
    write_text(change / "tasks.md", "## 1. Work\n\n- [ ] 1.1 Build the form\n");
    write_text(change / "specs/auth/spec.md", kDelta);
}

// Fixture repository with auth, billing and empty capabilities, two active changes, one archived
// change and one spec report. The first commit is 45 days and an hour old; fix-typo arrives in a
// second commit 30 days and an hour old, so the two changes show different ages.
class SpecStatusEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        require_git();
        // `-b main` keeps the branch name independent of the user's git configuration.
        ASSERT_EQ(sb.run({"git", "init", "-q", "-b", "main"}).exit_code, 0);
        write_config(sb.repo, [](auto&) {});
        const fs::path os = sb.repo / "openspec";
        // auth holds two requirements (the capability filter expects total_requirements 2). Only
        // User Login has a scenario.
        write_text(os / "specs/auth/spec.md",
                   "## Purpose\nSign-in.\n\n## Requirements\n### Requirement: User Login\nThe system SHALL check.\n"
                   "#### Scenario: Wrong password\n- WHEN wrong\n### Requirement: Session Timeout\nIt MUST expire.\n");
        // A non-ASCII requirement name; the report below refers to it as billing/facturas-Únicas
        // with the status written as "Implemented".
        write_text(os / "specs/billing/spec.md", "### Requirement: Facturas Únicas\nEl sistema SHALL numerar.\n");
        // A spec with a Purpose section and no requirements.
        write_text(os / "specs/empty/spec.md", "## Purpose\nNada todavía.\n");
        write_text(os / "changes/add-2fa/proposal.md", kProposal);
        // Mixes lower and upper case x, an indented item and a line starting with `*`. The counts
        // zorv derives from these are fixed by the golden files.
        write_text(os / "changes/add-2fa/tasks.md",
                   "- [x] uno\n- [X] dos\n- [ ] tres\n- [ ] cuatro\n  - [ ] cinco\n* [x] no cuenta\n");
        // An archived change whose folder name starts with its date.
        write_text(os / "changes/archive/2023-01-01-old/tasks.md", "- [x] hecho\n");
        // A spec report in YAML front matter, in both block and inline style. auth/removed and
        // ghost/req match no requirement in the specs, and the capability filter reports them as
        // unknown.
        write_text(sb.repo / "knowledge/specs/auth.md",
                   "---\nid: spec-auth\ntype: spec-report\nrequirements:\n"
                   "  - id: auth/user-login\n    status: implemented\n    evidence: [src/auth.rs:10, src/auth.rs:20]\n"
                   "  - { id: auth/session-timeout, status: contradicted, finding: F-001 }\n"
                   "  - { id: auth/removed, status: not-found }\n"
                   "  - { id: ghost/req, status: partial }\n"
                   "  - { id: billing/facturas-Únicas, status: Implemented, evidence: [x:1] }\n---\n# Informe\n");
        // The extra hour keeps each age well inside its whole day, so the seconds between commit
        // and command cannot move it across a day boundary.
        commit_at(sb, now_seconds() - 45 * kDay - 3600, "specs");
        // fix-typo exists only from the second commit on, so its age comes from that commit.
        write_text(os / "changes/fix-typo/tasks.md", "- [ ] 1.1 Fix\n");
        commit_at(sb, now_seconds() - 30 * kDay - 3600, "typo");
    }
    Sandbox sb;
};

// Text and JSON output are both compared byte for byte with stored files; the text run must also
// print nothing on stderr.
TEST_F(SpecStatusEndToEnd, TextAndJsonMatchGoldenFiles) {
    auto text = sb.zorv({"spec", "status"});
    ASSERT_EQ(text.exit_code, 0) << text.err;
    EXPECT_TRUE(matches_golden(text.out, "tests/e2e/testdata/spec_status.txt"));
    EXPECT_EQ(text.err, "");

    auto json = sb.zorv({"spec", "status", "--format", "json"});
    ASSERT_EQ(json.exit_code, 0) << json.err;
    EXPECT_TRUE(matches_golden(json.out, "tests/e2e/testdata/spec_status.json"));
}

TEST_F(SpecStatusEndToEnd, CapabilityFilter) {
    // Filtering to auth counts only auth's two requirements and yields a single capability entry.
    auto auth = sb.zorv({"spec", "status", "--capability", "auth", "--format", "json"});
    ASSERT_EQ(auth.exit_code, 0) << auth.err;
    auto doc = nlohmann::json::parse(auth.out);
    EXPECT_EQ(doc["total_requirements"], 2);
    EXPECT_EQ(doc["by_capability"].size(), 1u);
    // Reports about another capability's requirements are not unknown.
    EXPECT_EQ(doc["unknown_ids"], nlohmann::json::parse(R"(["auth/removed", "ghost/req"])"));

    // A capability with no spec is no error: everything before the active-changes section is an
    // empty total.
    auto none = sb.zorv({"spec", "status", "--capability", "nada"});
    ASSERT_EQ(none.exit_code, 0) << none.err;
    EXPECT_EQ(none.out.substr(0, none.out.find("cambios activos")), "\ntotal: \n\n");
}

// No git repository here, and the openspec/specs folder holds no spec file. zorv still treats
// openspec as absent and prints the hint.
TEST(SpecStatusWithoutOpenspec, PrintsTheHintEvenForJson) {
    Sandbox sb;
    write_config(sb.repo, [](auto&) {});
    fs::create_directories(sb.repo / "openspec/specs/sin-spec");
    for (const char* format : {"text", "json"}) {
        auto r = sb.zorv({"spec", "status", "--format", format});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        // Both formats print the same two plain-text lines; no JSON is produced.
        EXPECT_EQ(r.out,
                  "no se detectó openspec/ en este proyecto\n"
                  "sugerencia: `zorv spec baseline` genera specs base inferidas\n");
    }
}

TEST(SpecStatusErrors, SpecThatIsNotUtf8FailsTheCommand) {
    Sandbox sb;
    write_config(sb.repo, [](auto&) {});
    // The lone 0xff byte is not valid UTF-8. Reading fails with exit 1, and the error chain names
    // the spec relative to the repository.
    write_text(sb.repo / "openspec/specs/auth/spec.md", "### Requirement: A\n\xff\n");
    auto r = sb.zorv({"spec", "status"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "Error: no se pudo leer openspec/specs/auth/spec.md\n\nCaused by:\n    stream did not contain "
              "valid UTF-8\n");
}

// x is a committed link to the filesystem root inside changes/. Only "real" is listed as stale, so
// the link is neither walked nor reported as a change.
TEST(SpecStatusAge, CommittedLinkToTheRootIsNotWalked) {
    Sandbox sb;
    require_git();
    ASSERT_EQ(sb.run({"git", "init", "-q", "-b", "main"}).exit_code, 0);
    write_config(sb.repo, [](auto&) {});
    write_valid_change(sb.repo, "real");
    // Skips the test where directory links cannot be created.
    create_directory_symlink_or_skip("/", sb.repo / "openspec/changes/x");
    commit_at(sb, now_seconds() - 90 * kDay, "enlace");
    auto r = sb.zorv({"spec", "status", "--format", "json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)["stale_changes"], nlohmann::json::parse(R"(["real"])"));
}

// The ages of changes with every kind of history, as text and JSON: every
// active change older than 0 days is reported with its age.
TEST(SpecStatusAge, EveryKindOfHistoryMatchesGoldenFiles) {
    Sandbox sb;
    // Builds the repository whose changes carry the histories this test reports.
    change_history::build(sb);
    write_config(sb.repo, [](auto& c) { c.openspec.stale_change_days = 0; });
    auto text = sb.zorv({"spec", "status"});
    ASSERT_EQ(text.exit_code, 0) << text.err;
    EXPECT_TRUE(matches_golden(text.out, "tests/e2e/testdata/spec_status_ages.txt"));
    EXPECT_EQ(text.err, "");
    auto json = sb.zorv({"spec", "status", "--format", "json"});
    ASSERT_EQ(json.exit_code, 0) << json.err;
    EXPECT_TRUE(matches_golden(json.out, "tests/e2e/testdata/spec_status_ages.json"));
}

// A `git` on PATH that counts its runs in the file $GIT_RUNS, then runs the real one.
void install_counting_git(Sandbox& sb, const fs::path& runs) {
    // Skips on platforms without a POSIX shell, since the wrapper is a shell script.
    posix_only("a git wrapper written as a shell script");
    const fs::path bin = sb.root() / "bin-contador";
    auto git = platform::find_program("git");
    ASSERT_TRUE(git);
    // The wrapper appends its first four arguments as one line to $GIT_RUNS, then execs the real
    // git by absolute path, so it never finds itself again on PATH.
    write_text(bin / "git", "#!/bin/sh\necho \"$1 $2 $3 $4\" >> \"$GIT_RUNS\"\nexec '" + git->string() + "' \"$@\"\n");
    // Makes the script executable; owner_all replaces its permission bits.
    fs::permissions(bin / "git", fs::perms::owner_all);
    // Prepended with ":", the POSIX PATH separator, so this git shadows the real one.
    sb.env["PATH"] = bin.string() + ":" + sb.env["PATH"];
    sb.env["GIT_RUNS"] = runs.string();
}

// One line per git run, so a missing file means no run and gives 0. The error_code overload keeps
// exists() from throwing.
std::size_t line_count(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return 0;
    auto text = read_text(file);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The number of git runs must not depend on how many changes exist: 40 more changes leave the
// count unchanged.
TEST(SpecStatusAge, GitRunsDoNotGrowWithTheChanges) {
    Sandbox sb;
    change_history::build(sb);
    write_config(sb.repo, [](auto&) {});
    const fs::path runs = sb.root() / "git-runs.txt";
    install_counting_git(sb, runs);
    ASSERT_EQ(sb.zorv({"spec", "status"}).exit_code, 0);
    const std::size_t few = line_count(runs);
    // A status run may start git at most four times; on failure the message shows which runs
    // happened.
    EXPECT_LE(few, 4u) << read_text(runs);

    for (int i = 0; i < 40; ++i)
        write_text(sb.repo / "openspec/changes" / ("extra-" + std::to_string(i)) / "tasks.md", "- [ ] x\n");
    sb.git_commit_all("más cambios");
    // Removed so the second count starts from zero.
    fs::remove(runs);
    auto r = sb.zorv({"spec", "status", "--format", "json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Equal to the count before the 40 extra changes, so git is not run once per change.
    EXPECT_EQ(line_count(runs), few) << read_text(runs);
}

// A named pipe where git reads (an ignore file) blocks git, never the
// command: git is stopped at its deadline and the ages come from file times.
TEST(SpecStatusAge, NamedPipeInTheRepositoryDoesNotHang) {
#ifdef _WIN32
    GTEST_SKIP() << "about POSIX: FIFOs and /proc";
#else
    // A FIFO at the root ignore file and one inside a change folder. Git blocks opening either,
    // since nothing writes to it.
    for (const char* pipe : {".gitignore", "openspec/changes/alfa/.gitignore"}) {
        Sandbox sb;
        change_history::build(sb);
        write_config(sb.repo, [](auto& c) { c.openspec.stale_change_days = 0; });
        // The config is committed, so the named pipe is the only thing added after this commit.
        sb.git_commit_all("config");
        ASSERT_EQ(::mkfifo((sb.repo / pipe).c_str(), 0644), 0);
        // A 300 ms deadline keeps each blocked git short; the expected warning quotes this value.
        sb.env["ZORV_GIT_TIMEOUT_MS"] = "300";
        // The pipe must not hang `spec status`, nor status, review or report.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"spec", "status"}, {"status"}, {"review"}, {"report"}}) {
            auto r = sb.zorv(args);
            EXPECT_EQ(r.exit_code, 0) << pipe << " " << args[0] << r.err;
            // The warning names git and the folder (on a busy machine the
            // query before the status may be the one that expires).
            EXPECT_TRUE(contains(r.err, " no terminó en 300 ms en " + (sb.repo / "openspec/changes").string() +
                                            ": se detuvo y se sigue sin sus datos"))
                << pipe << " " << args[0] << r.err;
            if (args[0] == "spec") {
                // Every change takes its age from its files: the clean ones are as new as the checkout.
                EXPECT_TRUE(contains(r.out, "  - eta (0/1 tareas) — sin actividad hace 7 días")) << r.out;
                EXPECT_TRUE(contains(r.out, "  - beta (2/2 tareas)\n")) << r.out;
            }
        }
        // No process is left working in the repository.
        for (const auto& proc : fs::directory_iterator("/proc")) {
            std::error_code ec;
            auto cwd = fs::read_symlink(proc.path() / "cwd", ec);
            EXPECT_TRUE(ec || !cwd.string().starts_with(sb.repo.string())) << pipe << ": " << proc.path();
        }
    }
#endif
}

// ---------------------------------------------------------------------------
// spec validate with the fake agent standing in for `openspec`

// What the stand-in does, by mode.
const std::map<std::string, std::string> kStubPlans = {
    {"ok", "* * stdout salida del cli\\n\n* * stderr diagnóstico\\n\n"},
    {"fail", "* * stdout informe \\377\\n\n* * stderr ✗ [ERROR] problema\\n\n* * exit 1\n"},
    {"big", "* * flood 400000 stderr\n* * flood 300000\n"},
    {"signal", "* * signal TERM\n"},
};

// Fixture: the fake agent is attached to the sandbox and logs only OPENSPEC_TELEMETRY and HOME
// from each call's environment. The repository holds a config and the valid change add-login. No
// `openspec` is on PATH until install_stub.
class SpecValidateEndToEnd : public FakeAgentTest {
protected:
    void SetUp() override {
        // Only these two variables are logged, so a call's whole logged environment can be
        // compared exactly.
        agent.log_env({"OPENSPEC_TELEMETRY", "HOME"});
        agent.attach(sb);
        write_config(sb.repo, [](auto&) {});
        write_valid_change(sb.repo, "add-login");
    }
    // The stand-in as `openspec` on PATH; its path.
    fs::path install_stub() { return agent.install("openspec"); }
    // An `openspec` on PATH that cannot be started: a file without execute
    // permission, or on Windows a program file that holds no program.
    void install_broken_stub() {
#ifdef _WIN32
        // Named like a program, but holding only text.
        write_text(agent.bin_dir() / "openspec.exe", "no es un programa\n");
#else
        // Drops the execute bits: only owner read and write remain.
        fs::permissions(install_stub(), fs::perms::owner_read | fs::perms::owner_write);
#endif
    }
    // `spec validate CHANGE`, given input it must not pass on to the CLI.
    RunResult validate(const std::string& change, const std::string& mode = "ok") {
        // The plan is set before each run; `at` throws for an unknown mode.
        agent.set_plan(kStubPlans.at(mode));
        // zorv gets "entrada de zorv" on stdin; the test then checks that the CLI received empty
        // stdin.
        return sb.zorv({"spec", "validate", change}, std::nullopt, "entrada de zorv\n");
    }
};

TEST_F(SpecValidateEndToEnd, PassesTheChangeToTheCli) {
    const fs::path stub = install_stub();
    auto ok = validate("add-login");
    EXPECT_EQ(ok.exit_code, 0) << ok.err;
    EXPECT_EQ(ok.out, "salida del cli\ncambio add-login válido\n");
    EXPECT_EQ(ok.err, "diagnóstico\n");
    auto calls = agent.calls();
    ASSERT_EQ(calls.size(), 1u);
    // The CLI gets its full path, then validate, the change name, --strict and --no-interactive,
    // in that order.
    EXPECT_EQ(calls[0].argv, (std::vector<std::string>{platform::utf8_of(stub), "validate", "add-login", "--strict",
                                                       "--no-interactive"}));
    // The CLI runs from the canonical repository path, even if the sandbox path contains links.
    EXPECT_EQ(calls[0].cwd, fs::canonical(sb.repo));
    // HOME passes through unchanged, and telemetry is set to 0.
    EXPECT_EQ(calls[0].env,
              (std::map<std::string, std::string>{{"HOME", sb.env.at("HOME")}, {"OPENSPEC_TELEMETRY", "0"}}));
    EXPECT_EQ(calls[0].stdin_bytes, "");

    // The CLI's exit 1 makes zorv exit 1. Its stdout byte that is not UTF-8 comes out as U+FFFD
    // (EF BF BD), its stderr passes through, and zorv's own error follows.
    auto bad = validate("add-login", "fail");
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_EQ(bad.out, "informe \xEF\xBF\xBD\n");
    EXPECT_EQ(bad.err, "✗ [ERROR] problema\nError: el cambio add-login no es válido\n");

    // A CLI ended by a signal counts as an invalid change, with only zorv's error on stderr.
    auto killed = validate("add-login", "signal");
    EXPECT_EQ(killed.exit_code, 1);
    EXPECT_EQ(killed.err, "Error: el cambio add-login no es válido\n");
    // Each of the three runs started the CLI exactly once.
    EXPECT_EQ(agent.calls().size(), 3u);
}

// Each stream is far larger than a usual pipe buffer, and both must arrive whole. zorv's verdict
// follows the CLI's stdout.
TEST_F(SpecValidateEndToEnd, LargeOutputOnBothStreams) {
    install_stub();
    auto r = validate("add-login", "big");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, std::string(300000, 'x') + "cambio add-login válido\n");
    EXPECT_EQ(r.err, std::string(400000, 'x'));
}

// With no usable CLI, zorv warns and runs its built-in structural check.
TEST_F(SpecValidateEndToEnd, WithoutTheCliTheBuiltInCheckRuns) {
    // Not on PATH at all, then present but impossible to start.
    for (bool present : {false, true}) {
        if (present) install_broken_stub();
        auto ok = validate("add-login");
        EXPECT_EQ(ok.exit_code, 0) << ok.err;
        EXPECT_EQ(ok.out, "cambio add-login válido\n");
        EXPECT_EQ(ok.err, "aviso: CLI `openspec` no disponible; validación estructural básica\n");
    }
    // Neither loop pass started the fake agent, not even the non-executable one.
    EXPECT_TRUE(agent.calls().empty());

    // "roto" has no proposal and a spec with no ADDED heading, scenario or SHALL/MUST. Each fault
    // gets its own error line, and nothing goes to stdout.
    write_text(sb.repo / "openspec/changes/roto/specs/auth/spec.md", "### Requirement: A\ntexto\n");
    auto bad = validate("roto");
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err,
              "aviso: CLI `openspec` no disponible; validación estructural básica\n"
              "error: falta proposal.md\n"
              "error: specs/auth/spec.md: sin sección `## ADDED Requirements`\n"
              "error: specs/auth/spec.md: `A` sin `#### Scenario:`\n"
              "error: specs/auth/spec.md: `A` sin SHALL/MUST\n"
              "Error: el cambio roto no es válido\n");
}

// With validate_with_cli off, an installed CLI is not started, and no warning is printed.
TEST_F(SpecValidateEndToEnd, CliSwitchedOffNeverStartsIt) {
    install_stub();
    write_config(sb.repo, [](auto& c) { c.openspec.validate_with_cli = false; });
    auto ok = validate("add-login");
    EXPECT_EQ(ok.exit_code, 0) << ok.err;
    EXPECT_EQ(ok.out, "cambio add-login válido\n");
    EXPECT_EQ(ok.err, "");
    EXPECT_TRUE(agent.calls().empty());
}

TEST_F(SpecValidateEndToEnd, ChangeMustBeAFolderBelowChanges) {
    install_stub();
    const fs::path changes = sb.repo / "openspec" / "changes";
    fs::create_directories(sb.repo / "outside");
    // A plain file under changes/ is no change: it gets the same "no existe" error as a missing
    // name.
    write_text(sb.repo / "openspec/changes/archivo", "x");
    // openspec/specs exists, so "../specs" points at a real folder and is refused only by its
    // name.
    fs::create_directories(sb.repo / "openspec/specs");
    for (const char* change : {"no-existe", "archivo"}) {
        auto r = validate(change);
        EXPECT_EQ(r.exit_code, 1) << change;
        EXPECT_EQ(r.err, "Error: no existe el cambio " + platform::utf8_of(changes / change) + "\n") << change;
    }
    // A name that leaves changes/ is no change name, whether its folder
    // exists (openspec/specs, an absolute folder) or not.
    std::vector<std::string> leaving = {"../specs", "../../outside", platform::utf8_of(sb.repo / "outside"), "/tmp",
                                        "a/../../specs"};
#ifdef _WIN32
    // Windows' own separator, the root of the current drive, a drive's
    // current folder.
    leaving.insert(leaving.end(), {"..\\specs", "\\tmp", "D:specs"});
#endif
    // Every escaping name gets the same refusal, whether or not its target exists.
    for (const std::string& change : leaving) {
        auto r = validate(change);
        EXPECT_EQ(r.exit_code, 1) << change;
        EXPECT_EQ(r.err, "Error: nombre de cambio inválido: '" + change +
                             "' (un cambio es una carpeta dentro de openspec/changes: ni ruta absoluta ni '..')\n")
            << change;
    }
    // No refused name ever reached the CLI.
    EXPECT_TRUE(agent.calls().empty());

    // An archived change, a name that is not ASCII and a link inside changes/
    // are still changes.
    auto passes = [&](const std::string& change) {
        auto r = validate(change);
        EXPECT_EQ(r.exit_code, 0) << change << r.err;
        const auto calls = agent.calls();
        ASSERT_FALSE(calls.empty()) << change;
        EXPECT_EQ(calls.back().argv.at(2), change);
    };
    write_valid_change(sb.repo, "archive/2024-01-01-old");
    passes("archive/2024-01-01-old");
    write_valid_change(sb.repo, "añade-sesión");
    passes("añade-sesión");
    // A relative link to add-login that stays inside changes/.
    create_directory_symlink_or_skip("add-login", sb.repo / "openspec/changes/enlace");
    passes("enlace");
}

TEST_F(SpecValidateEndToEnd, StopSignalEndsTheCliOrGitAndThenZorv) {
#ifdef _WIN32
    GTEST_SKIP() << "about POSIX: signals sent to zorv";
#else
    install_stub();
    // A git that hangs, for the age of a change in `spec status`; the CLI
    // that hangs says it started in the same file.
    const fs::path pid_file = sb.root() / "hijo.pid";
    // The git script writes its pid, then execs sleep. exec keeps the pid, so the file names the
    // process that must be ended.
    write_text(agent.bin_dir() / "git", "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\nexec sleep 60\n");
    fs::permissions(agent.bin_dir() / "git", fs::perms::owner_all);
    // The hanging CLI writes "empezado" to the same file, then sleeps.
    agent.set_plan("* * write " + pid_file.string() + " empezado\n* * sleep 60\n");
    const std::vector<std::vector<std::string>> commands = {{"spec", "validate", "add-login"}, {"spec", "status"}};
    for (const auto& args : commands) {
        for (int sig : {SIGINT, SIGTERM}) {
            // Removed so wait_for_file waits for this run's child rather than the last one.
            fs::remove(pid_file);
            BackgroundZorv z(sb, args);
            ASSERT_TRUE(wait_for_file(pid_file)) << args[1];
            // The git stub's file shows before its line is written: wait for
            // the line's end (the CLI's is written whole).
            for (int i = 0; i < 500 && args[1] == "status" && !read_text(pid_file).ends_with("\n"); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            // For validate the pid comes from the fake agent's record of the call; for status it
            // comes from the git script's file.
            const pid_t child =
                args[1] == "validate" ? static_cast<pid_t>(agent.calls().back().pid) : std::stoi(read_text(pid_file));
            ::kill(z.pid(), sig);
            int status = z.wait(10);
            // zorv must die from the very signal it was sent, not exit normally.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << args[1] << " " << status << z.err();
            // kill with signal 0 fails with ESRCH only when no process has that pid, so the child
            // was ended too.
            EXPECT_TRUE(::kill(child, 0) != 0 && errno == ESRCH) << args[1] << ": the child outlived zorv";
        }
    }
#endif
}

// The real OpenSpec CLI, installed from npm at a pinned version.
constexpr const char* kOpenspecPackage = "@fission-ai/openspec@1.13.2";

// Skips when npm is missing, since the real CLI cannot be installed.
TEST(SpecValidateRealCli, ValidAndInvalidChange) {
    if (!platform::find_program("npm")) GTEST_SKIP() << "npm no está instalado: no se prueba el CLI real";
    Sandbox sb;
    const fs::path prefix = sb.root() / "openspec-cli";
    // npm runs with this process's own environment (its registry and certificate settings).
    auto install = run_command({"npm", "install", "--no-audit", "--no-fund", "--loglevel=error", "--prefix",
                                prefix.string(), kOpenspecPackage},
                               sb.root());
    ASSERT_EQ(install.exit_code, 0) << install.err;
    // The CLI is installed under a private prefix, and its bin folder is prepended to PATH.
    sb.env["PATH"] = (prefix / "node_modules/.bin").string() + ":" + sb.env["PATH"];

    write_config(sb.repo, [](auto&) {});
    write_valid_change(sb.repo, "add-login");
    // "broken" has a proper proposal, but its requirement has no scenario, which the real CLI
    // reports.
    write_text(sb.repo / "openspec/changes/broken/proposal.md", kProposal);
    write_text(sb.repo / "openspec/changes/broken/specs/auth/spec.md",
               "## ADDED Requirements\n\n### Requirement: Thing\nThe system SHALL do it.\n");

    auto ok = sb.zorv({"spec", "validate", "add-login"});
    EXPECT_EQ(ok.exit_code, 0) << ok.out << ok.err;
    EXPECT_TRUE(ok.out.ends_with("cambio add-login válido\n")) << ok.out;
    // The CLI's own messages may go to either stream, so both are searched together.
    EXPECT_TRUE(contains(ok.out + ok.err, "'add-login' is valid")) << ok.out << ok.err;

    auto bad = sb.zorv({"spec", "validate", "broken"});
    EXPECT_EQ(bad.exit_code, 1) << bad.out << bad.err;
    EXPECT_TRUE(contains(bad.out + bad.err, "'broken' has issues")) << bad.out << bad.err;
    EXPECT_TRUE(contains(bad.out + bad.err, "at least one scenario")) << bad.out << bad.err;
    // zorv's refusal comes last on stderr.
    EXPECT_TRUE(bad.err.ends_with("Error: el cambio broken no es válido\n")) << bad.err;
}

// ---------------------------------------------------------------------------
// spec baseline

class SpecBaselineEndToEnd : public ::testing::Test {
protected:
    // Fixture: a spec only for api, an inventory of three modules, and three finished tasks. cli
    // is non-recursive at src/cli; core is recursive at the root ".".
    void SetUp() override {
        write_config(sb.repo, [](auto&) {});
        write_text(sb.repo / "openspec/specs/api/spec.md", "### Requirement: R\nSHALL\n");
        ScopedConfigDir scoped(sb);
        auto project = project::open_project_dir(sb.repo);
        // The tasks folder path is kept, since tests read, remove or block it.
        tasks = project::tasks_path(project);
        scan::Inventory inventory;
        for (auto [name, path, recursive] :
             {std::tuple{"api", "api", true}, std::tuple{"cli", "src/cli", false}, std::tuple{"core", ".", true}}) {
            scan::ModuleInfo m;
            m.name = name;
            m.path = path;
            m.recursive = recursive;
            inventory.modules.push_back(m);
        }
        // The inventory is written where zorv looks for it; WithoutInventoryOrOpenspec expects it
        // as inventory.json beside the tasks folder.
        write_text(project::inventory_file_path(project), scan::serialize_inventory(inventory));
        auto task = [](const char* id, const char* type, const char* module) {
            return std::string("---\ntask_id: ") + id + "\ntype: " + type + "\nmodule: " + module +
                   "\nstatus: done\ndepends_on: []\n---\n# Objetivo\nx\n";
        };
        // T-007 covers two modules and T-003 is a feature task. The baseline task later depends on
        // T-002 and T-007, not on T-003.
        write_text(tasks / "T-007.md", task("T-007", "module", "cli, core"));
        write_text(tasks / "T-002.md", task("T-002", "module", "core"));
        write_text(tasks / "T-003.md", task("T-003", "feature", "cli"));
    }

    // The one baseline-* folder under openspec/changes, or "".
    std::string change_name() const {
        // With no changes folder, ec is set, the loop does nothing and "" is returned.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(sb.repo / "openspec/changes", ec)) {
            auto name = e.path().filename().string();
            // rfind from position 0 only matches at the start, so this is a prefix test.
            if (name.rfind("baseline-", 0) == 0) return name;
        }
        return "";
    }

    Sandbox sb;
    fs::path tasks;
};

TEST_F(SpecBaselineEndToEnd, DryRunWritesNothing) {
    // Only cli and core lack a spec, so only they are listed, and no changes folder is created.
    auto r = sb.zorv({"spec", "baseline", "--dry-run"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("dry-run: se generaría openspec/changes/baseline-")) << r.out;
    EXPECT_TRUE(
        r.out.ends_with("/ para: cli, core\n  proposal.md, tasks.md y una tarea spec-baseline para el agente\n"))
        << r.out;
    EXPECT_FALSE(fs::exists(sb.repo / "openspec/changes"));
}

TEST_F(SpecBaselineEndToEnd, CreatesTheChangeAndTheTaskOnce) {
    auto r = sb.zorv({"spec", "baseline"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string name = change_name();
    // The date is today's, so only the name's shape is checked.
    ASSERT_EQ(name.size(), std::string("baseline-2024-01-01").size()) << name;
    std::string date = name.substr(9);
    // For example, baseline-2024-01-01 gives the date 2024-01-01, the compact form 20240101 and
    // the task id T-BASE-20240101.
    std::string compact = date.substr(0, 4) + date.substr(5, 2) + date.substr(8, 2);
    const std::string id = "T-BASE-" + compact;
    EXPECT_EQ(r.out, "cambio preparado en openspec/changes/" + name +
                         "/ (cli, core)\n"
                         "tarea " +
                         id + " creada: ejecútala con `zorv inspect --task " + id +
                         "` y valida con `zorv spec validate " + name + "`\n");

    const fs::path change = sb.repo / "openspec/changes" / name;
    EXPECT_TRUE(fs::is_directory(change / "specs"));
    // The specs folder is created empty; the task's produce entry points the agent at it.
    EXPECT_TRUE(fs::is_empty(change / "specs"));
    EXPECT_TRUE(read_text(change / "proposal.md")
                    .ends_with("## What Changes\n\n"
                               "- Agrega requisitos inferidos para `cli`.\n"
                               "- Agrega requisitos inferidos para `core`.\n"));
    EXPECT_TRUE(read_text(change / "tasks.md").starts_with("## 1. Revisión humana\n\n- [ ] 1.1 Revisar"));

    auto task = agents::parse_task_file(read_text(tasks / (id + ".md")));
    ASSERT_TRUE(task);
    EXPECT_EQ(task->task_id, id);
    EXPECT_EQ(task->type, "spec-baseline");
    EXPECT_EQ(task->status, "pending");
    // The task covers several modules, so it names none.
    EXPECT_EQ(task->module, std::nullopt);
    // It depends on the module tasks for cli and core, in id order.
    EXPECT_EQ(task->depends_on, (std::vector<std::string>{"T-002", "T-007"}));
    EXPECT_EQ(task->produce, std::vector<std::string>{"openspec/changes/" + name + "/specs/"});
    EXPECT_TRUE(contains(read_text(tasks / (id + ".md")),
                         "# Lee\n- src/cli/*\n- knowledge/modules/cli.md\n- ./*\n- knowledge/modules/core.md\n"
                         "- knowledge/features/\n"));

    // A rerun on the same day fails and writes nothing; the dry run still answers.
    fs::remove(tasks / (id + ".md"));
    auto again = sb.zorv({"spec", "baseline"});
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_EQ(again.err, "Error: openspec/changes/" + name + " ya existe; revísalo o elimínalo antes de regenerar\n");
    EXPECT_FALSE(fs::exists(tasks / (id + ".md")));
    // The dry run only reports, so the existing folder does not stop it.
    EXPECT_EQ(sb.zorv({"spec", "baseline", "--dry-run"}).exit_code, 0);
}

TEST_F(SpecBaselineEndToEnd, SelectionAndRefusals) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // api already has a spec and "nada" is no module; either way nothing is left to generate.
    const Case cases[] = {
        {{"--capability", "api"}, "Error: no hay módulos sin spec para generar baseline\n"},
        {{"--capability", "nada"}, "Error: no hay módulos sin spec para generar baseline\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"spec", "baseline"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = sb.zorv(args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, c.err);
    }
    // A dry run limited to core lists only core.
    auto core = sb.zorv({"spec", "baseline", "--dry-run", "--capability", "core"});
    EXPECT_TRUE(core.out.find("/ para: core\n") != std::string::npos) << core.out;

    // With "Off" capitalised the dry run still succeeds. With lowercase "off" a real run is
    // refused and writes nothing.
    write_config(sb.repo, [](auto& c) { c.openspec.baseline = "Off"; });
    EXPECT_EQ(sb.zorv({"spec", "baseline", "--dry-run"}).exit_code, 0);
    write_config(sb.repo, [](auto& c) { c.openspec.baseline = "off"; });
    auto off = sb.zorv({"spec", "baseline"});
    EXPECT_EQ(off.exit_code, 1);
    EXPECT_EQ(off.err, "Error: openspec.baseline = \"off\" en velmora-doc.toml\n");
    EXPECT_FALSE(fs::exists(sb.repo / "openspec/changes"));
}

TEST_F(SpecBaselineEndToEnd, WithoutInventoryOrOpenspec) {
    // Without openspec, api also lacks a spec, so all three modules are covered and the run ends
    // with the openspec init hint.
    fs::remove_all(sb.repo / "openspec");
    auto r = sb.zorv({"spec", "baseline"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out.find("(api, cli, core)\n") != std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with("sugerencia: ejecuta `openspec init` para adoptar OpenSpec en el proyecto\n"));

    // With no inventory the command fails, and the error chain ends with the platform's
    // file-not-found text.
    fs::remove(tasks.parent_path() / "inventory.json");
    auto none = sb.zorv({"spec", "baseline"});
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_EQ(none.err, "Error: no hay inventario; ejecuta `zorv scan` primero\n\nCaused by:\n    " +
                            file_not_found_text() + "\n");
}

TEST_F(SpecBaselineEndToEnd, NeverWritesThroughALink) {
    // openspec/changes is a link to another folder of the project.
    fs::create_directories(sb.repo / "elsewhere");
    // openspec/changes is a link to another folder of the project.
    create_directory_symlink_or_skip(sb.repo / "elsewhere", sb.repo / "openspec/changes");
    auto r = sb.zorv({"spec", "baseline"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.starts_with("Error: no se puede crear openspec/changes/baseline-")) << r.err;
    EXPECT_TRUE(r.err.ends_with(": la carpeta openspec/changes es un enlace simbólico\n")) << r.err;
    // Neither the link target nor the tasks folder gets anything, not even a T-BASE task.
    EXPECT_TRUE(fs::is_empty(sb.repo / "elsewhere"));
    for (const auto& e : fs::directory_iterator(tasks))
        EXPECT_FALSE(e.path().filename().string().starts_with("T-BASE"));
}

TEST_F(SpecBaselineEndToEnd, RunAfterAKilledOneFinishesAndLeavesNoTemporary) {
    // What runs killed midway left: build folders of today and of another
    // day, one with a half-written file.
    require_git();
    ASSERT_EQ(sb.run({"git", "init", "-q", "-b", "main"}).exit_code, 0);
    // util::today_local gives the same date zorv uses in the change name, so today's build folder
    // has the name zorv itself would use.
    const std::string today = "baseline-" + util::today_local();
    const fs::path os = sb.repo / "openspec";
    // A half-written temporary file in today's build folder.
    write_text(os / ("." + today + ".tmp") / "proposal.md.tmp.999999", "# Baseline inf");
    // A build folder from another day.
    write_text(os / ".baseline-2001-02-03.tmp/tasks.md", "## 1.");
    // A .tmp name without the baseline prefix; it must survive.
    write_text(os / ".otra-cosa.tmp", "no es nuestro");
    // Build folders seen through a link are not ours to remove.
    write_text(sb.root() / "fuera/.baseline-2001-02-03.tmp/tasks.md", "ajeno");

    auto r = sb.zorv({"spec", "baseline"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Today's change is built anew, and the proposal is complete, not the half-written text.
    EXPECT_EQ(change_name(), today);
    EXPECT_TRUE(read_text(os / "changes" / today / "proposal.md").starts_with("# Baseline inferido\n"));
    EXPECT_FALSE(fs::exists(os / ("." + today + ".tmp")));
    EXPECT_FALSE(fs::exists(os / ".baseline-2001-02-03.tmp"));
    EXPECT_TRUE(fs::exists(os / ".otra-cosa.tmp"));
    // git status must show no leftover temporary file or build folder.
    auto status = sb.run({"git", "status", "--porcelain", "--untracked-files=all"});
    EXPECT_FALSE(contains(status.out, ".tmp.")) << status.out;
    EXPECT_FALSE(contains(status.out, ".baseline-")) << status.out;

    fs::remove_all(os);
    // openspec itself becomes a link to fuera; the run fails and leaves the build folder seen
    // through it alone.
    create_directory_symlink_or_skip(sb.root() / "fuera", os);
    EXPECT_EQ(sb.zorv({"spec", "baseline"}).exit_code, 1);
    EXPECT_TRUE(fs::exists(sb.root() / "fuera/.baseline-2001-02-03.tmp/tasks.md"));
}

TEST_F(SpecBaselineEndToEnd, FailedRunLeavesNoChangeFolder) {
    // The task folder cannot be created: a file stands in its way.
    fs::rename(tasks, tasks.parent_path() / "tasks-saved");
    write_text(tasks, "no es una carpeta");
    auto r = sb.zorv({"spec", "baseline"});
    EXPECT_EQ(r.exit_code, 1);
#ifdef _WIN32
    const int file_in_the_way = 183;  // ERROR_ALREADY_EXISTS
#else
    // On POSIX a file standing in a path's way gives ENOTDIR.
    const int file_in_the_way = ENOTDIR;
#endif
    // The error names the tasks folder with the OS message, and no change folder is left behind.
    EXPECT_EQ(r.err, "Error: no se pudo crear la carpeta " + tasks.string() + "\n\nCaused by:\n    " +
                         platform::IoError(file_in_the_way).message() + "\n");
    EXPECT_EQ(change_name(), "");

    // Once the file is gone a rerun succeeds, so the failed run left nothing in its way.
    fs::remove(tasks);
    auto rerun = sb.zorv({"spec", "baseline"});
    EXPECT_EQ(rerun.exit_code, 0) << rerun.err;
    EXPECT_NE(change_name(), "");
}

}  // namespace
}  // namespace zorv::testing
