/*
 * Tests run_tasks, the loop that takes a project's pending task files in dependency order, starts
 * an agent for each attempt, retries, records each outcome in the task file, the state and the run
 * logs, and returns a RunReport of done, failed, blocked and out-of-scope tasks. RunLoopTest puts
 * a fake agent on PATH under the `claude` adapter name, so `run` starts real processes. Other
 * tests pass their own AgentRunner and ChangeDetector lambdas, so no process starts. Further tests
 * cover the text of render_run_log and the section index pages that a resumed run still owes.
 */
#include "agents/run_loop.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "agents/task_completion.hpp"
#include "platform/path_text.hpp"
#include "platform/process.hpp"
#include "project/state.hpp"
#include "tests/support/fake_agent.hpp"
#include "tests/support/project_fixture.hpp"
#include "tests/support/special_files.hpp"

namespace zorv::agents {
namespace {

namespace fs = std::filesystem;
using zorv::testing::FakeAgent;
using zorv::testing::ProjectFixture;
using zorv::testing::ScopedEnv;
using zorv::testing::write_text;

// The module and depends_on values go into the front matter unparsed, so callers pass YAML: "null"
// for no module, a quoted string for a name with "#", and a list such as ["T-003"]. The Produce
// section names knowledge/modules/<id>.md, the note that the tests' runners write on success.
std::string task_text(const std::string& id, const std::string& module, const std::string& depends) {
    return fmt::format(
        "---\ntask_id: {}\ntype: module\nmodule: {}\nstatus: pending\ndepends_on: {}\n---\n# Objetivo\nx\n\n"
        "# Produce\n- knowledge/modules/{}.md\n",
        id, module, depends, id);
}

// A project whose `claude` adapter is the fake agent, called in this process.
class RunLoopTest : public ::testing::Test {
protected:
    // env_ gets the names of every variable the constructor changes, so all four are put back when
    // the test ends.
    RunLoopTest() : env_({"PATH", "FAKE_AGENT_PLAN", "FAKE_AGENT_LOG", "FAKE_AGENT_ENV"}) {
        agent_.install("claude");
        const char* path = std::getenv("PATH");
        // The fake agent's directory goes first on PATH, so the command of the `claude` adapter
        // resolves to the fake agent. A fallback stands in when PATH is unset.
        ScopedEnv::set("PATH", platform::utf8_of(agent_.bin_dir()) + testing::kPathListSeparator +
                                   (path ? path : "/usr/bin:/bin"));
        // The fake agent reads its plan and log locations from these variables, so they must be
        // exported before any run.
        for (const auto& [name, value] : agent_.env()) ScopedEnv::set(name.c_str(), value);
        // This edits the fixture's configuration, not an opened project, so every test must change
        // fx_.config before it calls fx_.open().
        fx_.config.agent.default_ = "claude";
    }
    void write_task(const std::string& id, const std::string& module = "null", const std::string& depends = "[]") {
        write_text(project::tasks_path(project_) / (id + ".md"), task_text(id, module, depends));
    }
    // Without an agent the report comes from the `claude` adapter, through run_tasks' own runner
    // and change detector.
    RunReport run(RunOptions options) {
        if (options.agent.empty()) options.agent = "claude";
        return run_tasks(project_, options);
    }
    // Reloaded from disk on each call, so it shows what run_tasks saved, including from inside a
    // runner during an attempt.
    project::State state() const { return project::load_state(project::state_file_path(project_)); }

