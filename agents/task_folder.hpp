#pragma once
// The task files of the working area's tasks folder, as the commands that
// list them and those that name one by its id find them.
#include <filesystem>
#include <vector>

#include "project/project.hpp"

namespace zorv::agents {

// Whether the entry at `path` is a task file: a regular file (links
// followed); a folder, a FIFO or a device by a task's name is none. Throws
// platform::IoError when it cannot be looked at.
bool is_task_file(const std::filesystem::path& path);

// The task files of the project's tasks folder: each entry whose name has
// the extension "md" exactly and that is_task_file holds for, in byte order
// of the names. An entry by such a name that is not a task file, or cannot
// be looked at, is left out with a warning on standard error that names it
// (once per command). A missing tasks folder gives none. Throws
// platform::IoError when the folder cannot be listed.
std::vector<std::filesystem::path> list_task_files(const project::Project& project);

}  // namespace zorv::agents
