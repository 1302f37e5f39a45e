#pragma once
// What marking a task done writes, the same whether the run loop finished it,
// an interactive session did, or `zorv task done` closes it by hand.
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "knowledge/knowledge.hpp"
#include "platform/clock.hpp"
#include "project/project.hpp"
#include "project/state.hpp"

namespace zorv::agents {

// The notes a finished task wrote: those modified at or after the time its
// work started, or those its outputs name (an exact note path, or every note
// under an output that ends in "/").
using TaskNotes = std::variant<platform::FileTime, std::vector<std::string>>;

// Records the task `id`, whose file is `path`, as done: first the file,
// replaced by `text` (its text as it stands, or as read before an interactive
// session whose edits to it are dropped) with the status "done"; then the
// state, with the status "done", no open question, and the hashes of the
// sources behind `notes`, saved to `state_path`. The section index pages are
// left to the caller. Throws platform::IoError and project::CoreError.
void record_task_done(const project::Project& project, const std::string& id, const std::filesystem::path& path,
                      std::string_view text, const TaskNotes& notes, project::State& state,
                      const std::filesystem::path& state_path);

}  // namespace zorv::agents
