// `zorv task`: list, show, export, answer, run (headless and interactive) and
// done, in fixture projects whose task files and state the tests write.
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <regex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/path_text.hpp"
#include "project/config.hpp"
#include "project/state.hpp"
#include "project/workspace.hpp"
#include "tests/e2e/registry_fixture.hpp"
#include "tests/support/agent_fixture.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/fake_agent.hpp"
#include "tests/support/pty.hpp"
#include "tests/support/special_files.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the zorv task subcommands as child processes in a fixture project and checks their output,
// their exit code and what they leave in task files, state.json, run logs and the repository.
// TaskEndToEnd's SetUp creates the project and a source file and attaches the fake agent. Tests
// then write task files with task_text, notes with note_text and state with save_state before
// calling sb.zorv. The fake agent follows a plan set with agent.set_plan before the run, and
// agent.calls() afterwards lists every start. today_local gives the local date used to stamp
// answer entries.
std::string today_local() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    // 16 bytes hold the ten characters of year-month-day and the terminator.
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

// A task file as the plan writes it, reduced to what these tests need.
std::string task_text(const std::string& id, const std::string& status, const std::vector<std::string>& produce = {},
                      const std::vector<std::string>& depends_on = {}) {
    std::string deps;
    // Quotes each id and joins them with ", ". {"T-001", "T-002"} gives "T-001", "T-002" inside
    // the brackets, and no ids gives [].
    for (const auto& d : depends_on) deps += (deps.empty() ? "\"" : ", \"") + d + "\"";
    // Every task is a module task on core that reads src/. The produce lines follow the "#
    // Produce" heading, and a rules section closes the file, so sections appended later come after
    // it.
    std::string text = fmt::format(
        "---\ntask_id: {}\ntype: module\nmodule: core\nstatus: {}\ndepends_on: [{}]\n---\n# Objetivo\nDocumentar "
        "core.\n\n# Lee\n- src/\n\n# Produce\n",
        id, status, deps);
    for (const auto& p : produce) text += "- " + p + "\n";
    text += "\n# Reglas\n- Sin reglas en la prueba.\n";
    return text;
}

// A note that passes the output check.
std::string note_text(const std::string& id, const std::string& source) {
    // Id, type, title, draft status, medium confidence and one source: DoneValidatesTheOutputs
    // shows a note of this shape being accepted.
    return fmt::format(
        "---\nid: {}\ntype: module\ntitle: \"{}\"\nstatus: draft\nconfidence: medium\nsources:\n  - {}\n---\n\n# "
        "{}\n\nTexto.\n",
        id, id, source, id);
}

// Moves the modification time back one hour, so the file counts as written before a session that
// starts now. done still accepts such a file; an interactive run rejects it.
void make_old(const fs::path& path) { fs::last_write_time(path, fs::file_time_type::clock::now() - 1h); }

// Built on AgentProjectTest, which provides sb, config, save, workspace and agent. The helpers
// below read and write that workspace's task folder and state file.
class TaskEndToEnd : public AgentProjectTest {
protected:
    void SetUp() override {
        // The name is also what --project selects in the export test.
        make_project("7a5c0000-0000-4000-8000-000000000000", "Tareas");
        // The source that the notes cite and whose hash done records.
        write_text(sb.repo / "src/core.c", "int main(void) { return 0; }\n");
        attach_agent();
    }
    fs::path tasks() const { return workspace() / "tasks"; }
    // The id's own file. Files with other names can still hold a task, as the duplicate-id tests
    // show.
    fs::path task_file(const std::string& id) const { return tasks() / (id + ".md"); }
    void write_task(const std::string& id, const std::string& status, const std::vector<std::string>& produce = {},
                    const std::vector<std::string>& depends_on = {}) const {
        write_text(task_file(id), task_text(id, status, produce, depends_on));
    }
    // Defines (and saves) an adapter that starts the fake agent with the
    // interactive arguments "--chat", so it reads the task from its input.
    project::AdapterConfig add_chat_adapter(const std::string& name, project::AdapterMode mode) {
        // The mode makes the adapter an export or a headless one. Both kinds are refused until
        // approved when they name a command of their own, as the approval test shows.
        project::AdapterConfig chat;
        chat.mode = mode;
        chat.command = agent.script().string();
        chat.interactive_args = {"--chat"};
        config.agent.adapters[name] = chat;
        // Saved at once, so the next sb.zorv sees the new adapter.
        save();
        return chat;
    }
    fs::path state_file() const { return workspace() / "state.json"; }
    // Loaded fresh on each call, so it reflects the last run.
    project::State state() const { return project::load_state(state_file()); }
    void save_state(const project::State& s) const {
        // A fresh project may have no workspace yet, so the folder is created first.
        fs::create_directories(workspace());
        project::save_state(s, state_file());
    }
    // Returns the first "status: " line after the first line, without its newline. The file must
    // have one, as every task_text file does.
    std::string status_line(const std::string& id) const {
        const std::string text = read_text(task_file(id));
        auto at = text.find("\nstatus: ");
        return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
    }
};

// ---------------------------------------------------------------------------
// list

TEST_F(TaskEndToEnd, ListWithoutTasks) {
    auto r = sb.zorv({"task", "list"});
    // An empty task folder prints a hint to plan first and still exits 0.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "no hay tareas; ejecuta `zorv plan` primero\n");

    // Files that are not task files do not count either.
    write_text(tasks() / "T-001.txt", task_text("T-001", "pending"));
    // ".md" has an empty stem and "T-003.MD" an upper-case extension. Neither is read, and neither
    // are the .txt file or the file with no front matter.
    write_text(tasks() / ".md", task_text("T-002", "pending"));
    write_text(tasks() / "T-003.MD", task_text("T-003", "pending"));
    write_text(tasks() / "notas.md", "sin front matter\n");
    r = sb.zorv({"task", "list"});
    EXPECT_EQ(r.out, "no hay tareas; ejecuta `zorv plan` primero\n");
}

