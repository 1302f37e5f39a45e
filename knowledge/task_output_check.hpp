#pragma once
// Checking what a task produced: the files and folders its "# Produce"
// section declares must be there, must have been written during this run
// (when a start time is given), and the notes among them must pass lint_note.
#include <optional>
#include <string>
#include <vector>

#include "knowledge/knowledge.hpp"
#include "project/project.hpp"
#include "knowledge/validate.hpp"

namespace zorv::knowledge {

// The issues of a task's declared outputs (root-relative; a trailing "/" names
// a folder), in the order found. Outputs equal to an item of `optional` may be
// missing. With `started`, outputs must be modified at or after it (take it
// with platform::file_time_now() just before the agent starts). Never fails.
std::vector<Issue> check_task_outputs(const project::Project& project, const std::vector<std::string>& outputs,
                                      const std::vector<std::string>& optional,
                                      std::optional<platform::FileTime> started);

}  // namespace zorv::knowledge
