#include "agents/task_completion.hpp"

#include "agents/task_file.hpp"
#include "agents/task_select.hpp"

namespace zorv::agents {

void record_task_done(const project::Project& project, const std::string& id, const std::filesystem::path& path,
                      std::string_view text, const TaskNotes& notes, project::State& state,
                      const std::filesystem::path& state_path) {
    write_task_file(path, set_status_field(text, "done"));
    state.tasks[id] = "done";
    state.questions.erase(id);
    if (const auto* since = std::get_if<platform::FileTime>(&notes)) {
        knowledge::record_source_hashes(project, state, *since);
    } else {
        knowledge::detect_stale_notes(project, state, std::get<std::vector<std::string>>(notes));
    }
    project::save_state(state, state_path);
}

}  // namespace zorv::agents