    ProjectFixture fx_;
    ScopedEnv env_;
    // Declared after fx_, because this initializer needs fx_.tmp().
    FakeAgent agent_{fx_.tmp() / "agent"};
    project::Project project_;
};

TEST_F(RunLoopTest, EventsCountStartedTasks) {
    project_ = fx_.open();
    // Although it is first by id, T-001 runs last, once T-003 is done.
    write_task("T-001", "null", "[\"T-003\"]");  // selected first, but waits for T-003
    write_task("T-002", "\"x #y\"");
    write_task("T-003", "core");
    // The plan has T-002 fail its first attempt with exit 1 and write its note on attempt 2. T-003
    // and T-001 write theirs on any attempt.
    agent_.set_plan("T-002 1 exit 1\nT-002 2 produce module\nT-003 * produce module\nT-001 * produce module\n");

    std::vector<RunProgress> events;
    RunOptions options;
    options.progress = [&](const RunProgress& e) { events.push_back(e); };
    auto report = run(std::move(options));

    EXPECT_EQ(report.done, (std::vector<std::string>{"T-002", "T-003", "T-001"}));
    // Each attempt sends a TaskStarted and each task one TaskFinished, so a failed attempt adds no
    // finish: T-002 gives 2+1, T-003 gives 1+1 and T-001 gives 1+1, which makes 7.
    ASSERT_EQ(events.size(), 7u);
    // The fields are id, type, the parsed module "x #y" (its quotes gone and "#" not read as a
    // comment), task 1 of 3, and attempt 1 of 2.
    EXPECT_EQ(std::get<TaskStarted>(events[0]), (TaskStarted{"T-002", "module", "x #y", 1, 3, 1, 2}));
    // A retry keeps the task's place (1 of 3) and only raises the attempt number.
    EXPECT_EQ(std::get<TaskStarted>(events[1]), (TaskStarted{"T-002", "module", "x #y", 1, 3, 2, 2}));
    const auto& finished = std::get<TaskFinished>(events[2]);
    EXPECT_EQ(finished.task_id, "T-002");
    EXPECT_TRUE(finished.ok);
    EXPECT_FALSE(finished.reason);
    EXPECT_EQ(std::get<TaskStarted>(events[3]), (TaskStarted{"T-003", "module", "core", 2, 3, 1, 2}));
    EXPECT_EQ(std::get<TaskFinished>(events[4]).task_id, "T-003");
    // A module of null in the front matter arrives as no module at all.
    EXPECT_EQ(std::get<TaskStarted>(events[5]), (TaskStarted{"T-001", "module", std::nullopt, 3, 3, 1, 2}));
    EXPECT_EQ(std::get<TaskFinished>(events[6]).task_id, "T-001");

    // The module filter reads the parsed (quoted) module name too.
    write_task("T-004", "\"x #y\"");
    write_task("T-005", "x");
    RunOptions filtered;
    filtered.module = "x #y";
    filtered.dry_run = true;
    // T-001 to T-003 are already done, and T-005's module is "x", so only T-004 matches the parsed
    // name and is exported by the dry run.
    EXPECT_EQ(run(filtered).exported, std::vector<std::string>{"T-004"});
}

TEST_F(RunLoopTest, ARunnerErrorKeepsTheLastExitCode) {
    // An approved adapter of our own whose program breaks itself during its
    // first attempt: the second attempt cannot start.
    const fs::path program = agent_.install("roto");
    project::AdapterConfig adapter;
    adapter.command = program.string();
    adapter.prompt_on_stdin = true;
    fx_.config.agent.adapters["roto"] = adapter;
    // The approval is recorded before fx_.open(), which is why the opened project sees the adapter
    // as trusted.
    zorv::testing::approve_adapter(fx_.tmp() / "cfg", fx_.root, "roto", adapter);
    project_ = fx_.open();
    ASSERT_TRUE(project_.config.agent.adapters.at("roto").trusted);
    write_task("T-001");
    // On attempt 1 the agent replaces its own program with one whose interpreter does not exist,
    // then exits 2. Attempt 2 then fails to start.
    agent_.set_plan(fmt::format("T-001 1 write {} #!/no/existe/intérprete\\n\nT-001 1 exit 2\n", program.string()));

    RunOptions options;
    options.agent = "roto";
    auto report = run(options);
    // If the rewrite did not happen, attempt 2 would start normally and the assertions below would
    // not hold.
    if (!zorv::testing::read_file_or_empty(program).starts_with("#!")) {
        GTEST_SKIP() << "the agent could not rewrite its own program while it ran (Windows keeps a running "
                        "program's file from being written)";
    }
    const std::string reason = fmt::format("no se pudo lanzar '{}'", program.string());
    EXPECT_EQ(report.failed, (std::vector<std::pair<std::string, std::string>>{{"T-001", reason}}));
    const auto runs = state().runs;
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_EQ(runs[0].tasks.size(), 1u);
    // The failed start has no exit code, so the record keeps 2 from attempt 1, while attempts
    // counts the start that failed.
    EXPECT_EQ(runs[0].tasks[0].exit_code, 2);
    EXPECT_EQ(runs[0].tasks[0].attempts, 2u);
    EXPECT_EQ(runs[0].tasks[0].reason, reason);
}

// A start refused for one of its arguments (a batch file that cannot
// receive it unchanged) cannot succeed: it is tried once, and the reason kept
// in the state, the task's log and the run's log says which argument and why.
TEST_F(RunLoopTest, ARefusedStartIsTriedOnceAndSaysWhy) {
    // Three retries allow four attempts, as the "1/4" in the task log shows, yet only one is made.
    fx_.config.agent.retries = 3;
    project_ = fx_.open();
    write_task("T-001");
    const std::string why =
        "el argumento 2 contiene el carácter «%», que cmd.exe no deja llegar sin cambios a un "
        "archivo por lotes (.bat, .cmd); no se ejecuta";
    int calls = 0;
    AgentRunner runner = [&](const project::AdapterConfig&, const fs::path&, std::string_view, const fs::path&,
                             std::uint64_t, const std::optional<fs::path>&) -> AgentOutcome {
        ++calls;
        try {
            // The SpawnError is rethrown with context, as run_adapter does, so run_tasks sees a
            // platform::Error caused by the refusal.
            throw platform::SpawnError("agente.bat", platform::IoError::custom(why), true);
        } catch (const platform::SpawnError&) {
            throw platform::Error::from_current().context("no se pudo lanzar 'agente.bat'");
        }
    };
    RunOptions options;
    options.agent = "claude";
    // An empty set of changed files, so no file can be out of scope.
    const RunReport report = run_tasks(project_, options, runner, [](const fs::path&) {
        return std::optional<std::set<std::string>>(std::set<std::string>{});
    });
    // The rendered reason joins the context and its cause with ": ".
    const std::string reason = "no se pudo lanzar 'agente.bat': " + why;
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(report.failed, (std::vector<std::pair<std::string, std::string>>{{"T-001", reason}}));
    const auto runs = state().runs;
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_EQ(runs[0].tasks.size(), 1u);
    EXPECT_EQ(runs[0].tasks[0].attempts, 1u);
    EXPECT_EQ(runs[0].tasks[0].reason, reason);
    std::vector<fs::path> run_dirs;
    for (const auto& entry : fs::directory_iterator(project::runs_path(project_))) run_dirs.push_back(entry.path());
    ASSERT_EQ(run_dirs.size(), 1u);
    EXPECT_EQ(testing::read_text(run_dirs[0] / "T-001.log"), "=== intento 1/4 ===\n\n[fallo] " + reason + "\n");
    // The run log's line for the task carries the same reason after its attempt count.
    EXPECT_NE(testing::read_text(run_dirs[0] / "run.log").find("intentos=1  — " + reason), std::string::npos);
}

TEST(RunLog, Lines) {
    // The empty braces leave the record's tasks and other lists empty; tasks is filled below.
    project::RunRecord record{"0a1b2c3d", "2026-01-02T03:04:05+00:00", "2026-01-02T03:05:00.5+00:00", "claude", {}, {},
                              {}};
    record.tasks = {
        {"T-001", "done", 1234, 0, 1, std::nullopt},
        {"T-002", "failed", 900012, std::nullopt, 2, "timeout tras 900012ms"},
        {"T-003", "question", 5, -1, 1, "pregunta del agente: ¿Sigo?"},
        {"T-BASE-1", "failed", 123456789, 12345, 3, "exit code 12345"},
    };
    RunReport report;
    report.blocked = {{"T-004", {"T-002", "T-404"}}};
    report.out_of_scope = {{"T-001", {"src/a.c", "src/b.c"}}};
    // An absent exit code prints as "-". The exit value is padded to four characters, so 12345
    // keeps only one space before "intentos". A reason follows an em dash only when there is one.
    // Blocked and out-of-scope lines come after all task lines.
    EXPECT_EQ(render_run_log(record, report),
              "run 0a1b2c3d · agente claude · inicio 2026-01-02T03:04:05+00:00 · fin 2026-01-02T03:05:00.5+00:00\n"
              "\n"
              "T-001 done        1234 ms  exit=0    intentos=1\n"
              "T-002 failed    900012 ms  exit=-    intentos=2  — timeout tras 900012ms\n"
              "T-003 question        5 ms  exit=-1   intentos=1  — pregunta del agente: ¿Sigo?\n"
              "T-BASE-1 failed  123456789 ms  exit=12345 intentos=3  — exit code 12345\n"
              "T-004 bloqueada (espera T-002, T-404)\n"
              "T-001 fuera de alcance: src/a.c, src/b.c\n");
}

// The rules of a run with the agent and git stood in for: no process starts.
TEST_F(RunLoopTest, RulesWithAStandInRunnerAndChangeDetector) {
    // One retry gives each task two attempts. Both of T-003's attempts time out.
    fx_.config.agent.retries = 1;
    project_ = fx_.open();
    write_task("T-001");
    write_task("T-002", "null", "[\"T-003\"]");
    write_task("T-003");
    const fs::path root = project_.root;
    auto note = [&](const std::string& id) {
        write_text(root / "knowledge/modules" / (id + ".md"),
                   fmt::format("---\nid: {0}\ntype: module\ntitle: \"{0}\"\nstatus: draft\nconfidence: medium\n"
                               "sources: []\n---\n\n# {0}\n\nNota.\n",
                               id));
    };
    // T-001: fails, then succeeds and touches a file outside its scope;
    // T-003: times out twice, so T-002 never becomes ready.
    std::map<std::string, std::vector<AgentOutcome>> outcomes = {
        {"T-001", {{5, 1, "mal\n"}, {7, 0, "bien\n"}}},
        {"T-003", {{3, std::nullopt, ""}, {4, std::nullopt, ""}}},
    };
    std::vector<std::string> calls;
    std::set<std::string> work_tree;
    AgentRunner runner = [&](const project::AdapterConfig&, const fs::path& prompt_file, std::string_view,
                             const fs::path& cwd, std::uint64_t, const std::optional<fs::path>& lock) {
        // The prompt file is the task file itself, so its stem is the task id and its text shows
        // the saved status.
        const std::string id = prompt_file.stem().string();
        // Saved as running, in the task file and in the state, before each attempt.
        const std::string file = testing::read_text(prompt_file);
        // Each record holds the task id, whether the task file says running, the task's state, and
        // whether an agent lock was passed.
        calls.push_back(fmt::format("{} {} {} {}", id, file.find("status: running") != std::string::npos,
                                    state().tasks.at(id), lock.has_value()));
        EXPECT_EQ(cwd, root);
        // at() throws for a task without planned outcomes, so any unexpected start, such as T-002,
        // fails the test.
        AgentOutcome outcome = outcomes.at(id).front();
        outcomes.at(id).erase(outcomes.at(id).begin());
        if (outcome.exit_code == 0) {
            note(id);
            // A successful attempt writes the note and leaves a changed file outside the task's
            // scope. The change detector reports that file.
            work_tree.insert("src/otro.rs");
        }
        return outcome;
    };
    ChangeDetector changes = [&](const fs::path&) { return std::optional<std::set<std::string>>(work_tree); };

    RunOptions options;
    options.agent = "claude";
    RunReport report = run_tasks(project_, options, runner, changes);
    // T-002 is never started, because T-003 does not finish.
    EXPECT_EQ(calls, (std::vector<std::string>{"T-001 true running true", "T-001 true running true",
                                               "T-003 true running true", "T-003 true running true"}));
    EXPECT_EQ(report.done, std::vector<std::string>{"T-001"});
    // The reason uses the last attempt's duration: 4 ms, not the 3 ms of the first.
    EXPECT_EQ(report.failed, (std::vector<std::pair<std::string, std::string>>{{"T-003", "timeout tras 4ms"}}));
    EXPECT_EQ(report.blocked, (std::vector<std::pair<std::string, std::vector<std::string>>>{{"T-002", {"T-003"}}}));
    // A task that is out of scope is still done; it is only reported.
    EXPECT_EQ(report.out_of_scope,
              (std::vector<std::pair<std::string, std::vector<std::string>>>{{"T-001", {"src/otro.rs"}}}));
    auto st = state();
    // T-002 never ran, so the state has no entry for it.
    EXPECT_EQ(st.tasks, (std::map<std::string, std::string>{{"T-001", "done"}, {"T-003", "failed"}}));
    ASSERT_EQ(st.runs.size(), 1u);
    ASSERT_EQ(st.runs[0].tasks.size(), 2u);
    EXPECT_EQ(st.runs[0].tasks[0].attempts, 2u);
    // Durations add up over attempts: 5 + 7 = 12 ms.
    EXPECT_EQ(st.runs[0].tasks[0].duration_ms, 12u);
    EXPECT_EQ(st.runs[0].tasks[0].exit_code, 0);
    // Both of T-003's attempts timed out, so no exit code is recorded.
    EXPECT_EQ(st.runs[0].tasks[1].exit_code, std::nullopt);
}

}  // namespace
}  // namespace zorv::agents