TEST_F(TaskEndToEnd, ListColumnsOrderAndStatusFilter) {
    write_task("T-002", "question");
    write_task("T-001", "done");
    write_task("ASK-identificador-largo", "pending");
    // Two files with the same id: by status, then by path.
    write_text(tasks() / "copia-b.md", task_text("T-001", "done"));
    // Rows are sorted by id, then status, then path. The two done copies come as T-001.md before
    // copia-b.md, since "T" sorts before "c", and copia-a is last because failed sorts after done.
    write_text(tasks() / "copia-a.md", task_text("T-001", "failed"));
    write_text(tasks() / "T-009.txt", task_text("T-009", "pending"));
    write_text(tasks() / ".md", task_text("T-008", "pending"));

    // Ends with the separator, because the listing shows each file by its whole path.
    const std::string dir = platform::utf8_of(tasks() / "");
    auto r = sb.zorv({"task", "list"});
    // The id column is nine characters wide and the status column eleven. An id longer than its
    // column is followed by a single space.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // clang-format off
    EXPECT_EQ(r.out, "tarea    estado     archivo\n"
                     "ASK-identificador-largo pending    " + dir + "ASK-identificador-largo.md\n"
                     "T-001    done       " + dir + "T-001.md\n"
                     "T-001    done       " + dir + "copia-b.md\n"
                     "T-001    failed     " + dir + "copia-a.md\n"
                     "T-002    question   " + dir + "T-002.md\n");
    // clang-format on

    auto done = sb.zorv({"task", "list", "--status", "done"});
    // clang-format off
    EXPECT_EQ(done.out, "tarea    estado     archivo\n"
                        "T-001    done       " + dir + "T-001.md\n"
                        "T-001    done       " + dir + "copia-b.md\n");
    // clang-format on
    auto nothing = sb.zorv({"task", "list", "--status", "Done"});
    // The status filter is exact: "Done" matches none of the done tasks and leaves only the
    // header.
    EXPECT_EQ(nothing.out, "tarea    estado     archivo\n");
}

TEST_F(TaskEndToEnd, ListAsJson) {
    auto none = sb.zorv({"task", "list", "--format", "json"});
    ASSERT_EQ(none.exit_code, 0) << none.err;
    // No tasks gives an empty array, not the text hint.
    EXPECT_EQ(none.out, "[]\n");

    // In the JSON, produce drops the optional marker from the second output.
    write_task("T-001", "question", {"knowledge/modules/core.md", "docs/extra.md (opcional)"});
    write_task("T-002", "failed", {}, {"T-001"});
    // A task with only an id: kind is empty, module is null and status is pending.
    write_text(task_file("T-003"), "---\ntask_id: T-003\n---\n");
    // The status record reads every entry of the folder that parses.
    write_text(tasks() / "notas.txt", "no es una tarea\n");

    project::State s;
    // T-404's question has no task file, so it is not shown. T-002's question contains quotes that
    // must come out escaped.
    s.questions = {{"T-002", "¿Qué \"formato\"?"}, {"T-404", "huérfana"}};
    project::RunRecord first;
    first.run_id = "aaaaaaaa";
    first.started_at = "2026-01-01T00:00:00+00:00";
    first.finished_at = "2026-01-01T00:05:00+00:00";
    first.agent = "claude";
    first.tasks = {
        {"T-001", "done", 1500, 0, 1, std::nullopt},
        // 2^64 + 5: durations are exact beyond 64 bits.
        {"T-002", "failed", (static_cast<project::u128>(1) << 64) + 5, std::nullopt, 2, "timeout tras 900000ms"}};
    project::RunRecord second;
    second.run_id = "bbbbbbbb";
    second.started_at = "2026-01-02T00:00:00+00:00";
    second.agent = "codex";
    // The later run holds T-001 with exit code -1 and no finish time. last_run takes this result
    // over the first run's.
    second.tasks = {{"T-001", "question", 700, -1, 1, "pregunta del agente: ¿Qué?"}};
    s.runs = {first, second};
    save_state(s);
    const fs::path runs = workspace() / "runs";
    write_text(runs / "20260101-000000-aaaaaaaa/T-001.log", "uno\n");
    write_text(runs / "20260101-000000-aaaaaaaa/T-002.log", "uno\n");
    write_text(runs / "20260102-000000-bbbbbbbb/T-001.log", "dos\n");
    fs::create_directories(runs / "20260103-000000-cccccccc/T-002.log");  // a folder, not a log

    auto r = sb.zorv({"task", "list", "--format", "json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The JSON names files by their whole paths, with the system's separators.
    const auto json_text = [](const fs::path& path) {
        // Dumping the path and dropping the outer quotes gives it as it appears inside a JSON
        // string, with backslashes doubled on Windows.
        const std::string quoted = nlohmann::json(platform::utf8_of(path)).dump();
        return quoted.substr(1, quoted.size() - 2);
    };
    // Each prefix ends with a separator so a file name can be appended. l and l2 are the two run
    // folders whose logs the tasks point at.
    const std::string t = json_text(tasks() / "");
    const std::string l = json_text(runs / "20260102-000000-bbbbbbbb" / "");
    const std::string l2 = json_text(runs / "20260101-000000-aaaaaaaa" / "");
    // T-001's log and last run come from the second run, the latest one that holds it, even though
    // that run never finished.
    const std::string task1 = R"(  {
    "id": "T-001",
    "kind": "module",
    "module": "core",
    "status": "question",
    "depends_on": [],
    "produce": [
      "knowledge/modules/core.md",
      "docs/extra.md"
    ],
    "question": null,
    "file": ")" + t + R"(T-001.md",
    "log": ")" + l + R"(T-001.log",
    "last_run": {
      "agent": "codex",
      "status": "question",
      "duration_ms": 700,
      "attempts": 1,
      "exit_code": -1,
      "reason": "pregunta del agente: ¿Qué?",
      "finished_at": null
    }
  })";
    // T-002 appears only in the first run. 2^64+5 is written as 18446744073709551621, not cut to
    // 64 bits, and the missing exit code is null. The folder named T-002.log under the third run
    // is not taken as its log.
    const std::string task2 = R"(  {
    "id": "T-002",
    "kind": "module",
    "module": "core",
    "status": "failed",
    "depends_on": [
      "T-001"
    ],
    "produce": [],
    "question": "¿Qué \"formato\"?",
    "file": ")" + t + R"(T-002.md",
    "log": ")" + l2 + R"(T-002.log",
    "last_run": {
      "agent": "claude",
      "status": "failed",
      "duration_ms": 18446744073709551621,
      "attempts": 2,
      "exit_code": null,
      "reason": "timeout tras 900000ms",
      "finished_at": "2026-01-01T00:05:00+00:00"
    }
  })";
    const std::string task3 = R"(  {
    "id": "T-003",
    "kind": "",
    "module": null,
    "status": "pending",
    "depends_on": [],
    "produce": [],
    "question": null,
    "file": ")" + t + R"(T-003.md",
    "log": null,
    "last_run": null
  })";
    // Items come in task-id order, indented two spaces per level.
    EXPECT_EQ(r.out, "[\n" + task1 + ",\n" + task2 + ",\n" + task3 + "\n]\n");

    // Filtering keeps each item's text exactly as it was.
    auto failed = sb.zorv({"task", "list", "--format", "json", "--status", "failed"});
    EXPECT_EQ(failed.out, "[\n" + task2 + "\n]\n");
    EXPECT_EQ(sb.zorv({"task", "list", "--format", "json", "--status", "manual"}).out, "[]\n");

    // A task file whose path is not UTF-8 cannot be written as JSON.
    if (!paths_keep_any_bytes()) skip_test(kUtf16Paths);
    // The rest needs file names that hold raw bytes. One such path fails the whole listing with
    // exit code 1 and nothing on stdout.
    write_text(tasks() / "T-\xff.md", task_text("T-009", "pending"));
    auto bad = sb.zorv({"task", "list", "--format", "json"});
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_EQ(bad.err, "Error: path contains invalid UTF-8 characters\n");
    EXPECT_EQ(bad.out, "");
}

