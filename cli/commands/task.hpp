#pragma once
// `zorv task`: the manual side of the task plan. Lists the task files of the
// working area, prints one, copies the open ones out for a person, records an
// answer to an agent's question, runs one task (through the run loop, or as an
// interactive agent session whose outputs are checked when it ends) and marks
// a task done once its outputs pass the check.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args.hpp"
#include "project/project.hpp"

namespace zorv::cli {

// One row of the task list, from the task file's header.
struct TaskListRow {
    std::string task_id;
    std::string status;
    std::filesystem::path path;
    bool operator==(const TaskListRow&) const = default;
};

// Every file of the tasks folder whose name ends in the extension "md"
// exactly and whose header parses, sorted by id, then status, then path.
// A missing tasks folder gives none. Throws platform::IoError when the folder
// cannot be listed or a kept file cannot be read as UTF-8 text.
std::vector<TaskListRow> list_task_headers(const project::Project& project);

// The task's file in the tasks folder ("<id>.md") when it is an existing
// regular file; else platform::Error "la tarea <id> no existe".
std::filesystem::path find_task_file(const project::Project& project, std::string_view id);

// The command body. Results on stdout; output-check findings, the interactive
// agent's exit warning, the spinner and the run's warnings on stderr.
// Task failures inside a run are not errors. Throws platform::Error (and the
// core and I/O errors it passes on).
void cmd_task(const project::Project& project, TaskCommand command);

}  // namespace zorv::cli
