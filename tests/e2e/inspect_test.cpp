// `zorv inspect` with a fake agent in a git repository.
#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "agents/adapter_check.hpp"
#include "agents/task_file.hpp"
#include "platform/lock.hpp"
#include "project/adapter.hpp"
#include "project/config.hpp"
#include "project/state.hpp"
#include "project/workspace.hpp"
#include "tests/e2e/registry_fixture.hpp"
#include "tests/support/agent_fixture.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/fake_agent.hpp"
#include "tests/support/special_files.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Matches a UTC timestamp with whole seconds, an optional fraction of exactly 3, 6 or 9 digits,
// and a +00:00 offset; a 4-digit fraction does not match. It serves both to blank out times in
// output and to check `started_at` with `regex_match`, where the whole string must fit.
const std::string kTime = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)";

// Texts with the parts that change from run to run replaced: the run id, the
// times and the durations.
std::string normalized(std::string text) {
    // `^` anchors to the start of the whole text, not to each line, so only the run id in the
    // first line is replaced. For example, "run 0a1b2c3d (agente: x)" becomes "run ID (agente:
    // x)".
    text = std::regex_replace(text, std::regex("^run [0-9a-f]{8} "), "run ID ");
    text = std::regex_replace(text, std::regex(" \\(agente: (\\S+)\\)\n"), " (agente: $1)\n");
    // Both timestamps of the run.log header collapse to T, so the header compares equal whatever
    // the clock and the fraction width.
    text = std::regex_replace(text, std::regex("inicio " + kTime + " · fin " + kTime), "inicio T · fin T");
    // Any run of padding spaces before the duration collapses to one, so a column whose width
    // depends on the digit count still normalizes the same way. For example, "done   1234 ms
    // exit=0" becomes "done N ms  exit=0".
    text = std::regex_replace(text, std::regex(" +[0-9]+ ms  exit="), " N ms  exit=");
    // The elapsed time in a timeout message varies, as in "timeout tras 1003ms", so it becomes
    // "timeout tras Nms".
    text = std::regex_replace(text, std::regex("timeout tras [0-9]+ms"), "timeout tras Nms");
    return text;
}

// One task file to write. The defaults give a pending task with no dependencies, so `{"T-001"}`
// alone is the common case.
struct TaskSpec {
    std::string id;
    std::vector<std::string> depends = {};
    std::string status = "pending";
};

// Each test gets a project whose repository has one committed file and an attached fake agent. The
// helpers read back task files, the state file and the run folders that a `zorv` call leaves.
class InspectEndToEnd : public AgentProjectTest {
public:  // the case tables' checks use the helpers too
    void SetUp() override {
        // The arguments are passed through to the fixture's project setup as they stand.
        make_project("1e5ec7a0-0000-4000-8000-000000000000", "Inspección");
        // src/a.txt is committed before any run, so a case can change it and have the run see that
        // change as existing before the task.
        write_text(sb.repo / "src/a.txt", "uno\n");
        sb.git_init_and_commit();
        attach_agent();
    }
    // Forgets the agent's calls (and its attempt counts).
    void reset_agent_log() const {
        // The log is a folder with one file per agent call (the last test iterates it). Removing
        // and recreating it leaves it empty, so `agent.calls()` reports none.
        fs::remove_all(sb.root() / "agent" / "fake-agent.log");
        fs::create_directories(sb.root() / "agent" / "fake-agent.log");
    }
    fs::path tasks() const { return workspace() / "tasks"; }
    // The agent's calls once there are `count` and the last one has started
    // its grandchild, or as they are after 20 s.
    std::vector<FakeAgentCall> calls_once_grandchild_runs(std::size_t count) const {
        // Polls every 20 ms until the deadline. On a miss it returns whatever calls exist, and the
        // caller's ASSERTs report the mismatch.
        const auto until = Clock::now() + 20s;
        auto calls = agent.calls();
        // Waits for exactly `count` calls whose last one has a grandchild. If more calls than
        // `count` appear, it keeps polling until the deadline.
        while (!(calls.size() == count && !calls.back().grandchildren.empty()) && Clock::now() < until) {
            std::this_thread::sleep_for(20ms);
            calls = agent.calls();
        }
        return calls;
    }
    // The folder that holds one subfolder per run that executed tasks.
    fs::path runs() const { return workspace() / "runs"; }

