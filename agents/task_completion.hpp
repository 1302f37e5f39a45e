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

// Records the task `id`, whose file is `path`, as done: first a mark that the
// section index pages are due (see refresh_section_indexes); then the state,
// with the status "done", no open question, and the hashes of the sources
// behind `notes`, saved to `state_path`; last the file, replaced by `text` (its
// text as it stands, or as read before an interactive session whose edits to
// it are dropped) with the status "done". The file goes last because runs
// select tasks by it: a command killed before it leaves the task to be run
// again, never a task done whose state and hashes were not saved. Throws
// platform::IoError and project::CoreError.
void record_task_done(const project::Project& project, const std::string& id, const std::filesystem::path& path,
                      std::string_view text, const TaskNotes& notes, project::State& state,
                      const std::filesystem::path& state_path);

// Rewrites the section index pages, then drops the mark record_task_done
// leaves, so that a command killed between the two has its successor write
// them even when none of its own tasks ends done.
void refresh_section_indexes(const project::Project& project);
// Whether a task was recorded done since the section index pages were last
// rewritten by refresh_section_indexes.
bool section_indexes_due(const project::Project& project);

}  // namespace zorv::agents
