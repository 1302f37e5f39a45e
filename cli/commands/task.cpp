#include "cli/commands/task.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <system_error>
#include <tuple>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "cli/output.hpp"
#include "util/folder_listing.hpp"
#include "util/overloaded.hpp"
#include "util/text_file.hpp"
#include "platform/folder.hpp"
#include "platform/clock.hpp"
#include "agents/adapter_check.hpp"
#include "agents/adapter_command.hpp"
#include "agents/adapter_for_run.hpp"
#include "agents/run_loop.hpp"
#include "agents/task_completion.hpp"
#include "agents/task_file.hpp"
#include "agents/task_folder.hpp"
#include "agents/task_select.hpp"
#include "cli/run_progress.hpp"
#include "cli/run_summary.hpp"
#include "knowledge/knowledge.hpp"
#include "knowledge/task_output_check.hpp"
#include "platform/error.hpp"
#include "platform/file_status.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"
#include "platform/process.hpp"
#include "project/adapter.hpp"
#include "project/registry.hpp"
#include "project/state.hpp"
#include "report/status.hpp"
#include "report/status_json.hpp"
#include "util/text_escape.hpp"
#include "util/time_text.hpp"
#include "util/utf8_text.hpp"

namespace zorv::cli {

namespace fs = std::filesystem;

namespace {

// One row of the task list, from the task file's header.
struct TaskListRow {
    std::string task_id;
    std::string status;
    fs::path path;
};

// Every task file of the tasks folder (agents::list_task_files: an entry by
// such a name that is no file is left out, named) whose header parses,
// sorted by id, then status, then path. A missing tasks folder gives none.
// Throws platform::IoError when the folder cannot be listed or a kept file
// cannot be read as UTF-8 text.
std::vector<TaskListRow> list_task_headers(const project::Project& project);

// The task's file in the tasks folder ("<id>.md") when it is a regular file;
// else platform::Error "la tarea <id> no existe".
fs::path find_task_file(const project::Project& project, std::string_view id);
// The text of the task file `path`. Throws platform::IoError naming it.
std::string read_task_text(const project::Project& project, const fs::path& path);

void check_task_id(std::string_view id) {
    if (!agents::is_valid_task_id(id)) throw platform::Error(fmt::format("id de tarea inválido: '{}'", id));
}

fs::path task_file_path(const project::Project& project, std::string_view id) {
    return project::tasks_path(project) / platform::path_from_utf8(std::string(id) + ".md");
}

// The errors among the findings of an output check, after printing every
// finding on standard error.
std::size_t print_findings(const std::vector<knowledge::Issue>& issues) {
    std::size_t errors = 0;
    for (const auto& issue : issues) {
        print_error(util::escape_control_chars(fmt::format("{}: {}", issue.path, issue.message)) + "\n");
        if (issue.severity == knowledge::IssueSeverity::Error) ++errors;
    }
    return errors;
}

std::string agent_name(const project::Project& project, const std::optional<std::string>& agent) {
    return agent.value_or(project.config.agent.default_);
}

// ---------------------------------------------------------------------------

void task_list_text(const project::Project& project, const TaskList& args) {
    const auto rows = list_task_headers(project);
    if (rows.empty()) {
        print("no hay tareas; ejecuta `zorv plan` primero\n");
        return;
    }
    // Padded by characters, like every table of the program.
    print(fmt::format("{} {} archivo\n", util::pad_right("tarea", 8), util::pad_right("estado", 10)));
    for (const auto& row : rows) {
        if (args.status && row.status != *args.status) continue;
        print(fmt::format("{} {} {}\n", util::pad_right(util::escape_control_chars(row.task_id), 8),
                          util::pad_right(util::escape_control_chars(row.status), 10),
                          util::escape_control_chars(project::shown_path(project, row.path))));
    }
}

// The task rows of the status record (the state, then every task file with
// its latest result, question and log), as a JSON array.
void task_list_json(const project::Project& project, const TaskList& args) {
    const project::State state = project::load_state(project::state_file_path(project));
    std::vector<report::StatusTask> rows = report::status_task_rows(project, state);
    if (args.status) std::erase_if(rows, [&](const report::StatusTask& row) { return row.status != *args.status; });
    print(report::task_list_json(rows));
    print("\n");
}

void task_list(const project::Project& project, const TaskList& args) {
    if (args.format == "json") {
        task_list_json(project, args);
    } else {
        task_list_text(project, args);
    }
}

void task_show(const project::Project& project, const TaskShow& args) {
    check_task_id(args.id);
    const fs::path path = task_file_path(project, args.id);
    std::string text;
    try {
        text = util::read_utf8_text(path);
    } catch (const platform::IoError& e) {
        if (!e.is_not_found()) throw platform::file_read_error(project::shown_path(project, path), e);
        throw platform::Error::from_current().context(fmt::format("la tarea {} no existe", args.id));
    }
    // The task file is Markdown to be read: its lines stay, its escape
    // sequences do not reach the terminal.
    print(util::escape_terminal_text(text));
    print("\n");
}

bool is_open_for_export(std::string_view status) {
    return status == "pending" || status == "failed" || status == "manual";
}

// Whether copying `from` onto `to` would copy a file onto itself.
bool same_file(const fs::path& from, const fs::path& to) { return from == to || platform::same_file(from, to); }

// Whether two paths name one folder (by identity: the standard library
// cannot tell for folders on every system).
bool names_one_folder(const fs::path& a, const fs::path& b) {
    if (a == b) return true;
    try {
        return platform::Folder::open(a).identity() == platform::Folder::open(b).identity();
    } catch (const std::exception&) {
        return false;
    }
}

void task_export(const project::Project& project, const TaskExport& args) {
    const fs::path tasks = project::tasks_path(project);
    const fs::path folder = args.out ? platform::path_from_utf8(*args.out) : tasks;
    platform::create_folders(folder);
    // The tasks are already in their own folder: nothing is copied there. A
    // copy named after the id could otherwise land on another task file of
    // the same id (T-009-b.md over T-009.md) and lose it.
    const bool in_place = names_one_folder(tasks, folder);

    std::size_t count = 0;
    for (const auto& row : list_task_headers(project)) {
        if (!is_open_for_export(row.status)) continue;
        // The id names the copy: one that is not a task id (say "../x") could
        // land outside the folder, so such a row is left out.
        if (!agents::is_valid_task_id(row.task_id)) continue;
        const fs::path target = folder / platform::path_from_utf8(row.task_id + ".md");
        if (!in_place && !same_file(row.path, target)) {
            platform::copy_file(row.path, target);
        }
        ++count;
    }
    print(fmt::format("{} tareas exportadas a {} — ejecútalas con tu agente y marca con `zorv task done <id>`\n", count,
                      terminal_path(folder)));
}

void task_answer(const project::Project& project, const TaskAnswer& args) {
    check_task_id(args.id);
    const fs::path path = find_task_file(project, args.id);
    const fs::path state_file = project::state_file_path(project);
    project::State state = project::load_state(state_file);

    std::optional<std::string> question;
    if (auto found = state.questions.find(args.id); found != state.questions.end()) {
        question = std::move(found->second);
        state.questions.erase(found);
    }
    const std::string date = util::today_local();

    const std::string text = read_task_text(project, path);
    const std::string answered =
        agents::set_status_field(agents::render_answer_entry(text, question, args.text, date), "pending");
    agents::write_task_file(path, answered);
    state.tasks[args.id] = "pending";
    project::save_state(state, state_file);

    print(
        fmt::format("respuesta guardada en {}; reintenta con `zorv inspect` o `zorv task run {}`\n", args.id, args.id));
}

void task_run_headless(const project::Project& project, const TaskRun& args) {
    const std::string agent = agent_name(project, args.agent);
    // Pending again whatever it was, so the run selects it.
    agents::set_task_status(find_task_file(project, args.id), "pending");

    RunProgressSink progress = start_run_progress(agent, is_headless_adapter(project, agent));
    agents::RunOptions options;
    options.agent = agent;
    options.tasks = {args.id};
    options.model = args.model;
    run_and_print_summary(project, std::move(options), std::move(progress));
}

void task_run_interactive(const project::Project& project, const TaskRun& args) {
    // The agent and the task.
    const std::string name = agent_name(project, args.agent);
    const fs::path path = find_task_file(project, args.id);
    const std::string text = read_task_text(project, path);
    const auto task = agents::parse_task_file(text);
    if (!task) throw platform::Error("frontmatter de tarea inválido");

    // A copy of the adapter, with this run's model; a headless adapter
    // must be approved.
    project::AdapterConfig adapter = agents::adapter_for_run(project.config, name, args.model);
    const project::AdapterConfig& configured = project.config.agent.adapters.at(name);

    // The predefined interactive arguments for the predefined program.
    if (adapter.interactive_args.empty()) {
        const auto builtins = project::builtin_adapters();
        const auto builtin = builtins.find(name);
        if (builtin != builtins.end() && builtin->second.command == adapter.command) {
            adapter.interactive_args = builtin->second.interactive_args;
        }
    }

    // No interactive form: what to do by hand.
    if (!adapter.command || adapter.interactive_args.empty()) {
        print(fmt::format("'{}' no tiene modo interactivo configurado.\n", util::escape_control_chars(name)));
        print(fmt::format("Abre tu agente en {} y dale la tarea:\n", terminal_path(project.root)));
        print(fmt::format("  {}\n", terminal_path(path)));
        print(fmt::format("Al terminar: zorv task done {}\n", args.id));
        return;
    }

    // Whatever its mode, an adapter starts its program only when its
    // definition is a predefined one or was approved for this project.
    if (!agents::adapter_may_start(project.root, name, configured)) {
        throw platform::Error(agents::untrusted_adapter_message(name));
    }

    // The command line.
    const std::vector<std::string> command_args = agents::interactive_command_args(adapter, path, text);

    // The open question, then what happens next.
    const fs::path state_file = project::state_file_path(project);
    project::State state = project::load_state(state_file);
    if (auto question = state.questions.find(args.id); question != state.questions.end()) {
        print(fmt::format("Pregunta pendiente del agente: {}\n", util::escape_control_chars(question->second)));
    }

    // The agent on our terminal for as long as it takes: it gets the
    // terminal as its foreground job (so it reads it and a Ctrl-C typed there
    // reaches it, not us), and its modes are put back afterwards. A stop
    // signal sent to us ends the agent's group and then us.
    const platform::FileTime start = platform::file_time_now();
    platform::ProcessOptions options;
    options.program = *adapter.command;
    options.args = command_args;
    options.cwd = project.root;
    options.stdin_mode = platform::StdinMode::Inherit;
    options.stdout_mode = platform::OutputMode::Inherit;
    options.stderr_mode = platform::OutputMode::Inherit;
    options.foreground_terminal = true;
    options.stop_with_us = true;
    options.poll_interval = std::chrono::milliseconds(50);
    // Said once the agent has started: a program that cannot be started (or
    // a batch file that cannot take these arguments) is refused without it.
    options.on_start = [&] {
        print_flushed(
            fmt::format("Abriendo {} con la tarea {}. Cuando termines, sal del agente para validar la salida.\n\n",
                        util::escape_control_chars(name), args.id));
    };
    std::fflush(stdout);
    std::fflush(stderr);
    platform::ProcessResult result;
    try {
        result = platform::run_process(options);
    } catch (const platform::SpawnError&) {
        throw platform::Error::from_current().context(fmt::format("no se pudo lanzar '{}'", *adapter.command));
    }

    // A failed exit is only a warning: the outputs decide.
    if (result.exit_code && *result.exit_code != 0) {
        print_error(
            fmt::format("aviso: {} terminó con exit code: {}\n", util::escape_control_chars(name), *result.exit_code));
    }

    // Outputs written or changed while the agent ran.
    const auto issues = knowledge::check_task_outputs(project, task->produce, task->optional, start);
    const std::size_t errors = print_findings(issues);
    if (errors > 0) {
        print(
            fmt::format("\n✗ {}: la salida no supera la validación ({} errores). Reintenta con `zorv task run {} "
                        "--interactive` o ciérrala con `zorv task done {} --force`.\n",
                        args.id, errors, args.id, args.id));
        return;
    }

    // Done: the state, then the task file as read before the session (the
    // agent's edits to it are replaced), then the section pages.
    agents::record_task_done(project, args.id, path, text, start, state, state_file);
    agents::refresh_section_indexes(project);
    print(fmt::format("\n✓ {} completada\n", args.id));
}

void task_run(const project::Project& project, const TaskRun& args) {
    check_task_id(args.id);
    if (args.interactive) {
        task_run_interactive(project, args);
    } else {
        task_run_headless(project, args);
    }
}

void task_done(const project::Project& project, const TaskDone& args) {
    check_task_id(args.id);
    // The task file and its outputs.
    const fs::path path = find_task_file(project, args.id);
    const std::string text = read_task_text(project, path);
    const auto task = agents::parse_task_file(text);
    if (!task) throw platform::Error("frontmatter de tarea inválido");

    // Its outputs, however old.
    const auto issues = knowledge::check_task_outputs(project, task->produce, task->optional, std::nullopt);
    const std::size_t errors = print_findings(issues);
    if (errors > 0 && !args.force) {
        throw platform::Error(fmt::format(
            "la salida de {} no supera la validación ({} errores); corrígela o usa --force", args.id, errors));
    }

    // The state with the hashes of the sources behind its notes, then the file.
    const fs::path state_file = project::state_file_path(project);
    project::State state = project::load_state(state_file);
    agents::record_task_done(project, args.id, path, text, task->produce, state, state_file);

    // The section pages.
    agents::refresh_section_indexes(project);
    print(fmt::format("tarea {} marcada como done\n", args.id));
}

std::vector<TaskListRow> list_task_headers(const project::Project& project) {
    std::vector<TaskListRow> rows;
    for (const auto& path : agents::list_task_files(project)) {
        const auto header = agents::parse_task_header(read_task_text(project, path));
        if (!header) continue;
        rows.push_back(TaskListRow{header->task_id, header->status, path});
    }
    std::stable_sort(rows.begin(), rows.end(), [](const TaskListRow& a, const TaskListRow& b) {
        return std::tie(a.task_id, a.status, a.path) < std::tie(b.task_id, b.status, b.path);
    });
    return rows;
}

fs::path find_task_file(const project::Project& project, std::string_view id) {
    fs::path path = task_file_path(project, id);
    // A task is a regular file by that name (links followed): a folder or a
    // FIFO there is no task. A name that cannot be looked at says why.
    bool found = false;
    try {
        found = agents::is_task_file(path);
    } catch (const platform::IoError&) {
        throw platform::Error::from_current().context(fmt::format("la tarea {} no existe", id));
    }
    if (!found) throw platform::Error(fmt::format("la tarea {} no existe", id));
    return path;
}

std::string read_task_text(const project::Project& project, const fs::path& path) {
    return platform::reading_file(project::shown_path(project, path), [&] { return util::read_utf8_text(path); });
}

}  // namespace

void cmd_task(const project::Project& project, TaskCommand command) {
    std::visit(util::overloaded{
                   [&](const TaskList& a) { task_list(project, a); },
                   [&](const TaskShow& a) { task_show(project, a); },
                   [&](const TaskExport& a) { task_export(project, a); },
                   [&](const TaskAnswer& a) { task_answer(project, a); },
                   [&](const TaskRun& a) { task_run(project, a); },
                   [&](const TaskDone& a) { task_done(project, a); },
               },
               command);
}

}  // namespace zorv::cli
