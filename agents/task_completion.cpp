/*
 * Marks tasks done and tracks, through an empty marker file in the workspace, whether the section
 * index pages still need rewriting: record_task_done creates the marker first,
 * refresh_section_indexes removes it only after the pages are written, and section_indexes_due
 * tests for it.
 */
#include "agents/task_completion.hpp"

#include "agents/task_file.hpp"
#include "agents/task_select.hpp"
#include "knowledge/section_index.hpp"
#include "platform/file_status.hpp"
#include "platform/fs.hpp"

namespace zorv::agents {

namespace {

std::filesystem::path indexes_due_mark(const project::Project& project) {
    return project.workspace / "section-indexes-due";
}

}  // namespace

void record_task_done(const project::Project& project, const std::string& id, const std::filesystem::path& path,
                      std::string_view text, const TaskNotes& notes, project::State& state,
                      const std::filesystem::path& state_path) {
    const auto mark = indexes_due_mark(project);
    // Only the marker's existence matters, so it is written empty and only when absent; a link at
    // that path is not followed.
    if (!platform::file_status_or_missing(mark, platform::Links::no_follow).exists()) {
        platform::atomic_write(mark, "");
    }
    state.tasks[id] = "done";
    state.questions.erase(id);
    // A start time selects record_source_hashes; otherwise the list of note paths goes to
    // detect_stale_notes.
    if (const auto* since = std::get_if<platform::FileTime>(&notes)) {
        knowledge::record_source_hashes(project, state, *since);
    } else {
        knowledge::detect_stale_notes(project, state, std::get<std::vector<std::string>>(notes));
    }
    project::save_state(state, state_path);
    write_task_file(path, set_status_field(text, "done"));
}

void refresh_section_indexes(const project::Project& project) {
    const auto& config = project.config;
    knowledge::write_section_indexes(project.root, config.paths.knowledge, config.links.style);
    // A mark that stays only makes the next run rewrite pages already up to date.
    platform::remove_entry_if_possible(indexes_due_mark(project));
}

bool section_indexes_due(const project::Project& project) {
    return platform::file_status_or_missing(indexes_due_mark(project), platform::Links::no_follow).exists();
}

}  // namespace zorv::agents