    void write_task(const TaskSpec& t) const {
        std::string deps;
        // Builds the quoted, comma-separated list for `depends_on`. For example, {"T-001",
        // "T-404"} gives `"T-001", "T-404"`, and no dependencies give `[]`.
        for (const auto& d : t.depends) deps += (deps.empty() ? "" : ", ") + fmt::format("\"{}\"", d);
        // The Produce section names knowledge/modules/<id>.md. That is the file the run validates,
        // and its absence gives the cases' "archivo esperado no encontrado".
        write_text(tasks() / (t.id + ".md"),
                   fmt::format("---\ntask_id: {0}\ntype: module\nmodule: core\nstatus: {1}\ndepends_on: [{2}]\n---\n"
                               "# Objetivo\nDocumenta.\n\n# Produce\n- knowledge/modules/{0}.md\n",
                               t.id, t.status, deps));
    }
    // Reads the status straight from the task file rather than from the state file, so tests can
    // check that the two agree.
    std::string status_of(const std::string& id) const {
        auto task = agents::parse_task_file(read_text(tasks() / (id + ".md")));
        // An unparsable file yields "(ilegible)", so an EXPECT_EQ fails with a readable value
        // instead of throwing.
        return task ? task->status : "(ilegible)";
    }
    // Loads state.json from the working area on each call, so every call sees what the last `zorv`
    // run saved.
    project::State state() const { return project::load_state(workspace() / "state.json"); }
    // Returns an empty list when no run folder was ever made, as after a dry run or an export.
    std::vector<fs::path> run_dirs() const {
        std::vector<fs::path> dirs;
        if (fs::exists(runs())) {
            for (const auto& e : fs::directory_iterator(runs())) dirs.push_back(e.path());
        }
        // Sorted by name so the order does not depend on the directory listing and `at(0)` picks
        // the same folder every time.
        std::sort(dirs.begin(), dirs.end());
        return dirs;
    }
    // Every file below the working area and the repository (git's own folder
    // aside), with its text.
    std::map<std::string, std::string> snapshot() const {
        std::map<std::string, std::string> files;
        // The loop visits the working area first and then the repository; a missing top folder is
        // skipped.
        for (const auto& top : {workspace(), sb.repo}) {
            if (!fs::exists(top)) continue;
            for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
                // The project lock is taken (and its holder written) by every run;
                // the area was made by hand here, so the first run adopts it
                // and records it (workspace.json).
                if (it->path().filename() == "project.lock" || it->path().filename() == "workspace.json") continue;
                // Skips git's folder and everything below it, since git may touch its own files
                // without any change to tracked files.
                if (it->path().filename() == ".git") {
                    it.disable_recursion_pending();
                    continue;
                }
                // Anything that is not a regular file is recorded as a folder.
                files[it->path().string()] = it->is_regular_file() ? read_text(it->path()) : "(carpeta)";
            }
        }
        return files;
    }
};