// ---------------------------------------------------------------------------
// Bad ids

TEST_F(TaskEndToEnd, BadIdsAreRefusedBeforeAnythingIsTouched) {
    // The state the refused commands must leave alone: a task with a question and an existing
    // output, a task-shaped file beside the tasks folder that "../x" would reach, and saved state.
    write_task("T-001", "question", {"docs/salida.md"});
    write_text(workspace() / "x.md", task_text("x", "pending"));
    write_text(sb.repo / "docs/salida.md", "hecho\n");
    project::State before;
    before.tasks["T-001"] = "question";
    before.questions["T-001"] = "¿Cuál?";
    save_state(before);
    const std::string task_before = read_text(task_file("T-001"));
    const std::string outside_before = read_text(workspace() / "x.md");
    const std::string state_before = read_text(state_file());

    // Refused ids: 129 characters (128 is the longest allowed, checked at the end), a leading
    // dash, a non-ASCII letter, a step out of the folder, the empty id and an id with a space.
    const std::string ids[] = {std::string(129, 'A'), "-T-001", "T-ñ", "../x", "", "T 001"};
    // "--" ends option parsing, so "-T-001" reaches the command as an id instead of an option.
    const std::vector<std::string> commands[] = {
        {"task", "show", "--"}, {"task", "answer", "--"}, {"task", "run", "--"}, {"task", "done", "--"}};
    for (const auto& id : ids) {
        for (auto argv : commands) {
            const bool answer = argv[1] == "answer";
            argv.push_back(id);
            // answer also gets its text argument, so the refusal comes from the id and not from a
            // missing argument.
            if (answer) argv.push_back("respuesta");
            auto r = sb.zorv(argv);
            EXPECT_EQ(r.exit_code, 1) << argv[1] << " " << id;
            EXPECT_EQ(r.err, fmt::format("Error: id de tarea inválido: '{}'\n", id)) << argv[1];
            EXPECT_EQ(r.out, "") << argv[1] << " " << id;
        }
        // The interactive run refuses the same ids.
        auto interactive = sb.zorv({"task", "run", "-i", "--", id});
        EXPECT_EQ(interactive.err, fmt::format("Error: id de tarea inválido: '{}'\n", id));
    }
    // Nothing has changed: the task file, the outside file and the state match their earlier text,
    // no run folder exists and the agent never started.
    EXPECT_EQ(read_text(task_file("T-001")), task_before);
    EXPECT_EQ(read_text(workspace() / "x.md"), outside_before);
    EXPECT_EQ(read_text(state_file()), state_before);
    EXPECT_FALSE(fs::exists(workspace() / "runs"));
    EXPECT_TRUE(agent.calls().empty());
    // The longest valid id is only missing.
    auto longest = sb.zorv({"task", "show", std::string(128, 'A')});
    // At 128 characters the id passes the check and fails only because no such file exists, with
    // the file error added as its cause.
    EXPECT_EQ(longest.err, fmt::format("Error: la tarea {} no existe\n\nCaused by:\n    {}\n", std::string(128, 'A'),
                                       file_not_found_text()));
}

