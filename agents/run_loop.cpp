#include "agents/run_loop.hpp"

#include <algorithm>
#include <iterator>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "platform/clock.hpp"
#include "agents/adapter_check.hpp"
#include "agents/adapter_for_run.hpp"
#include "agents/output_rules.hpp"
#include "agents/runner.hpp"
#include "agents/task_completion.hpp"
#include "agents/task_select.hpp"
#include "knowledge/knowledge.hpp"
#include "knowledge/task_output_check.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/log.hpp"
#include "platform/path_text.hpp"
#include "platform/process.hpp"
#include "project/config.hpp"
#include "project/registry.hpp"
#include "scan/git.hpp"
#include "util/time_text.hpp"

namespace zorv::agents {

namespace fs = std::filesystem;

namespace {

// Target of the run loop's diagnostic events.
constexpr std::string_view kOrchestratorTarget = "velmora_agents::orchestrator";

std::string now_text() { return project::registry_time_now(); }

// Held by the process group of the task agent at work.
fs::path agent_lock_path(const project::Project& project) { return project::workspace_path(project) / "agent.lock"; }

// A run's log files are a record for the user; failing to write one does not
// stop the run.
void write_log_file(const fs::path& path, std::string_view text) {
    try {
        platform::atomic_write(path, text, {.flush = false, .sweep = false});
    } catch (const platform::IoError&) {
    }
}

void notify(const RunOptions& options, const RunProgress& event) {
    if (options.progress && *options.progress) (*options.progress)(event);
}

bool dependencies_done(const TaskFile& task, const std::set<std::string>& done) {
    return std::all_of(task.depends_on.begin(), task.depends_on.end(),
                       [&](const std::string& id) { return done.contains(id); });
}

bool dependencies_done(const TaskFile& task, const StatusTable& statuses) {
    std::size_t pos = 0;
    return !next_unfinished_dependency(task.depends_on, pos, statuses);
}

// Records a status in the task file and in the state, then saves the state.
// The state first and the task file last, as for a task done: a run killed in
// between finds the task by its file as it was, and runs it again.
void record_status(const LoadedTask& task, std::string_view status, project::State& state, const fs::path& state_path) {
    state.tasks[task.task.task_id] = std::string(status);
    project::save_state(state, state_path);
    set_task_status(task.path, status);
}

// What one task's attempts came to.
struct TaskResult {
    std::optional<std::string> reason;
    std::optional<std::string> question;
    std::optional<std::int32_t> exit_code;
    std::uint32_t attempts = 0;
    u128 duration_ms = 0;
    std::string log;
};

struct RunSetup {
    const project::Project& project;
    const RunOptions& options;
    const project::AdapterConfig& adapter;
    std::uint64_t timeout_secs;
    std::uint32_t attempt_limit;
    std::uint64_t index;
    std::uint64_t total;
    const AgentRunner& runner;
};

// Why an attempt did not start: the error's own message, and for a start that
// was refused for its arguments (see platform::SpawnError::refused) also the
// causes that say which argument and why, and `refused` set: such a start
// fails the same way every time.
std::string start_failure(const std::exception& error, bool& refused) {
    const auto* chained = dynamic_cast<const platform::Error*>(&error);
    const auto spawn = chained ? chained->inner_as<platform::SpawnError>() : std::nullopt;
    refused = spawn && spawn->refused();
    if (!refused) return error.what();  // its own message, without those of its causes
    return fmt::format("{}", fmt::join(chained->chain(), ": "));
}

TaskResult run_attempts(const RunSetup& run, const LoadedTask& task) {
    TaskResult result;
    result.reason = "sin intentos";
    const TaskFile& file = task.task;
    for (std::uint32_t attempt = 1; attempt <= run.attempt_limit && attempt != 0; ++attempt) {
        notify(run.options,
               TaskStarted{file.task_id, file.type, file.module, run.index, run.total, attempt, run.attempt_limit});
        const platform::FileTime attempt_start = platform::file_time_now();
        std::optional<AgentOutcome> outcome;
        std::string failure;
        bool refused = false;
        try {
            outcome = run.runner(run.adapter, task.path, task.text, run.project.root, run.timeout_secs,
                                 agent_lock_path(run.project));
        } catch (const std::exception& e) {
            failure = start_failure(e, refused);
        }
        result.log += fmt::format("=== intento {}/{} ===\n", attempt, run.attempt_limit);
        ++result.attempts;

        bool succeeded = false;
        if (!outcome) {
            result.reason = failure;
        } else {
            result.duration_ms += outcome->duration_ms;
            result.exit_code = outcome->exit_code;
            result.log += outcome->output;
            if (outcome->exit_code == 0) {
                auto issues = knowledge::check_task_outputs(run.project, file.produce, file.optional, attempt_start);
                std::vector<std::string> errors;
                for (const auto& issue : issues) {
                    result.log += fmt::format("[validación] {}: {}\n", issue.path, issue.message);
                    if (issue.severity == knowledge::IssueSeverity::Error) {
                        errors.push_back(fmt::format("{}: {}", issue.path, issue.message));
                    }
                }
                platform::log_info(kOrchestratorTarget,
                                   fmt::format("agente terminó task={} ms={}", file.task_id, outcome->duration_ms));
                if (errors.empty()) {
                    result.reason.reset();
                    succeeded = true;
                } else if (auto question = detect_agent_question(outcome->output)) {
                    result.reason = fmt::format("pregunta del agente: {}", *question);
                    result.question = std::move(question);
                } else {
                    result.reason =
                        fmt::format("salida inválida: {}{}", fmt::join(errors, "; "), agent_note(outcome->output));
                }
            } else if (outcome->exit_code) {
                result.reason = fmt::format("exit code {}", *outcome->exit_code);
            } else {
                result.reason = fmt::format("timeout tras {}ms", outcome->duration_ms);
            }
        }
        if (succeeded || result.question) break;
        result.log += fmt::format("\n[fallo] {}\n", *result.reason);
        if (refused) break;  // another attempt would be refused the same way
    }
    return result;
}

// The dry-run and export-mode path: works out the order in which the
// selected tasks would run; export mode hands them over as `manual`.
RunReport hand_over(const project::Project& project, const RunOptions& options, bool export_mode,
                    const std::vector<LoadedTask>& selected, const StatusTable& statuses, project::State& state,
                    RunReport report, const std::string& started_at) {
    std::set<std::string> done;
    for (const auto& [id, status] : statuses) {
        if (status == "done") done.insert(id);
    }
    std::vector<const LoadedTask*> remaining;
    for (const auto& t : selected) remaining.push_back(&t);
    std::vector<const LoadedTask*> order;
    while (true) {
        auto it = std::find_if(remaining.begin(), remaining.end(),
                               [&](const LoadedTask* t) { return dependencies_done(t->task, done); });
        if (it == remaining.end()) break;
        done.insert((*it)->task.task_id);
        order.push_back(*it);
        remaining.erase(it);
    }
    for (const LoadedTask* t : remaining) {
        report.blocked.emplace_back(t->task.task_id, pending_dependencies(t->task.depends_on, statuses));
    }
    report.blockers = check_dependencies(report.blocked, {}, statuses);

    if (options.dry_run || !export_mode) {
        for (const LoadedTask* t : order) report.exported.push_back(t->task.task_id);
        return report;
    }
    // Thousands of status changes: the folder's leftovers are swept once, and
    // each file is replaced atomically without a flush of its own.
    std::set<std::string> handed_over;
    for (const LoadedTask* t : order) handed_over.insert(platform::utf8_of(t->path.filename()));
    platform::remove_dead_temporaries_in(
        project::tasks_path(project), [&](std::string_view name) { return handed_over.count(std::string(name)) > 0; });
    // The state first and the files last, as for one task: a run killed in
    // between leaves files still `pending`, which its rerun (or `resume`)
    // finds and hands over, bringing the state in line with them.
    for (const LoadedTask* t : order) {
        state.tasks[t->task.task_id] = "manual";
        report.exported.push_back(t->task.task_id);
    }
    state.runs.push_back(project::RunRecord{report.run_id, started_at, now_text(), options.agent, {}, {}, {}});
    project::save_state(state, project::state_file_path(project));
    hand_over_task_files(order, "manual");
    return report;
}

}  // namespace

std::string render_run_log(const project::RunRecord& record, const RunReport& report) {
    std::string out = fmt::format("run {} · agente {} · inicio {} · fin {}\n\n", record.run_id, record.agent,
                                  record.started_at, record.finished_at.value_or(""));
    for (const auto& t : record.tasks) {
        const std::string exit = t.exit_code ? std::to_string(*t.exit_code) : "-";
        const std::string reason = t.reason ? fmt::format("  — {}", *t.reason) : "";
        out += fmt::format("{} {:<7} {:>8} ms  exit={:<4} intentos={}{}\n", t.task_id, t.status, t.duration_ms, exit,
                           t.attempts, reason);
    }
    for (const auto& [id, deps] : report.blocked) {
        out += fmt::format("{} bloqueada (espera {})\n", id, fmt::join(deps, ", "));
    }
    for (const auto& [id, paths] : report.out_of_scope) {
        out += fmt::format("{} fuera de alcance: {}\n", id, fmt::join(paths, ", "));
    }
    return out;
}

RunReport run_tasks(const project::Project& project, const RunOptions& options, const AgentRunner& given_runner,
                    const ChangeDetector& given_changes) {
    const project::VelmoraConfig& config = project.config;
    const AgentRunner runner = given_runner ? given_runner : AgentRunner(run_adapter);
    const ChangeDetector changed_files = given_changes ? given_changes : ChangeDetector(scan::git_changed_files);

    // The adapter, its approval and its configuration.
    const project::AdapterConfig adapter = adapter_for_run(
        config, options.agent, options.model, {.require_approval = !options.dry_run, .name_config_file = true});
    const bool export_mode = adapter.mode == project::AdapterMode::Export;
    if (!export_mode && !options.dry_run) {
        auto problems = lint_adapter(options.agent, adapter);
        if (!problems.empty()) {
            throw platform::Error(fmt::format(
                "configuración del agente inválida:\n  - {}\n(revisa velmora-doc.toml o ejecuta `zorv doctor`)",
                fmt::join(problems, "\n  - ")));
        }
    }

    // Tasks, state and selection.
    std::vector<LoadedTask> tasks = load_tasks(project);
    const fs::path state_path = project::state_file_path(project);
    project::State state = project::load_state(state_path);
    StatusTable statuses;
    std::vector<std::string> manual;  // the tasks in manual mode, in order
    for (const auto& t : tasks) {
        statuses[t.task.task_id] = t.task.status;
        if (t.task.status == "manual") manual.push_back(t.task.task_id);
    }
    // The files are the truth: a state a killed run left behind them is
    // brought in line here and saved with this run's own changes (never by a
    // dry run, which writes nothing).
    align_state_with_task_files(state, statuses);
    // The tasks a stopped run left running, which a plain run passes over and
    // names in its summary; looked for before the selection takes the tasks
    // (a copy of them only when one is running).
    std::vector<std::string> interrupted;
    const bool any_running =
        std::any_of(tasks.begin(), tasks.end(), [](const LoadedTask& t) { return t.task.status == "running"; });
    if (any_running && !options.resume && !running_task_agent_alive(project)) {
        RunOptions resuming = options;
        resuming.resume = true;
        for (const auto& t : select_tasks(tasks, adapter.mode, resuming)) {
            if (t.task.status == "running") interrupted.push_back(t.task.task_id);
        }
    }
    // The selection takes its tasks, texts and all, rather than copies.
    const std::vector<LoadedTask> selected = select_tasks(std::move(tasks), adapter.mode, options);
    std::set<std::string> selected_ids;
    for (const auto& t : selected) selected_ids.insert(t.task.task_id);

    RunReport report;
    for (auto& id : manual) {
        if (!selected_ids.contains(id)) report.manual.push_back(std::move(id));
    }
    report.interrupted = std::move(interrupted);
    report.run_id = project::new_project_id().substr(0, 8);
    const std::string started_at = now_text();

    if (options.dry_run || export_mode) {
        return hand_over(project, options, export_mode, selected, statuses, state, std::move(report), started_at);
    }

    // A normal run.
    const fs::path run_dir =
        project::runs_path(project) /
        platform::path_from_utf8(fmt::format("{}-{}", util::utc_now_text("%Y%m%d-%H%M%S"), report.run_id));
    platform::create_folders(run_dir);
    // The agents of an earlier run that was killed end with it; none may
    // still be at work on the tasks.
    wait_for_previous_agent(agent_lock_path(project));

    RunSetup run{project,
                 options,
                 adapter,
                 adapter.timeout_secs.value_or(config.agent.timeout_secs),
                 config.agent.retries + 1u,
                 0,
                 selected.size(),
                 runner};
    std::vector<project::TaskRun> task_runs;
    std::vector<const LoadedTask*> queue;
    for (const auto& t : selected) queue.push_back(&t);

    while (true) {
        auto picked = std::find_if(queue.begin(), queue.end(),
                                   [&](const LoadedTask* t) { return dependencies_done(t->task, statuses); });
        if (picked == queue.end()) break;
        const LoadedTask& task = **picked;
        queue.erase(picked);
        const std::string& id = task.task.task_id;
        run.index = selected.size() - queue.size();

        record_status(task, "running", state, state_path);
        platform::log_info(kOrchestratorTarget, fmt::format("ejecutando tarea task={}", id));
        const auto before = changed_files(project.root);
        const platform::FileTime task_start = platform::file_time_now();

        TaskResult result = run_attempts(run, task);
        write_log_file(run_dir / platform::path_from_utf8(fmt::format("{}.log", id)), result.log);

        const auto after = changed_files(project.root);
        if (before && after) {
            std::vector<std::string> changes;
            std::set_difference(after->begin(), after->end(), before->begin(), before->end(),
                                std::back_inserter(changes));
            auto outside = out_of_scope_changes(project, changes);
            if (!outside.empty()) {
                platform::log_warn(kOrchestratorTarget,
                                   fmt::format("el agente modificó archivos fuera de su alcance task={}", id));
                report.out_of_scope.emplace_back(id, std::move(outside));
            }
        }
        notify(options, TaskFinished{result.duration_ms, id, result.reason, !result.reason});

        std::string status;
        if (!result.reason) {
            status = "done";
            report.done.push_back(id);
        } else if (result.question) {
            status = "question";
            state.questions[id] = *result.question;
            report.questions.emplace_back(id, *result.question);
        } else {
            status = "failed";
            report.failed.emplace_back(id, *result.reason);
        }
        task_runs.push_back(
            project::TaskRun{id, status, result.duration_ms, result.exit_code, result.attempts, result.reason});
        if (status == "done") {
            // The task file as it stands now: what the agent wrote into it stays.
            record_task_done(project, id, task.path, read_task_file(task.path), task_start, state, state_path);
        } else {
            record_status(task, status, state, state_path);
        }
        statuses[id] = status;
    }

    for (const LoadedTask* t : queue) {
        report.blocked.emplace_back(t->task.task_id, pending_dependencies(t->task.depends_on, statuses));
    }
    report.blockers = check_dependencies(report.blocked, report.failed, statuses);

    project::RunRecord record{report.run_id, started_at, now_text(), options.agent, report.done, {}, task_runs};
    for (const auto& [id, reason] : report.failed) record.tasks_failed.push_back(id);
    state.runs.push_back(record);
    project::save_state(state, state_path);

    // Due when a task of this run ended done, or of an earlier run killed
    // before it rewrote them.
    if (!report.done.empty() || section_indexes_due(project)) refresh_section_indexes(project);
    record.finished_at = now_text();
    write_log_file(run_dir / "run.log", render_run_log(record, report));
    return report;
}

}  // namespace zorv::agents