// A table of single-run plans. Each case resets the area, config and agent, then runs `inspect`
// once and checks stdout, run.log, the task files and the state against each other.
TEST_F(InspectEndToEnd, RunsAgainstPlans) {
    // One plan: retry and timeout settings, task files, an optional change made first, the agent
    // plan, the expected output and log, the expected statuses, and an optional extra check.
    struct Case {
        const char* label;
        std::uint32_t retries;
        std::uint64_t timeout_secs;
        std::vector<TaskSpec> tasks;
        std::function<void(InspectEndToEnd&)> before;  // changes made before the run
        std::string plan;
        std::string out;
        std::string run_log;  // after the header line and the blank line
        std::map<std::string, std::string> statuses;
        std::function<void(InspectEndToEnd&, const RunResult&)> check;
    };
    // clang-format off
    const Case cases[] = {
        {"a retry after exit 1", 1, 900, {{"T-001"}}, nullptr,
         "T-001 1 stdout primer intento\\n\nT-001 1 exit 1\nT-001 2 produce module\n",
         "run ID (agente: claude)\n  completadas: T-001\n",
         "T-001 done N ms  exit=0    intentos=2\n",
         {{"T-001", "done"}},
         [](InspectEndToEnd& t, const RunResult&) {
             // With retries = 1 there are 2 attempts, hence the "1/2" and "2/2" headers. Attempt
             // 2's "produce module" writes the note, so no failure follows it.
             EXPECT_EQ(read_text(t.run_dirs().at(0) / "T-001.log"),
                       "=== intento 1/2 ===\nprimer intento\n\n[fallo] exit code 1\n=== intento 2/2 ===\n");
             // The section index of the notes was refreshed.
             EXPECT_TRUE(fs::exists(t.sb.repo / "knowledge/modules/index.md"));
         }},
        {"a question ends the attempts", 3, 900, {{"T-001"}}, nullptr, "T-001 * question\n",
         "run ID (agente: claude)\n  ? T-001 pregunta: ¿Qué módulo reviso primero?\n"
         "    responde con: zorv task answer T-001 \"<respuesta>\"  (o hazla en vivo: zorv task run T-001 "
         "--interactive)\n",
         "T-001 question N ms  exit=0    intentos=1  — pregunta del agente: ¿Qué módulo reviso primero?\n",
         {{"T-001", "question"}},
         [](InspectEndToEnd& t, const RunResult&) {
             // A question stops the attempts after the first, even though retries = 3 allows 4
             // (hence "1/4" and "intentos=1"). The question is kept in the state for `task
             // answer`.
             EXPECT_EQ(t.state().questions, (std::map<std::string, std::string>{
                                                {"T-001", "¿Qué módulo reviso primero?"}}));
             EXPECT_EQ(read_text(t.run_dirs().at(0) / "T-001.log"),
                       "=== intento 1/4 ===\n¿Qué módulo reviso primero?\n"
                       "[validación] knowledge/modules/T-001.md: archivo esperado no encontrado\n");
         }},
        {"the agent's note", 1, 900, {{"T-001"}}, nullptr, "T-001 * stdout Error: Permission denied (policy)\\n\n",
         "run ID (agente: claude)\n  falló T-001: salida inválida: knowledge/modules/T-001.md: archivo esperado no "
         "encontrado — el agente avisó: Error: Permission denied (policy)\n",
         "T-001 failed N ms  exit=0    intentos=2  — salida inválida: knowledge/modules/T-001.md: archivo esperado "
         "no encontrado — el agente avisó: Error: Permission denied (policy)\n",
         {{"T-001", "failed"}}, nullptr},
        {"a time-out", 0, 1, {{"T-001"}}, nullptr, "T-001 * stdout empiezo\\n\nT-001 * sleep 30\n",
         "run ID (agente: claude)\n  falló T-001: timeout tras Nms\n",
         "T-001 failed N ms  exit=-    intentos=1  — timeout tras Nms\n", {{"T-001", "failed"}},
         [](InspectEndToEnd& t, const RunResult&) {
             // With timeout_secs = 1 the agent's 30 s sleep is cut off. No exit code is recorded
             // (the "exit=-" column), and at least 1000 ms is counted.
             auto runs = t.state().runs;
             ASSERT_EQ(runs.size(), 1u);
             EXPECT_FALSE(runs[0].tasks.at(0).exit_code);
             EXPECT_GE(runs[0].tasks.at(0).duration_ms, 1000u);
         }},
        {"a failed and a missing dependency", 0, 900,
         {{"T-001"}, {"T-002", {"T-001"}}, {"T-003", {"T-404"}}}, nullptr, "T-001 * exit 3\n",
         "run ID (agente: claude)\n  falló T-001: exit code 3\n  bloqueada T-002: espera a T-001\n"
         "  bloqueada T-003: espera a T-404\n  → T-404 estado `inexistente`\n",
         "T-001 failed N ms  exit=3    intentos=1  — exit code 3\nT-002 bloqueada (espera T-001)\n"
         "T-003 bloqueada (espera T-404)\n",
         {{"T-001", "failed"}, {"T-002", "pending"}, {"T-003", "pending"}},
         [](InspectEndToEnd& t, const RunResult&) {
             // T-002 waits on the failed T-001 and T-003 on a task that does not exist. Neither is
             // started, so only T-001 appears in the run's lists.
             auto runs = t.state().runs;
             ASSERT_EQ(runs.size(), 1u);
             EXPECT_TRUE(runs[0].tasks_done.empty());
             EXPECT_EQ(runs[0].tasks_failed, std::vector<std::string>{"T-001"});
             // Blocked tasks keep their status in the state too: they are not in it.
             EXPECT_EQ(t.state().tasks, (std::map<std::string, std::string>{{"T-001", "failed"}}));
         }},
        {"a change made before the task is not the agent's", 1, 900, {{"T-001"}},
         [](InspectEndToEnd& t) { write_text(t.sb.repo / "src/a.txt", "cambiado antes\n"); },
         "T-001 * write src/a.txt otra vez\\n\nT-001 * write src/b.txt nuevo\\n\nT-001 * produce module\n",
         "run ID (agente: claude)\n  completadas: T-001\n"
         "  aviso: T-001 modificó archivos fuera de su alcance: src/b.txt\n",
         "T-001 done N ms  exit=0    intentos=1\nT-001 fuera de alcance: src/b.txt\n", {{"T-001", "done"}},
         [](InspectEndToEnd&, const RunResult& r) {
             // src/a.txt was already changed before the task, so only the new src/b.txt is charged
             // to the agent. That warning also goes to stderr.
             EXPECT_NE(r.err.find("el agente modificó archivos fuera de su alcance"), std::string::npos) << r.err;
         }},
        {"nothing selected", 1, 900, {{"T-001", {}, "done"}}, nullptr, "",
         "run ID (agente: claude)\n  no hay tareas pendientes\n", "", {{"T-001", "done"}},
         [](InspectEndToEnd& t, const RunResult&) {
             // With every task already done, a run is still recorded, but with no task entries and
             // no agent call.
             auto runs = t.state().runs;
             ASSERT_EQ(runs.size(), 1u);
             EXPECT_TRUE(runs[0].tasks.empty());
             EXPECT_TRUE(runs[0].tasks_done.empty());
             EXPECT_TRUE(t.agent.calls().empty());
         }},
    };
    // clang-format on
    for (const auto& c : cases) {
        // Labels every failure inside this loop iteration with the case name.
        SCOPED_TRACE(c.label);
        // A fresh working area, repository state and agent for each plan.
        fs::remove_all(workspace());
        reset_agent_log();
        fs::remove_all(sb.repo / "knowledge");
        fs::remove(sb.repo / "src/b.txt");
        write_text(sb.repo / "src/a.txt", "uno\n");
        // Settings are saved and committed before the tasks are written. Committing leaves the
        // tree matching HEAD, so only `before` and the agent produce changes.
        config.agent.retries = c.retries;
        config.agent.timeout_secs = c.timeout_secs;
        save();
        sb.git_commit_all("plan");
        for (const auto& t : c.tasks) write_task(t);
        if (c.before) c.before(*this);
        // Plan lines read "<task> <attempt> <action>", where `*` stands for any task or any
        // attempt. Lines for the same task and attempt run in order.
        agent.set_plan(c.plan);

        auto r = sb.zorv({"inspect"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(normalized(r.out), c.out);

        auto dirs = run_dirs();
        ASSERT_EQ(dirs.size(), 1u);
        // The folder name must be 8 digits, a dash, 6 digits, a dash and 8 hex digits.
        const std::string name = dirs[0].filename().string();
        EXPECT_TRUE(std::regex_match(name, std::regex(R"(\d{8}-\d{6}-[0-9a-f]{8})"))) << name;
        // The prefix is 8 + 1 + 6 + 1 = 16 characters, so the remaining 8 hex digits are the run
        // id.
        const std::string run_id = name.substr(16);
        // The raw output is checked against the real id before `normalized` hides it in the
        // comparison below.
        EXPECT_TRUE(r.out.starts_with("run " + run_id + " (agente: claude)\n")) << r.out;
        const std::string log = read_text(dirs[0] / "run.log");
        EXPECT_TRUE(log.starts_with("run " + run_id + " · agente claude · inicio ")) << log;
        // c.run_log holds what follows the header line and its blank line.
        EXPECT_EQ(normalized(log), "run ID · agente claude · inicio T · fin T\n\n" + c.run_log);

        for (const auto& [id, status] : c.statuses) EXPECT_EQ(status_of(id), status) << id;
        auto st = state();
        ASSERT_EQ(st.runs.size(), 1u);
        EXPECT_EQ(st.runs[0].run_id, run_id);
        EXPECT_EQ(st.runs[0].agent, "claude");
        EXPECT_TRUE(std::regex_match(st.runs[0].started_at, std::regex(kTime))) << st.runs[0].started_at;
        // For each task the run touched, the state's status, the run's entry and the task file
        // must all agree.
        for (const auto& task_run : st.runs[0].tasks) {
            EXPECT_EQ(st.tasks.at(task_run.task_id), task_run.status);
            EXPECT_EQ(status_of(task_run.task_id), task_run.status);
        }
        // The extra check runs last, after the checks shared by every case.
        if (c.check) c.check(*this, r);
    }
}

// A dry run must print the plan for any adapter and change no file anywhere, leave no run and no
// state, and start no agent.
TEST_F(InspectEndToEnd, DryRunChangesNothing) {
    // An unapproved adapter that runs without confirmations: a dry run neither
    // refuses it nor warns. A dry run with the export adapter hands nothing over.
    project::AdapterConfig yolo;
    // The fake agent under a new name with a flag that skips confirmations, and never approved.
    yolo.command = agent.script().string();
    yolo.args = {"--dangerously-skip-permissions", "{prompt_file}"};
    config.agent.adapters["yolo"] = yolo;
    save();
    write_task({"T-001"});
    write_task({"T-002", {"T-001"}});
    write_task({"T-003", {"T-404"}});
    // T-004 is done and not selected. T-005 waits on T-006, which failed earlier; without --resume
    // a failed task is not retried.
    write_task({"T-004", {}, "done"});
    write_task({"T-005", {"T-006"}});
    write_task({"T-006", {}, "failed"});
    const auto before = snapshot();

    // The default agent, the unapproved adapter and the export adapter all print the same plan
    // apart from the agent name.
    for (const std::string agent_name : {"claude", "yolo", "manual"}) {
        SCOPED_TRACE(agent_name);
        auto r = sb.zorv({"inspect", "--dry-run", "--agent", agent_name});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, fmt::format("dry-run (agente: {}): se ejecutarían 2 tareas:\n  - T-001\n  - T-002\n"
                                     "  bloqueada T-003: espera a T-404\n  bloqueada T-005: espera a T-006\n"
                                     "  → T-006 falló en una corrida anterior — reintenta con `zorv inspect --resume`\n"
                                     "  → T-404 estado `inexistente`\n",
                                     agent_name));
    }
    // Resuming, the failed task comes first and frees its dependant.
    auto resumed = sb.zorv({"inspect", "--dry-run", "--resume"});
    // --resume selects the failed T-006 again, and T-005 follows it. Only T-003, with its missing
    // dependency, stays blocked: 4 tasks in all.
    EXPECT_EQ(resumed.out,
              "dry-run (agente: claude): se ejecutarían 4 tareas:\n  - T-001\n  - T-002\n  - T-006\n  - T-005\n"
              "  bloqueada T-003: espera a T-404\n  → T-404 estado `inexistente`\n");
    // Compares against the snapshot taken before the first dry run, so none of the four runs may
    // have written anything.
    EXPECT_EQ(snapshot(), before);
    EXPECT_FALSE(fs::exists(runs()));
    EXPECT_FALSE(fs::exists(workspace() / "state.json"));
    EXPECT_TRUE(agent.calls().empty());

    fs::remove_all(tasks());
    // With the tasks folder gone the plan is empty, but the command still prints its header.
    auto empty = sb.zorv({"inspect", "--dry-run"});
    EXPECT_EQ(empty.out, "dry-run (agente: claude): se ejecutarían 0 tareas:\n");
}

// The export adapter starts no agent. It marks the runnable tasks `manual` and records a finished
// run that has no task entries.
TEST_F(InspectEndToEnd, ExportModeHandsTasksOver) {
    write_task({"T-002", {"T-001"}});
    write_task({"T-001"});
    write_task({"T-003", {"T-404"}});

    // T-002 depends on T-001, and both are exported in one run, in the order T-001, T-002.
    auto r = sb.zorv({"inspect", "--agent", "manual"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(normalized(r.out),
              "run ID (agente: manual)\n  exportadas (modo manual): T-001, T-002 — complétalas con tu agente y usa "
              "`task done <id>`\n  bloqueada T-003: espera a T-404\n  → T-404 estado `inexistente`\n");
    EXPECT_EQ(status_of("T-001"), "manual");
    EXPECT_EQ(status_of("T-002"), "manual");
    // T-003 is blocked by a missing task, so it is not exported and keeps `pending`.
    EXPECT_EQ(status_of("T-003"), "pending");
    auto st = state();
    // The state holds only the exported tasks; the blocked one is left out.
    EXPECT_EQ(st.tasks, (std::map<std::string, std::string>{{"T-001", "manual"}, {"T-002", "manual"}}));
    ASSERT_EQ(st.runs.size(), 1u);
    EXPECT_EQ(st.runs[0].agent, "manual");
    EXPECT_TRUE(st.runs[0].finished_at);
    EXPECT_TRUE(st.runs[0].tasks.empty() && st.runs[0].tasks_done.empty() && st.runs[0].tasks_failed.empty());
    EXPECT_FALSE(fs::exists(runs()));
    EXPECT_TRUE(agent.calls().empty());

    // Everything left is manual or blocked: the advice.
    fs::remove(tasks() / "T-003.md");
    const std::string manual_advice =
        "  2 tareas en modo manual (exportadas para hacerlas a mano):\n"
        "    · hazlas en ese agente y ciérralas con `zorv task done <id>` (ver `zorv task show <id>`)\n";
    // With the export adapter, the advice is to switch to an agent with a command line.
    auto again = sb.zorv({"inspect", "--agent", "manual"});
    EXPECT_EQ(normalized(again.out), "run ID (agente: manual)\n" + manual_advice +
                                         "    · o cambia a un agente con CLI: `zorv agent use claude` (las reabre) y "
                                         "luego `zorv inspect`\n");
    // With the default agent the same advice ends differently: a plain run does not take manual
    // tasks, and --resume does.
    auto headless = sb.zorv({"inspect"});
    EXPECT_EQ(normalized(headless.out),
              "run ID (agente: claude)\n" + manual_advice + "    · o ejecútalas con claude: `zorv inspect --resume`\n");
    EXPECT_TRUE(agent.calls().empty());

    // Resuming with a headless agent runs them.
    agent.set_plan("* * produce module\n");
    // A plan that produces the note for every task and attempt.
    auto resumed = sb.zorv({"inspect", "--resume"});
    EXPECT_EQ(normalized(resumed.out), "run ID (agente: claude)\n  completadas: T-001, T-002\n");
    // After the resumed run, the manual task reads `done` in its file.
    EXPECT_EQ(status_of("T-002"), "done");
}

// The commands that rewrite task files one by one and then save the state,
// killed in between, leave the state behind the files; the rerun finds no
// file left to change, and still brings the state in line with the files.
TEST_F(InspectEndToEnd, TheRerunOfAKilledHandOverBringsTheStateInLine) {
    using Statuses = std::map<std::string, std::string>;
    // The command to rerun, the task files as the killed command left them, the stale state it
    // saved, and the state expected once the rerun has reconciled it.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<TaskSpec> files;
        Statuses state_before;
        Statuses state_after;
    };
    // clang-format off
    const Case cases[] = {
        {"inspect in export mode killed before its save", {"inspect", "--agent", "manual"},
         {{"T-001", {}, "manual"}, {"T-002", {}, "manual"}}, {},
         {{"T-001", "manual"}, {"T-002", "manual"}}},
        // T-002 waits for a task nobody provides: the run starts no agent.
        {"a headless run killed between its state and a file", {"inspect", "--resume"},
         {{"T-001", {}, "done"}, {"T-002", {"T-404"}, "pending"}},
         {{"T-001", "running"}, {"T-002", "running"}},
         {{"T-001", "done"}, {"T-002", "pending"}}},
        {"agent use killed before its save", {"agent", "use", "codex"},
         {{"T-001", {}, "pending"}, {"T-002", {}, "done"}},
         {{"T-001", "manual"}, {"T-002", "manual"}},
         {{"T-001", "pending"}, {"T-002", "done"}}},
    };
    // clang-format on
    agent.set_plan("* * exit 1\n");
    // Files are rewritten and a stale state is saved before each rerun, as if the command had been
    // killed between the two.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(tasks());
        for (const auto& t : c.files) write_task(t);
        project::State before;
        before.tasks = c.state_before;
        project::save_state(before, workspace() / "state.json");

        auto r = sb.zorv(c.args);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        // The files stay as they were, and the state is brought in line with them.
        EXPECT_EQ(state().tasks, c.state_after);
        for (const auto& t : c.files) EXPECT_EQ(status_of(t.id), t.status) << t.id;
    }
    // The plan fails every attempt, so any agent start would have shown up as a call; no case may
    // start one.
    EXPECT_TRUE(agent.calls().empty());
}

// An adapter runs only if an approval matches its current definition. The cases cover a definition
// changed after approval, a definition that cannot receive the task, the export mode and a missing
// name.
TEST_F(InspectEndToEnd, OnlyApprovedAdaptersStart) {
    project::AdapterConfig mine;
    mine.command = agent.script().string();
    mine.args = {"{prompt_file}"};
    // The built-in definition copied under another name, with `trusted` set to false.
    project::AdapterConfig predefined = project::builtin_adapters().at("claude");
    predefined.trusted = false;
    project::AdapterConfig exported;
    exported.mode = project::AdapterMode::Export;
    exported.command = agent.script().string();
    exported.args = {"{prompt_file}"};
    // `mute` has no args, so neither {prompt_file} nor stdin hands it the task.
    project::AdapterConfig mute = mine;
    mute.args = {};
    project::AdapterConfig yolo = mine;
    yolo.args = {"--yolo", "{prompt_file}"};

    // The error text is taken from the library's own message, so the expected stderr follows any
    // change to its wording.
    const std::string refused_mine = "Error: " + agents::untrusted_adapter_message("mine") + "\n";
    struct Case {
        const char* label;
        project::AdapterConfig adapter;
        std::optional<project::AdapterConfig> approved;  // the definition approved beforehand
        std::string agent;
        int exit_code;
        std::string err;  // the whole of stderr, or its start when `err_prefix`
        bool err_prefix;
        bool ran;
        std::string status;  // of T-001 afterwards
    };
    // `err_prefix` is false in every case, so stderr is always compared in full.
    const Case cases[] = {
        {"unapproved", mine, std::nullopt, "mine", 1, refused_mine, false, false, "pending"},
        {"approved", mine, mine, "mine", 0, "", false, true, "done"},
        {"approved, then its args changed",
         [&] {
             // Adding one argument after approval is refused, so the approval covers the whole
             // definition, not only its name.
             auto changed = mine;
             changed.args.push_back("--más");
             return changed;
         }(),
         mine, "mine", 1, refused_mine, false, false, "pending"},
        {"a predefined definition under another name", predefined, std::nullopt, "mine", 0, "", false, true, "done"},
        {"export mode with a command", exported, std::nullopt, "mine", 0, "", false, false, "manual"},
        {"approved without a way to receive the task", mute, mute, "mine", 1,
         "Error: configuración del agente inválida:\n  - [agent.adapters.mine] no recibe la tarea: usa stdin = true o "
         "{prompt_file} en args\n(revisa velmora-doc.toml o ejecuta `zorv doctor`)\n",
         false, false, "pending"},
        {"approved, without confirmations", yolo, yolo, "mine", 0,
         "aviso: 'mine' corre sin confirmaciones (--yolo): puede ejecutar comandos de shell. Úsalo solo con "
         "repositorios de confianza; texto malicioso en el código podría darle órdenes\n",
         false, true, "done"},
        {"undefined", mine, std::nullopt, "nadie", 1, "Error: adaptador 'nadie' no definido en velmora-doc.toml\n",
         false, false, "pending"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(workspace());
        reset_agent_log();
        // Removing the approvals file keeps one case's approval from carrying into the next.
        fs::remove(sb.config / "trusted-adapters.toml");
        config.agent.adapters["mine"] = c.adapter;
        save();
        // Approval is recorded before the run, with the definition stored in `approved`.
        if (c.approved) approve_adapter(sb.config, sb.repo, "mine", *c.approved);
        write_task({"T-001"});
        agent.set_plan("* * produce module\n");

        auto r = sb.zorv({"inspect", "--agent", c.agent});
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_EQ(r.err, c.err);
        // Whether the adapter started at all is judged by whether the fake agent logged any call.
        EXPECT_EQ(!agent.calls().empty(), c.ran);
        EXPECT_EQ(status_of("T-001"), c.status);
        // A refusal comes before anything is written: no output, no state and no run folder.
        if (c.exit_code != 0) {
            // Refused before anything was written.
            EXPECT_EQ(r.out, "");
            EXPECT_FALSE(fs::exists(workspace() / "state.json"));
            EXPECT_FALSE(fs::exists(runs()));
        }
    }
}

// SIGTERM while T-002's agent works. T-001 keeps `done`, T-002 stays `running` and T-003 never
// starts. No run is recorded, and --resume picks the rest up.
TEST_F(InspectEndToEnd, StopSignalKeepsFinishedStatuses) {
#ifdef _WIN32
    GTEST_SKIP() << "about POSIX: signals sent to zorv";
#else
    write_task({"T-001"});
    write_task({"T-002"});
    write_task({"T-003"});
    // T-001 finishes at once. T-002 starts a 60 s grandchild and then sleeps, so the kill lands
    // while it is still running.
    agent.set_plan("T-001 * produce module\nT-002 * grandchild 60\nT-002 * sleep 60\n");

    BackgroundZorv z(sb, {"inspect"});
    // Sends the signal only after T-002's agent has started its grandchild, so the kill happens
    // mid-task.
    auto calls = calls_once_grandchild_runs(2);
    ASSERT_EQ(calls.size(), 2u);
    ASSERT_FALSE(calls.back().grandchildren.empty());
    ::kill(z.pid(), SIGTERM);
    // Waits up to 10 for zorv to end after the signal.
    int status = z.wait(10);
    // zorv must end by the signal itself, not by an exit code.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status << z.err();

    EXPECT_EQ(status_of("T-001"), "done");
    EXPECT_EQ(status_of("T-002"), "running");
    EXPECT_EQ(status_of("T-003"), "pending");
    auto st = state();
    EXPECT_EQ(st.tasks, (std::map<std::string, std::string>{{"T-001", "done"}, {"T-002", "running"}}));
    // The interrupted run is not added to the run history, though the finished task's status was
    // saved.
    EXPECT_TRUE(st.runs.empty());
    EXPECT_EQ(agent.calls().size(), 2u);  // T-003 never started

    // Resuming picks the interrupted task up again.
    agent.set_plan("* * produce module\n");
    // A resumed run selects the `running` T-002 together with the still-pending T-003.
    auto r = sb.zorv({"inspect", "--resume"});
    EXPECT_EQ(normalized(r.out), "run ID (agente: claude)\n  completadas: T-002, T-003\n");
#endif
}

// SIGKILL on zorv still ends the agent's whole process group. A resumed run then waits for the
// agent lock before starting a new agent.
TEST_F(InspectEndToEnd, KilledRunTakesItsAgentAlongAndResumes) {
#ifdef _WIN32
    GTEST_SKIP() << "about POSIX: signals sent to zorv";
#else
    write_task({"T-001"});
    write_task({"T-002"});
    // Only attempt 1 of T-001 hangs. Later attempts, and T-002, produce their notes, so the
    // resumed run completes both.
    agent.set_plan("T-001 1 grandchild 60\nT-001 1 sleep 60\n* * produce module\n");

    BackgroundZorv z(sb, {"inspect"});
    auto calls = calls_once_grandchild_runs(1);
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_FALSE(calls.back().grandchildren.empty());
    const pid_t group = calls.back().pid;  // the agent leads its own group
    ::kill(z.pid(), SIGKILL);
    z.wait(10);
    // Nothing of the agent's group outlives zorv, not even a SIGKILLed one.
    EXPECT_EQ(agent.processes_left(), std::vector<std::string>{});
    // `kill(-group, 0)` succeeds while any member of the group exists. The loop waits up to 5 s
    // for all of them to go.
    const auto until = Clock::now() + 5s;
    while (::kill(-group, 0) == 0 && Clock::now() < until) std::this_thread::sleep_for(20ms);
    EXPECT_NE(::kill(-group, 0), 0);
    EXPECT_EQ(status_of("T-001"), "running");

    // A resumed run waits while an agent of the earlier run still holds its lock.
    auto held = platform::FileLock::try_lock(workspace() / "agent.lock");
    ASSERT_TRUE(held);
    // Releases the lock after 500 ms, while the resumed run is waiting for it.
    std::thread release([&] {
        std::this_thread::sleep_for(500ms);
        held->release();
    });
    auto begin = Clock::now();
    auto r = sb.zorv({"inspect", "--resume"});
    release.join();
    // The run lasted at least the 500 ms the lock was held, so it waited instead of starting
    // alongside.
    EXPECT_GE(Clock::now() - begin, 500ms);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(normalized(r.out), "run ID (agente: claude)\n  completadas: T-001, T-002\n");
#endif
}

// A run stopped while its agent worked leaves the task `running`, and its
// project lock naming a process that is gone. A plain run does not take the
// task up again, but says so and how; resuming does.
TEST_F(InspectEndToEnd, ATaskLeftRunningIsShownAsWorkLeft) {
    // A task marked `running` with a project lock naming a process that has ended, as a stopped
    // run leaves them.
    write_task({"T-001", {}, "running"});
    write_text(workspace() / "project.lock", fmt::format("pid {} · zorv inspect", finished_process_id()));

    auto r = sb.zorv({"inspect"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(normalized(r.out),
              "run ID (agente: claude)\n  interrumpida T-001: retómala con `zorv inspect --resume`\n");
    // A plain run neither starts an agent nor changes the `running` status.
    EXPECT_TRUE(agent.calls().empty());
    EXPECT_EQ(status_of("T-001"), "running");

    // A task waiting for it: explained once, as the dependency that holds it back.
    write_task({"T-002", {"T-001"}});
    // The blocked dependant's reason is given once, as a line about T-001, with no separate
    // "interrumpida" line.
    r = sb.zorv({"inspect"});
    EXPECT_EQ(normalized(r.out),
              "run ID (agente: claude)\n  bloqueada T-002: espera a T-001\n"
              "  → T-001 quedó interrumpida — reintenta con `zorv inspect --resume`\n");

    agent.set_plan("* * produce module\n");
    // --resume runs the interrupted T-001 and then its dependant.
    r = sb.zorv({"inspect", "--resume"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(normalized(r.out), "run ID (agente: claude)\n  completadas: T-001, T-002\n");
    // With both done, a plain run finds nothing left.
    r = sb.zorv({"inspect"});
    EXPECT_EQ(normalized(r.out), "run ID (agente: claude)\n  no hay tareas pendientes\n");
}

// Every zorv-named process in the tree is killed at once. The agent's group must still go, and no
// process it started may be left.
TEST_F(InspectEndToEnd, KillingEverythingNamedLikeZorvStillTakesTheAgentAlong) {
#ifdef _WIN32
    GTEST_SKIP() << "about POSIX: signals sent to zorv";
#else
    write_task({"T-001"});
    agent.set_plan("T-001 1 grandchild 60\nT-001 1 sleep 60\n");

    BackgroundZorv z(sb, {"inspect"});
    auto calls = calls_once_grandchild_runs(1);
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_FALSE(calls.back().grandchildren.empty());
    const pid_t group = calls.back().pid;
    // As `pkill -9 zorv` (or `pkill -9 -f zorv`) would, among our own
    // processes: all of them stopped first, so that none sees another go.
    std::vector<pid_t> namesakes;
    // zorv and everything below it. The name filter then keeps zorv's own processes and leaves the
    // agent's out.
    std::set<int> tree = descendants(z.pid());
    tree.insert(z.pid());
    for (pid_t p : tree) {
        if (named_like(p, "zorv") || named_like(p, "velmora")) namesakes.push_back(p);
    }
    // At least zorv itself must match, or the test would kill nothing.
    ASSERT_FALSE(namesakes.empty());
    // Stopped processes cannot react to the SIGKILLs that follow.
    for (pid_t p : namesakes) ::kill(p, SIGSTOP);
    for (pid_t p : namesakes) ::kill(p, SIGKILL);
    z.wait(10);
    const auto until = Clock::now() + 5s;
    while (::kill(-group, 0) == 0 && Clock::now() < until) std::this_thread::sleep_for(20ms);
    // The agent's group must end within 5 s of zorv dying.
    EXPECT_NE(::kill(-group, 0), 0) << "the agent's group outlived zorv";
    EXPECT_EQ(agent.processes_left(), std::vector<std::string>{});
    ::kill(-group, SIGKILL);
#endif
}

// The agent lock names a process group that is still alive but is held by nobody. A new run must
// wait for that group to end before starting its agent.
TEST_F(InspectEndToEnd, AnAgentGroupThatOutlivedItsRunIsWaitedFor) {
#ifdef _WIN32
    GTEST_SKIP() << "about POSIX: process groups";
#else
    write_task({"T-001"});
    agent.set_plan("* * produce module\n");
    // What a run whose every process holding the agent lock was killed
    // leaves: the lock free, naming a group that is still alive.
    const pid_t left = ::fork();
    if (left == 0) {
        ::setpgid(0, 0);
        ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(left, 0);
    ::setpgid(left, left);
    fs::create_directories(workspace());
    // The lock file records the group leader's id, but no lock is held on it.
    write_text(workspace() / "agent.lock", std::to_string(left) + "\n");
    fs::file_time_type gone_at;
    // The group is killed after 700 ms and its end time recorded. Reading `gone_at` after `join`
    // sees the thread's write.
    std::thread end_it([&] {
        std::this_thread::sleep_for(700ms);
        ::kill(-left, SIGKILL);
        ::waitpid(left, nullptr, 0);
        gone_at = fs::file_time_type::clock::now();
    });
    auto r = sb.zorv({"inspect"});
    end_it.join();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(status_of("T-001"), "done");
    // The agent was started only once the earlier group was gone.
    const auto calls = agent.calls();
    ASSERT_EQ(calls.size(), 1u);
    // Every call file of the fake agent must be newer than the end of the earlier group, so the
    // agent started only after it.
    for (const auto& call : fs::directory_iterator(sb.root() / "agent" / "fake-agent.log")) {
        EXPECT_GT(fs::last_write_time(call.path()), gone_at) << "an agent started beside the earlier one";
    }
#endif
}

// A FIFO as the ignore file makes git block until its deadline. The warning about it must appear
// once, not once per git query.
TEST_F(InspectEndToEnd, AGitQueryPastItsDeadlineIsWaitedForOnce) {
    // git blocks on a named pipe it reads as an ignore file: the changes
    // before the task are asked once, then never waited for again.
    if (!make_fifo(sb.repo / ".gitignore")) GTEST_SKIP() << kNoFifos;
    write_task({"T-001"});
    write_task({"T-002"});
    agent.set_plan("* * produce module\n");
    // A 300 ms deadline for git queries, which the expected warning text repeats.
    sb.env["ZORV_GIT_TIMEOUT_MS"] = "300";
    // Only T-001 is selected, though T-002 is pending too.
    auto r = sb.zorv({"inspect", "--task", "T-001"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(status_of("T-001"), "done");
    std::size_t warnings = 0;
    for (const auto& line : lines_of(r.err)) {
        // Counts stderr lines that report a query exceeding 300 ms in this repository.
        if (line.find(" no terminó en 300 ms en " + sb.repo.string()) != std::string::npos) ++warnings;
    }
    EXPECT_EQ(warnings, 1u) << r.err;
}

// Tasks blocked by an earlier failure: six or more are summed up in one line, five are listed one
// by one. Either way the failed task's log is named.
TEST_F(InspectEndToEnd, BlockedTasksAreExplained) {
    // A first run leaves T-001 failed with its log.
    config.agent.retries = 0;
    save();
    write_task({"T-001"});
    agent.set_plan("T-001 * exit 4\n");
    ASSERT_EQ(sb.zorv({"inspect"}).exit_code, 0);
    // The run folder of the failure, whose T-001.log the later explanations point to.
    const auto first_runs = run_dirs();
    ASSERT_EQ(first_runs.size(), 1u);

    // Six dependants, T-002 to T-007, all waiting on the failed T-001.
    for (int i = 2; i <= 7; ++i) write_task({fmt::format("T-00{}", i), {"T-001"}});
    auto r = sb.zorv({"inspect"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(normalized(r.out),
              fmt::format("run ID (agente: claude)\n  6 tareas bloqueadas por dependencias sin completar\n"
                          "  → T-001 falló en una corrida anterior (log: {}) — reintenta con `zorv inspect --resume`\n",
                          (first_runs[0] / "T-001.log").string()));

    // Five blocked tasks are listed one by one.
    fs::remove(tasks() / "T-007.md");
    // --task takes comma lists and can be repeated; the five ids select T-002 to T-006.
    auto five = sb.zorv({"inspect", "--task", "T-002,T-003", "--task", "T-004", "--task", "T-005,T-006"});
    EXPECT_EQ(normalized(five.out),
              fmt::format("run ID (agente: claude)\n  bloqueada T-002: espera a T-001\n"
                          "  bloqueada T-003: espera a T-001\n  bloqueada T-004: espera a T-001\n"
                          "  bloqueada T-005: espera a T-001\n  bloqueada T-006: espera a T-001\n"
                          "  → T-001 falló en una corrida anterior (log: {}) — reintenta con `zorv inspect --resume`\n",
                          (first_runs[0] / "T-001.log").string()));
}

}  // namespace
}  // namespace zorv::testing