// ---------------------------------------------------------------------------
// show

TEST_F(TaskEndToEnd, ShowPrintsTheWholeFile) {
    write_task("T-001", "pending", {"docs/a.md"});
    auto r = sb.zorv({"task", "show", "T-001"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // show prints the file exactly as it is, followed by one newline.
    EXPECT_EQ(r.out, task_text("T-001", "pending", {"docs/a.md"}) + "\n");

    auto missing = sb.zorv({"task", "show", "T-404"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.err, "Error: la tarea T-404 no existe\n\nCaused by:\n    " + file_not_found_text() + "\n");
}

TEST_F(TaskEndToEnd, ListPadsByCharacters) {
    // Wide characters count one each, like in every other table.
    write_task("T-001", "完成");
    write_task("T-002", "señal");
    auto r = sb.zorv({"task", "list"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string dir = platform::utf8_of(tasks() / "");
    // clang-format off
    EXPECT_EQ(r.out, "tarea    estado     archivo\n"
                     "T-001    完成         " + dir + "T-001.md\n"
                     "T-002    señal      " + dir + "T-002.md\n");
    // clang-format on
}

// ---------------------------------------------------------------------------
// export

TEST_F(TaskEndToEnd, ExportCopiesTheOpenTasks) {
    // Open tasks are pending, failed and manual: three of these six. Done, question and running
    // tasks are not exported.
    write_task("T-001", "done");
    write_task("T-002", "pending");
    write_task("T-003", "failed");
    write_task("T-004", "manual");
    write_task("T-005", "question");
    write_task("T-006", "running");
    // A header whose id is not a task id would name a file outside the folder.
    write_text(tasks() / "raro.md", task_text("../fuera", "pending"));

    // Without --out nothing is copied: the copies would be the files themselves.
    auto r = sb.zorv({"task", "export"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The message still gives the count and the tasks folder, and T-002 is left byte for byte.
    EXPECT_EQ(r.out, "3 tareas exportadas a " + tasks().string() +
                         " — ejecútalas con tu agente y marca con `zorv task done <id>`\n");
    EXPECT_EQ(read_text(task_file("T-002")), task_text("T-002", "pending"));
    EXPECT_FALSE(fs::exists(workspace() / "fuera.md"));

    // With --out, relative to the current folder; older copies are replaced.
    write_text(sb.repo / "salida/T-002.md", "copia vieja\n");
    // T-001 is done, so its old file in salida is not replaced.
    write_text(sb.repo / "salida/T-001.md", "no se toca\n");
    r = sb.zorv({"task", "export", "--out", "salida"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "3 tareas exportadas a salida — ejecútalas con tu agente y marca con `zorv task done <id>`\n");
    // Each exported copy equals its source task file.
    for (const char* id : {"T-002", "T-003", "T-004"}) {
        EXPECT_EQ(read_text(sb.repo / "salida" / (std::string(id) + ".md")), read_text(task_file(id))) << id;
    }
    EXPECT_EQ(read_text(sb.repo / "salida/T-001.md"), "no se toca\n");
    EXPECT_FALSE(fs::exists(sb.repo / "salida/T-005.md"));
    EXPECT_FALSE(fs::exists(sb.repo / "salida/T-006.md"));
    EXPECT_FALSE(fs::exists(sb.repo / "fuera.md"));
    EXPECT_FALSE(fs::exists(sb.repo / "salida/raro.md"));
    // No status changed.
    EXPECT_EQ(status_line("T-004"), "status: manual");

    // The tasks folder reached by another name: a task is never copied onto itself.
    r = sb.zorv({"--project", "Tareas", "task", "export", "--out", "."}, tasks());
    // Run from inside the tasks folder with --project Tareas, so "." is the tasks folder itself.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_text(task_file("T-002")), task_text("T-002", "pending"));
}

TEST_F(TaskEndToEnd, ExportLeavesTheTasksFolderAsItIs) {
    // Two files of one id: a copy named after the id would land on the other.
    write_task("T-009", "pending");
    write_text(tasks() / "T-009-b.md", task_text("T-009", "failed"));
    const std::string pending = read_text(task_file("T-009"));
    const std::string failed = read_text(tasks() / "T-009-b.md");

    // Three ways to name the tasks folder: none at all, its plain path, and a path that steps out
    // and back in. Each must leave both files as they were and add no file.
    for (const std::vector<std::string>& out :
         {std::vector<std::string>{}, {"--out", tasks().string()}, {"--out", tasks().string() + "/../tasks/"}}) {
        std::vector<std::string> args{"task", "export"};
        args.insert(args.end(), out.begin(), out.end());
        auto r = sb.zorv(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // Both T-009 files are open, so the count is 2, even though only one of them is named
        // T-009.md.
        EXPECT_TRUE(r.out.starts_with("2 tareas exportadas a ")) << r.out;
        EXPECT_EQ(read_text(task_file("T-009")), pending);
        EXPECT_EQ(read_text(tasks() / "T-009-b.md"), failed);
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(tasks())) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"T-009-b.md", "T-009.md"}));
    }
}

// ---------------------------------------------------------------------------
// answer

TEST_F(TaskEndToEnd, AnswerWithAndWithoutAQuestion) {
    write_task("T-001", "question");
    write_task("T-002", "done");
    project::State s;
    // State holds a question for T-001 and one for T-009, which has no file. Answering T-001 must
    // remove only its own question.
    s.tasks = {{"T-001", "question"}, {"T-002", "done"}};
    s.questions = {{"T-001", "¿Qué base de datos usa el módulo?"}, {"T-009", "otra"}};
    save_state(s);
    // Taken before the run, so the expected entry carries the same local date.
    const std::string date = today_local();

    auto r = sb.zorv({"task", "answer", "T-001", "PostgreSQL 15"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "respuesta guardada en T-001; reintenta con `zorv inspect` o `zorv task run T-001`\n");
    // The file's status turns pending, and a "# Respuestas" section is appended with the date, the
    // open question, and the answer on a second line.
    std::string expected = task_text("T-001", "pending");
    expected +=
        "\n# Respuestas\n- " + date + " · Pregunta: ¿Qué base de datos usa el módulo?\n  Respuesta: PostgreSQL 15\n";
    EXPECT_EQ(read_text(task_file("T-001")), expected);
    auto after = state();
    EXPECT_EQ(after.tasks.at("T-001"), "pending");
    EXPECT_EQ(after.questions, (std::map<std::string, std::string>{{"T-009", "otra"}}));

    // No open question: the short entry; any status becomes pending.
    r = sb.zorv({"task", "answer", "T-002", "usa también Redis"});
    // With no open question, the entry is just the date and the answer text.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    expected = task_text("T-002", "pending") + "\n# Respuestas\n- " + date + " · usa también Redis\n";
    EXPECT_EQ(read_text(task_file("T-002")), expected);
    EXPECT_EQ(state().tasks.at("T-002"), "pending");

    // A second answer goes under the same heading.
    r = sb.zorv({"task", "answer", "T-002", "y Kafka"});
    // The second entry is appended under the existing heading instead of opening a new one.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_text(task_file("T-002")), expected + "- " + date + " · y Kafka\n");

    auto missing = sb.zorv({"task", "answer", "T-404", "x"});
    EXPECT_EQ(missing.exit_code, 1);
    // Unlike show, answer reports a missing task without a cause line.
    EXPECT_EQ(missing.err, "Error: la tarea T-404 no existe\n");
}

TEST_F(TaskEndToEnd, AnswerKeepsTheFilePermissions) {
#ifdef _WIN32
    GTEST_SKIP() << "about POSIX: file modes";
#else
    write_task("T-001", "question");
    // Owner read and write only. Answering rewrites the file and must keep this mode.
    fs::permissions(task_file("T-001"), fs::perms::owner_read | fs::perms::owner_write);
    auto r = sb.zorv({"task", "answer", "T-001", "sí"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(fs::status(task_file("T-001")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // Nothing is left beside it.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(tasks())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"T-001.md"}));
#endif
}

// ---------------------------------------------------------------------------
// done

TEST_F(TaskEndToEnd, DoneValidatesTheOutputs) {
    // The optional docs output may be missing; the knowledge note may not.
    write_task("T-001", "manual", {"knowledge/modules/core.md", "docs/opcional.md (opcional)"});
    project::State s;
    s.tasks["T-001"] = "manual";
    s.questions["T-001"] = "¿Algo?";
    save_state(s);

    // Missing output: refused, nothing changes.
    auto refused = sb.zorv({"task", "done", "T-001"});
    EXPECT_EQ(refused.exit_code, 1);
    // Each validation error goes to stderr on its own line, before the summary with the error
    // count.
    EXPECT_EQ(refused.err,
              "knowledge/modules/core.md: archivo esperado no encontrado\n"
              "Error: la salida de T-001 no supera la validación (1 errores); corrígela o usa --force\n");
    EXPECT_EQ(refused.out, "");
    // Both the task file and the state keep manual.
    EXPECT_EQ(status_line("T-001"), "status: manual");
    EXPECT_EQ(state().tasks.at("T-001"), "manual");

    // A valid note, however old: done, with the hashes of its sources.
    write_text(sb.repo / "knowledge/modules/core.md", note_text("core", "src/core.c:1"));
    // An hour-old note still passes: done does not require outputs to be new.
    make_old(sb.repo / "knowledge/modules/core.md");
    auto r = sb.zorv({"task", "done", "T-001"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "tarea T-001 marcada como done\n");
    EXPECT_EQ(status_line("T-001"), "status: done");
    auto after = state();
    EXPECT_EQ(after.tasks.at("T-001"), "done");
    // The open question is cleared once the task is done.
    EXPECT_TRUE(after.questions.empty());
    // done records a hash for each cited source and maps the source back to the notes that cite
    // it. The key drops the line suffix, so "src/core.c:1" becomes "src/core.c".
    EXPECT_EQ(after.file_hashes.count("src/core.c"), 1u);
    EXPECT_EQ(after.source_to_notes.at("src/core.c"), (std::vector<std::string>{"knowledge/modules/core.md"}));
    // An index for the modules folder is written as part of done.
    EXPECT_TRUE(fs::exists(sb.repo / "knowledge/modules/index.md"));
}

TEST_F(TaskEndToEnd, DoneForcedPastFailingOutputs) {
    // One output is a note with no front matter and the other is missing.
    write_task("T-002", "failed", {"knowledge/modules/api.md", "docs/manual.md"});
    write_text(sb.repo / "knowledge/modules/api.md", "sin front matter\n");
    // --force marks the task done but still prints every error.
    auto r = sb.zorv({"task", "done", "T-002", "--force"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("docs/manual.md: archivo esperado no encontrado\n"), std::string::npos) << r.err;
    // The note by its whole path, with the system's separators.
    EXPECT_NE(r.err.find(platform::utf8_of(fs::path("knowledge/modules/api.md")) + ": "), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "tarea T-002 marcada como done\n");
    EXPECT_EQ(status_line("T-002"), "status: done");
    EXPECT_EQ(state().tasks.at("T-002"), "done");

    auto missing = sb.zorv({"task", "done", "T-404"});
    EXPECT_EQ(missing.err, "Error: la tarea T-404 no existe\n");
    // A task_id given as a list makes the front matter invalid, and done reports that instead of a
    // missing task.
    write_text(task_file("T-005"), "---\ntask_id: [no]\n---\n");
    auto broken = sb.zorv({"task", "done", "T-005"});
    EXPECT_EQ(broken.err, "Error: frontmatter de tarea inválido\n");
}

// ---------------------------------------------------------------------------
// run

TEST_F(TaskEndToEnd, RunOneTaskThroughTheRunLoop) {
    // T-001 is done and T-003 depends on it, so T-003 is not blocked.
    write_task("T-001", "done", {"knowledge/modules/core.md"});
    write_task("T-002", "pending", {"knowledge/modules/api.md"});
    write_task("T-003", "question", {"knowledge/modules/web.md"}, {"T-001"});
    // Per task, the fake agent produces a note for T-001, exits with code 3 for T-002 and asks a
    // question for T-003.
    agent.set_plan(
        "T-001 * produce module src/core.c\n"
        "T-002 * exit 3\n"
        "T-003 * question ¿Qué módulo documento primero?\n");
    // The header holds an eight-hex-digit run id that changes every run, so it is matched by
    // pattern and removed before comparing.
    const std::regex header("^run [0-9a-f]{8} \\(agente: claude\\)\n");

    // A done task runs again, and only that task.
    auto r = sb.zorv({"task", "run", "T-001"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(std::regex_search(r.out, header)) << r.out;
    EXPECT_EQ(std::regex_replace(r.out, header, ""), "  completadas: T-001\n");
    EXPECT_EQ(status_line("T-001"), "status: done");
    EXPECT_EQ(state().tasks.at("T-001"), "done");
    auto calls = agent.calls();
    // One agent start only: T-002 and T-003 were not run.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].task_id, "T-001");

    // A failed task and a question still end successfully.
    r = sb.zorv({"task", "run", "T-002"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The failure is reported in the output while zorv still exits 0.
    EXPECT_EQ(std::regex_replace(r.out, header, ""), "  falló T-002: exit code 3\n");
    EXPECT_EQ(status_line("T-002"), "status: failed");

    r = sb.zorv({"task", "run", "T-003", "--model", "sonnet"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(std::regex_replace(r.out, header, ""),
              "  ? T-003 pregunta: ¿Qué módulo documento primero?\n"
              "    responde con: zorv task answer T-003 \"<respuesta>\"  (o hazla en vivo: zorv task run T-003 "
              "--interactive)\n");
    EXPECT_EQ(status_line("T-003"), "status: question");
    // The --model value reaches the agent as its last argument.
    EXPECT_EQ(agent.calls().back().argv.back(), "sonnet");
}

TEST_F(TaskEndToEnd, RunWithAnUndefinedAgentLeavesTheTaskPending) {
    // T-001 starts as done.
    write_task("T-001", "done", {"knowledge/modules/core.md"});
    auto r = sb.zorv({"task", "run", "T-001", "--agent", "nadie"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Error: adaptador 'nadie' no definido en velmora-doc.toml\n");
    EXPECT_EQ(r.out, "");
    // The task file already reads pending, although the adapter was not found and the agent never
    // started.
    EXPECT_EQ(status_line("T-001"), "status: pending");
    EXPECT_TRUE(agent.calls().empty());

    auto missing = sb.zorv({"task", "run", "T-404"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.err, "Error: la tarea T-404 no existe\n");
}

TEST_F(TaskEndToEnd, RunReportsABlockedTask) {
    write_task("T-001", "pending", {"knowledge/modules/core.md"});
    write_task("T-002", "done", {"knowledge/modules/api.md"}, {"T-001"});
    // T-002 waits on the pending T-001: run reports it blocked, its file status turns pending and
    // no agent is started.
    auto r = sb.zorv({"task", "run", "T-002"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("  bloqueada T-002: espera a T-001\n"), std::string::npos) << r.out;
    EXPECT_EQ(status_line("T-002"), "status: pending");
    EXPECT_TRUE(agent.calls().empty());
}

TEST_F(TaskEndToEnd, AnEntryThatIsNotAFileIsNoTask) {
    write_task("T-001", "pending", {"knowledge/modules/core.md"});
    // A folder named T-009.md stands where the task file would be.
    fs::create_directories(task_file("T-009"));
    save_state(project::State{});
    // The saved state text, to show that none of the commands below writes the state.
    const std::string state_before = read_text(state_file());
    const std::vector<std::vector<std::string>> commands = {
        {"task", "done", "T-009"}, {"task", "done", "T-009", "--force"},      {"task", "answer", "T-009", "sí"},
        {"task", "run", "T-009"},  {"task", "run", "T-009", "--interactive"},
    };
    for (const auto& args : commands) {
        auto r = sb.zorv(args);
        EXPECT_EQ(r.exit_code, 1) << args.back();
        EXPECT_EQ(r.err, "Error: la tarea T-009 no existe\n") << args.back();
        EXPECT_EQ(r.out, "") << args.back();
    }
    EXPECT_TRUE(fs::is_directory(task_file("T-009")));
    EXPECT_EQ(read_text(state_file()), state_before);
    EXPECT_TRUE(agent.calls().empty());

    // The listings show the task files and name the entry that is none.
    const std::string dir = platform::utf8_of(tasks() / "");
    // Listing and export skip the folder, warn on stderr and still exit 0.
    const std::string warning = "aviso: se omite " + dir + "T-009.md: no es un archivo regular\n";
    auto r = sb.zorv({"task", "list"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "tarea    estado     archivo\nT-001    pending    " + dir + "T-001.md\n");
    EXPECT_EQ(r.err, warning);
    r = sb.zorv({"task", "list", "--format", "json"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("\"id\": \"T-001\""), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("T-009"), std::string::npos) << r.out;
    r = sb.zorv({"task", "export", "--out", "salida"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, warning);
    // export copies the real task and skips the folder.
    EXPECT_TRUE(fs::is_regular_file(sb.repo / "salida" / "T-001.md"));
    EXPECT_FALSE(fs::exists(sb.repo / "salida" / "T-009.md"));
}

// ---------------------------------------------------------------------------
// run --interactive

TEST_F(TaskEndToEnd, InteractiveWithoutAnInteractiveForm) {
    write_task("T-001", "pending", {"docs/a.md"});
    const std::string before = read_text(task_file("T-001"));
    // The adapter named manual has no interactive form, so the run prints what to do by hand and
    // exits 0.
    auto r = sb.zorv({"task", "run", "T-001", "--interactive", "--agent", "manual"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "'manual' no tiene modo interactivo configurado.\n"
              "Abre tu agente en " +
                  sb.repo.string() +
                  " y dale la tarea:\n"
                  "  " +
                  task_file("T-001").string() +
                  "\n"
                  "Al terminar: zorv task done T-001\n");
    // Nothing is written: the task file is unchanged and no state file appears.
    EXPECT_EQ(read_text(task_file("T-001")), before);
    EXPECT_FALSE(fs::exists(state_file()));

    auto unknown = sb.zorv({"task", "run", "T-001", "-i", "--agent", "nadie"});
    EXPECT_EQ(unknown.exit_code, 1);
    // This error, unlike the headless run's, does not name the configuration file.
    EXPECT_EQ(unknown.err, "Error: adaptador 'nadie' no definido\n");
}

TEST_F(TaskEndToEnd, InteractiveRunMarksTheTaskDone) {
    write_task("T-001", "question", {"knowledge/modules/core.md"});
    project::State s;
    s.tasks["T-001"] = "question";
    // The open question is printed before the agent opens.
    s.questions["T-001"] = "¿Qué documento?";
    save_state(s);
    // The agent produces the note, then overwrites the task file, then exits with code 2.
    agent.set_plan(
        "T-001 * produce module src/core.c\n"
        "T-001 * write " +
        (task_file("T-001")).string() +
        " el agente lo cambió\n"
        "T-001 * exit 2\n");

    auto r = sb.zorv({"task", "run", "T-001", "-i", "--model", "opus"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "Pregunta pendiente del agente: ¿Qué documento?\n"
              "Abriendo claude con la tarea T-001. Cuando termines, sal del agente para validar la salida.\n\n"
              "\n✓ T-001 completada\n");
    // A non-zero exit from the agent is only a warning; the outputs decide the result.
    EXPECT_EQ(r.err, "aviso: claude terminó con exit code: 2\n");

    auto calls = agent.calls();
    ASSERT_EQ(calls.size(), 1u);
    // A fixed preamble followed by the task text as read before the session, still showing status
    // question.
    const std::string prompt =
        "Eres un agente que ejecuta una tarea de velmora-doc en este repositorio. Sigue la tarea al pie de la letra y "
        "escribe los archivos indicados en `# Produce`.\n\n" +
        task_text("T-001", "question", {"knowledge/modules/core.md"});
#ifdef _WIN32
    // The fake agent sits in bin_dir under the program name the default adapter starts, with .exe
    // on Windows.
    const fs::path claude = agent.bin_dir() / "claude.exe";
#else
    const fs::path claude = agent.bin_dir() / "claude";
#endif
    // The whole prompt travels as one argument, with fixed permission flags before it and --model
    // at the end.
    EXPECT_EQ(calls[0].argv, (std::vector<std::string>{claude.string(), "--permission-mode", "acceptEdits", prompt,
                                                       "--model", "opus"}));
    EXPECT_EQ(calls[0].cwd, sb.repo);

    // The task file is the one read before the session, now done.
    EXPECT_EQ(read_text(task_file("T-001")), task_text("T-001", "done", {"knowledge/modules/core.md"}));
    auto after = state();
    EXPECT_EQ(after.tasks.at("T-001"), "done");
    EXPECT_TRUE(after.questions.empty());
    // The source hashes are recorded here as they are by done.
    EXPECT_EQ(after.file_hashes.count("src/core.c"), 1u);
    EXPECT_TRUE(fs::exists(sb.repo / "knowledge/modules/index.md"));
}

TEST_F(TaskEndToEnd, InteractiveOutputsMustBeWrittenDuringTheSession) {
    // One output is a file and one a folder. For the folder, a new note must appear inside it.
    write_task("T-001", "pending", {"docs/manual.md", "knowledge/modules/"});
    write_text(sb.repo / "docs/manual.md", "viejo\n");
    write_text(sb.repo / "knowledge/modules/core.md", note_text("core", "src/core.c"));
    // Both existing outputs predate the session, so neither counts as written by it.
    make_old(sb.repo / "docs/manual.md");
    make_old(sb.repo / "knowledge/modules/core.md");
    // The agent does nothing and exits 0, leaving the old files as they are.
    agent.set_plan("* * exit 0\n");
    const std::string before = read_text(task_file("T-001"));

    auto r = sb.zorv({"task", "run", "T-001", "-i"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Two errors: the file was not updated, and the folder got no new note.
    EXPECT_EQ(r.err,
              "docs/manual.md: archivo no actualizado por la tarea\n"
              "knowledge/modules/: la tarea no produjo ninguna nota en este directorio\n");
    EXPECT_EQ(r.out,
              "Abriendo claude con la tarea T-001. Cuando termines, sal del agente para validar la salida.\n\n"
              "\n✗ T-001: la salida no supera la validación (2 errores). Reintenta con `zorv task run T-001 "
              "--interactive` o ciérrala con `zorv task done T-001 --force`.\n");
    // A failed validation leaves the task file as it was and puts no entry for the task in the
    // state.
    EXPECT_EQ(read_text(task_file("T-001")), before);
    EXPECT_FALSE(state().tasks.count("T-001"));
}

TEST_F(TaskEndToEnd, InteractiveAdapterThatStartsAProgramNeedsApproval) {
    // An export adapter with a command of its own: the session would start it.
    const auto reader = add_chat_adapter("lector", project::AdapterMode::Export);
    // A headless one that is not approved is refused as well.
    add_chat_adapter("mio", project::AdapterMode::Headless);
    write_task("T-002", "pending", {"docs/manual.md"});
    agent.set_plan("T-002 * write docs/manual.md listo\n");
    // fmt::runtime is needed because this format string is not checked at compile time; {0} is
    // used twice.
    const std::string refusal =
        "Error: el adaptador '{0}' está definido en velmora-doc.toml y no es uno predefinido: no se ejecuta sin tu "
        "aprobación. Revísalo y apruébalo con `zorv agent trust {0}`\n";

    // Both unapproved adapters are refused the same way, before the agent starts and before the
    // task status changes.
    for (const char* name : {"lector", "mio"}) {
        auto refused = sb.zorv({"task", "run", "T-002", "-i", "--agent", name});
        EXPECT_EQ(refused.exit_code, 1) << name;
        EXPECT_EQ(refused.err, fmt::format(fmt::runtime(refusal), name));
        EXPECT_EQ(refused.out, "");
    }
    EXPECT_TRUE(agent.calls().empty());
    EXPECT_EQ(status_line("T-002"), "status: pending");

    // Approved, it runs; it reads the task from the inherited standard input.
    approve_adapter(sb.config, sb.repo, "lector", reader);
    const std::string typed = read_text(task_file("T-002"));
    // The task text is given to zorv on its standard input, and the agent, which inherits it,
    // records the same bytes.
    auto r = sb.zorv({"task", "run", "T-002", "-i", "--agent", "lector"}, std::nullopt, typed);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "Abriendo lector con la tarea T-002. Cuando termines, sal del agente para validar la salida.\n\n"
              "\n✓ T-002 completada\n");
    auto calls = agent.calls();
    ASSERT_EQ(calls.size(), 1u);
    // Only the adapter command and its interactive arguments, with no prompt argument: the task
    // arrives on stdin.
    EXPECT_EQ(calls[0].argv, (std::vector<std::string>{agent.script().string(), "--chat"}));
    EXPECT_EQ(calls[0].stdin_bytes, typed);
    // The agent's write has no trailing newline, and it satisfies the docs output.
    EXPECT_EQ(read_text(sb.repo / "docs/manual.md"), "listo");
    EXPECT_EQ(status_line("T-002"), "status: done");
}

TEST_F(TaskEndToEnd, InteractiveProgramThatCannotStart) {
    write_task("T-001", "pending", {"docs/a.md"});
    auto missing = add_chat_adapter("perdido", project::AdapterMode::Export);
    // The copy is changed to a command that does not exist and saved under the same name.
    missing.command = "programa-que-no-existe";
    config.agent.adapters["perdido"] = missing;
    save();
    // Approval is given for the changed adapter, so the failure comes from starting it, not from a
    // missing approval.
    approve_adapter(sb.config, sb.repo, "perdido", missing);
    auto r = sb.zorv({"task", "run", "T-001", "-i", "--agent", "perdido"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "Error: no se pudo lanzar 'programa-que-no-existe'\n\nCaused by:\n    " + file_not_found_text() + "\n");
    // Nothing opened: the session is announced only once the program runs.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(status_line("T-001"), "status: pending");
}

TEST_F(TaskEndToEnd, InteractiveAgentOwnsTheTerminal) {
#ifdef _WIN32
    GTEST_SKIP() << "no pseudo-terminal on Windows";
#else
    // The agent reads the terminal (it would be stopped if it were not in the
    // foreground) and a Ctrl-C typed there ends the agent, not zorv.
    const auto chat = add_chat_adapter("chat", project::AdapterMode::Export);
    approve_adapter(sb.config, sb.repo, "chat", chat);
    write_task("T-003", "pending", {"docs/t3.md"});
    // The agent writes this file after its output, so the test knows when to interrupt it.
    const fs::path started = sb.root() / "started";
    // After its work the agent sleeps 30 seconds, so only the interrupt can end it sooner.
    agent.set_plan(
        "T-003 * stdin none\n"
        "T-003 * write docs/t3.md hecho\n"
        "T-003 * write " +
        started.string() +
        " x\n"
        "T-003 * sleep 30\n");

    // Finishing within 25 seconds shows that the interrupt cut the 30-second sleep short.
    const auto t0 = std::chrono::steady_clock::now();
    // The callback writes to the pseudo-terminal master: first a line for the agent to read, then,
    // once the marker file appears, the byte that the comment above calls a Ctrl-C.
    auto run = run_zorv_on_pty(sb, {"task", "run", "T-003", "-i", "--agent", "chat"}, [&](int master) {
        type_text(master, "task_id: T-003\n");
        ASSERT_TRUE(wait_for_file(started, 20));
        type_text(master, "\x03");
    });
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 25s);
    // zorv itself exits normally with code 0. Only the agent got the interrupt, and zorv reports
    // it as exit code 130.
    ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.output;
    EXPECT_NE(run.output.find("aviso: chat terminó con exit code: 130"), std::string::npos) << run.output;
    // The output written before the interrupt still passes validation, so the task is done.
    EXPECT_NE(run.output.find("✓ T-003 completada"), std::string::npos) << run.output;
    EXPECT_EQ(status_line("T-003"), "status: done");
    auto calls = agent.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].task_id, "T-003");
#endif
}

}  // namespace
}  // namespace zorv::testing