namespace zorv::agents {
namespace {

// A task that asked a question and is then run again and finishes leaves no
// question behind: the status pages would still show it as waiting.
TEST_F(RunLoopTest, AFinishedTaskDropsItsOpenQuestion) {
    project_ = fx_.open();
    write_task("T-001");
    write_task("T-002");
    project::State before;
    before.questions = {{"T-001", "¿Sigo?"}, {"T-002", "¿Y esta?"}};
    // Both tasks start with an open question saved in the state.
    project::save_state(before, project::state_file_path(project_));

    AgentRunner runner = [&](const project::AdapterConfig&, const fs::path& prompt_file, std::string_view,
                             const fs::path&, std::uint64_t, const std::optional<fs::path>&) {
        const std::string id = prompt_file.stem().string();
        // T-002 fails every attempt, so its question must stay.
        if (id == "T-002") return AgentOutcome{1, 1, "mal\n"};
        write_text(project_.root / "knowledge/modules" / (id + ".md"),
                   fmt::format("---\nid: {0}\ntype: module\ntitle: \"{0}\"\nstatus: draft\nconfidence: medium\n"
                               "sources: []\n---\n\n# {0}\n\nNota.\n",
                               id));
        return AgentOutcome{1, 0, "bien\n"};
    };
    RunOptions options;
    options.agent = "claude";
    const RunReport report = run_tasks(project_, options, runner, [](const fs::path&) {
        return std::optional<std::set<std::string>>(std::set<std::string>{});
    });
    EXPECT_EQ(report.done, std::vector<std::string>{"T-001"});
    EXPECT_EQ(state().questions, (std::map<std::string, std::string>{{"T-002", "¿Y esta?"}}));
    // The task file itself is rewritten with the final status.
    EXPECT_NE(testing::read_text(project::tasks_path(project_) / "T-001.md").find("status: done"), std::string::npos);
}

// A run killed after it recorded its last task done, before it rewrote the
// section index pages: the resumed run has no task to run and still writes
// them, as the run it replaces would have.
TEST_F(RunLoopTest, AResumedRunWritesTheSectionPagesAKilledRunOwed) {
    project_ = fx_.open();
    write_task("T-001");
    write_text(project_.root / "knowledge/modules/T-001.md",
               "---\nid: T-001\ntype: module\ntitle: \"T-001\"\nstatus: draft\nconfidence: medium\n"
               "sources: []\n---\n\n# T-001\n\nNota.\n");
    const fs::path task = project::tasks_path(project_) / "T-001.md";
    auto st = state();
    // Marks T-001 done in the task file and the state, as the loop does, but writes no index page,
    // which leaves the project as a run killed at that point would.
    record_task_done(project_, "T-001", task, testing::read_text(task), std::vector<std::string>{}, st,
                     project::state_file_path(project_));
    const fs::path index = project_.root / "knowledge/modules/index.md";
    ASSERT_FALSE(fs::exists(index));

    RunOptions options;
    options.agent = "claude";
    options.resume = true;
    int calls = 0;
    AgentRunner runner = [&](const project::AdapterConfig&, const fs::path&, std::string_view, const fs::path&,
                             std::uint64_t, const std::optional<fs::path>&) {
        ++calls;
        return AgentOutcome{1, 0, ""};
    };
    const RunReport report = run_tasks(project_, options, runner, [](const fs::path&) {
        return std::optional<std::set<std::string>>(std::set<std::string>{});
    });
    // Nothing is pending, so the runner is never called.
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(report.done.empty());
    EXPECT_TRUE(fs::exists(index));
    // Writing the pages clears the flag that they are due.
    EXPECT_FALSE(section_indexes_due(project_));

    // Once written, a run with nothing done leaves the pages alone.
    fs::remove(index);
    // The detector reports no information, and no task is done, so the removed page is not written
    // again.
    run_tasks(project_, options, runner, [](const fs::path&) { return std::optional<std::set<std::string>>(); });
    EXPECT_FALSE(fs::exists(index));
}

}  // namespace
}  // namespace zorv::agents
