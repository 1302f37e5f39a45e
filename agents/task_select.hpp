#pragma once
// The project's tasks as they stand on disk, which of them a run may start,
// the dependency tests that decide when a task is ready and what holds a
// blocked task back, and the rewrite of a task's status in its file.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agents/run_loop.hpp"
#include "agents/task_file.hpp"
#include "project/adapter.hpp"
#include "project/project.hpp"
#include "project/state.hpp"

namespace zorv::agents {

// One task as the run loop holds it.
struct LoadedTask {
    TaskFile task;
    std::filesystem::path path;
    std::string text;  // the whole file as read; the agent receives it as the task's text
};

// Task id to status text. An id the table does not hold counts as not done.
using StatusTable = std::map<std::string, std::string>;

// Every task file (".md", case-sensitive) of the project's tasks folder that
// parses, sorted by id byte-wise (equal ids keep the listing order). A missing
// tasks folder gives none; files that are not task files are skipped. Throws
// project::CoreError (Io) when the folder cannot be listed or a task file
// cannot be read as UTF-8 text.
std::vector<LoadedTask> load_tasks(const project::Project& project);

// The tasks a run may start, in the order given: by status (`resume` and the
// adapter mode widen it), by id (`options.tasks`) and by module
// (`options.module`).
std::vector<LoadedTask> select_tasks(std::vector<LoadedTask> tasks, project::AdapterMode mode,
                                     const RunOptions& options);

// Whether the agent of the run that left tasks `running` may still be at work
// on them: that run still holds the project lock. A `running` task whose
// agent is no longer alive is work left over, which `inspect --resume` and
// `resume` take up again.
bool running_task_agent_alive(const project::Project& project);

// The next id of `depends_on`, from position `pos` on, whose status is not
// exactly "done"; `pos` is left just after it. Nothing when there is none.
std::optional<std::string> next_unfinished_dependency(const std::vector<std::string>& depends_on, std::size_t& pos,
                                                      const StatusTable& statuses);

// The ids of `depends_on` that are not done, in order, duplicates kept.
std::vector<std::string> pending_dependencies(const std::vector<std::string>& depends_on, const StatusTable& statuses);

// What holds the blocked tasks back: each pending dependency that is neither
// blocked nor failed itself, with its status (or "inexistente"), once, sorted
// by id.
std::vector<std::pair<std::string, std::string>> check_dependencies(
    const std::vector<std::pair<std::string, std::vector<std::string>>>& blocked,
    const std::vector<std::pair<std::string, std::string>>& failed, const StatusTable& statuses);

// The whole text of the task file at `path`. Throws platform::IoError naming
// the file ("no se pudo leer <path>").
std::string read_task_file(const std::filesystem::path& path);

// Brings the task statuses of the working state in line with the task files
// (`statuses`, as read from them): the files are what the user and the agents
// read and change, and the state records them. A command that rewrites task
// files one by one and saves the state after them leaves the state behind
// when it is killed in between, and its rerun finds no file left to change;
// so every command that saves the state after reading the task files first
// takes their statuses over. A task the state has no entry for counts as
// pending (a plan records none for its new tasks), so a pending file adds
// none; ids without a file are left as they are. Returns whether anything
// changed.
bool align_state_with_task_files(project::State& state, const StatusTable& statuses);

// Rewrites the front-matter status of the task file at `path`. The file is
// replaced atomically and keeps its permission bits, so a crash never leaves
// a truncated task file. Throws platform::IoError naming the file.
void set_task_status(const std::filesystem::path& path, std::string_view status);

// Replaces the task file at `path` with `text` the same way: atomically,
// keeping its permission bits. Throws platform::IoError naming the file
// ("no se pudo escribir <path>").
void write_task_file(const std::filesystem::path& path, std::string_view text);

// For status changes by the thousand in one folder (a hand-over): each task
// file of `tasks`, in order, rewritten from its text just loaded with the
// status `status`, by the same atomic replacement, keeping its permission
// bits, neither flushed to storage nor sweeping the folder's leftover
// temporary files, which the caller sweeps once beforehand with
// platform::remove_dead_temporaries_in. The first file that fails ends the
// hand-over (those before it are rewritten). Throws platform::IoError.
void hand_over_task_files(const std::vector<const LoadedTask*>& tasks, std::string_view status);

}  // namespace zorv::agents
