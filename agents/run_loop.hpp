#pragma once
// The run loop: carries the selected tasks of a project's plan through one
// agent adapter, one task after another, with attempts, output checks, logs
// and the task status kept in step in the task file and in `state.json`. In
// export mode the tasks are handed to the user instead (status `manual`); a
// dry run only works out what would run, in which order.
#include <cstdint>
#include <functional>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "agents/runner.hpp"
#include "project/project.hpp"
#include "project/state.hpp"
#include "util/u128.hpp"

namespace zorv::agents {

using util::u128;

// Sent before every attempt of a task.
struct TaskStarted {
    std::string task_id;
    std::string kind;                   // the task's `type`; empty when it has none
    std::optional<std::string> module;  // the task's module list as written
    std::uint64_t index = 0;            // 1 for the first task started in this run; the same for all its attempts
    std::uint64_t total = 0;            // the number of selected tasks, started or not
    std::uint32_t attempt = 0;          // counted from 1
    std::uint32_t attempts = 0;         // the attempt limit
    bool operator==(const TaskStarted&) const = default;
};

// Sent once per task that ran, after its attempts and its scope check.
struct TaskFinished {
    u128 duration_ms = 0;  // the sum over its attempts
    std::string task_id;
    std::optional<std::string> reason;  // absent exactly when the task succeeded
    bool ok = false;                    // true exactly when there is no reason
    bool operator==(const TaskFinished&) const = default;
};

using RunProgress = std::variant<TaskStarted, TaskFinished>;

// Receives the run's events on the run loop's own thread; the loop waits for
// each call to return.
using RunObserver = std::function<void(const RunProgress&)>;

// What a caller asks of a run.
struct RunOptions {
    std::string agent;                  // a key of `agent.adapters`
    std::vector<std::string> tasks;     // only these ids; empty means every eligible task
    std::optional<std::string> module;  // only tasks whose module list holds this name
    std::optional<std::string> model;   // replaces the adapter's model for this run
    std::optional<RunObserver> progress;
    bool resume = false;   // `running` and `failed` tasks (and `manual` ones with a headless adapter) are eligible
    bool dry_run = false;  // nothing runs, nothing is written
};

// What a run did.
struct RunReport {
    std::string run_id;
    std::vector<std::string> done;
    // Export mode: the tasks set to `manual`, in hand-over order; dry run: the
    // tasks that would run, in order; otherwise empty.
    std::vector<std::string> exported;
    std::vector<std::pair<std::string, std::string>> failed;  // (id, reason)
    // Selected tasks that never became ready, each with its dependencies that are not done.
    std::vector<std::pair<std::string, std::vector<std::string>>> blocked;
    std::vector<std::pair<std::string, std::vector<std::string>>> out_of_scope;  // (id, paths)
    std::vector<std::pair<std::string, std::string>> blockers;  // (dependency id, its status or "inexistente")
    std::vector<std::string> manual;                            // `manual` tasks this run did not select, in id order
    // `running` tasks that a stopped run left and this one did not select
    // (it does not resume), in id order; empty while their agent may be alive.
    std::vector<std::string> interrupted;
    std::vector<std::pair<std::string, std::string>> questions;  // (id, question)
    bool operator==(const RunReport&) const = default;
};

// Runs one attempt of a task: run_adapter in a real run (same parameters).
using AgentRunner = std::function<AgentOutcome(const project::AdapterConfig&, const std::filesystem::path&,
                                               std::string_view, const std::filesystem::path&, std::uint64_t,
                                               const std::optional<std::filesystem::path>&)>;
// The paths changed in the work tree, or nothing when git cannot tell:
// scan::git_changed_files in a real run.
using ChangeDetector = std::function<std::optional<std::set<std::string>>(const std::filesystem::path&)>;

// Carries the project's selected tasks through the adapter `options.agent`.
// The caller holds the project lock. Task failures are results in the report;
// an error (platform::Error or project::CoreError) means the run did not
// start or stopped early: an unknown or unapproved adapter, a configuration
// lint problem, unreadable tasks or state, a run folder that cannot be made,
// a status that cannot be recorded, index pages that cannot be written.
// Each status is saved (task file and state) before the next task starts.
// An agent of an earlier run still alive (its lock held past
// kPreviousAgentWait) stops the run before any task starts. `runner` and
// `changes` stand in for the agent process and git (tests).
RunReport run_tasks(const project::Project& project, const RunOptions& options, const AgentRunner& runner = {},
                    const ChangeDetector& changes = {});

// "run {id} · agente {agent} · inicio {start} · fin {end}", a blank line,
// then one line per task run, per blocked task and per out-of-scope entry.
std::string render_run_log(const project::RunRecord& record, const RunReport& report);

}  // namespace zorv::agents
