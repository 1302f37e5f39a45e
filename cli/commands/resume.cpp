#include "cli/commands/resume.hpp"

#include <cstdio>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cli/output.hpp"
#include "util/folder_listing.hpp"
#include "util/text_file.hpp"
#include "platform/folder.hpp"
#include "agents/run_loop.hpp"
#include "agents/task_select.hpp"
#include "cli/project_context.hpp"
#include "cli/run_progress.hpp"
#include "cli/run_summary.hpp"
#include "cli/terminal_ui.hpp"
#include "knowledge/knowledge.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/lock.hpp"
#include "platform/path_text.hpp"
#include "project/project.hpp"
#include "project/registry.hpp"
#include "util/text_escape.hpp"

namespace zorv::cli {

namespace fs = std::filesystem;

namespace {

// The task files with work left in `folder`: names "<stem>.md" with a
// non-empty stem whose text reads as UTF-8 and has work (`running` ones too
// when `running_left` says their run is over); files that cannot be read are
// not counted. A missing folder, or one that is not a directory, counts 0.
// Throws platform::IoError when an existing folder cannot be listed.
std::size_t count_tasks_with_work(const fs::path& folder, bool running_left);

// A registered project with work left.
struct Candidate {
    std::string id;
    std::string name;
    std::string path;
    std::size_t tasks = 0;
};

project::Project open_registered(std::string_view key) {
    const project::Registry registry = project::load_registry();
    const auto entry = project::find_registry_entry(registry, key);
    if (!entry) throw platform::Error(fmt::format("proyecto '{}' no registrado", key));
    return project::open_project_dir(platform::path_from_utf8(entry->path));
}

// The registered projects whose task files still have work, in registry
// order. Projects that do not open are passed over in silence.
std::vector<Candidate> candidates() {
    std::vector<Candidate> found;
    for (const auto& entry : project::load_registry().projects) {
        std::optional<project::Project> project;
        try {
            project = project::open_project_dir(platform::path_from_utf8(entry.path));
        } catch (...) {
            continue;
        }
        // A tasks folder that is there but cannot be listed ends the command.
        // A task left `running` by a run that was stopped is work left too.
        const std::size_t count =
            count_tasks_with_work(project::tasks_path(*project), !agents::running_task_agent_alive(*project));
        if (count > 0) found.push_back(Candidate{entry.id, entry.name, entry.path, count});
    }
    return found;
}

project::Project choose_project() {
    const std::vector<Candidate> list = candidates();
    if (list.empty()) throw platform::Error("no hay proyectos con trabajo pendiente");
    const Candidate* chosen = &list.front();
    if (list.size() > 1) {
        print("proyectos con trabajo pendiente:\n");
        for (const auto& c : list) {
            print(fmt::format("  {} ({} tareas) — {}\n", util::escape_control_chars(c.name), c.tasks,
                              util::escape_control_chars(c.path)));
        }
        std::fflush(stdout);
        const std::string answer = prompt_text("¿Cuál retomar?", list.front().name);
        chosen = nullptr;
        for (const auto& c : list) {
            if (c.name == answer || c.id == answer) {
                chosen = &c;
                break;
            }
        }
        if (!chosen) throw platform::Error("elección inválida");
    }
    return project::open_project_dir(platform::path_from_utf8(chosen->path));
}

// Whether a task file's whole text holds "status: pending" or "status:
// failed" anywhere, or "status: running" with `running_left` (a plain
// substring test; the front matter is not read).
bool task_text_has_work(std::string_view text, bool running_left) {
    return text.find("status: pending") != std::string_view::npos ||
           text.find("status: failed") != std::string_view::npos ||
           (running_left && text.find("status: running") != std::string_view::npos);
}

std::size_t count_tasks_with_work(const fs::path& folder, bool running_left) {
    if (!platform::is_folder(folder)) return 0;
    std::size_t count = 0;
    for (const auto& name : platform::list_folder_sorted(folder)) {
        const fs::path path = folder / platform::path_from_utf8(name);
        if (!util::has_md_extension(path)) continue;
        const auto text = util::read_utf8_file(path);
        if (text && task_text_has_work(*text, running_left)) ++count;
    }
    return count;
}

}  // namespace

void cmd_resume(ResumeArgs args, const std::optional<std::string>& project_key) {
    // The project: by key, or chosen among those with work left.
    const std::optional<std::string> key = args.project ? args.project : project_key;
    const project::Project project = key ? open_registered(*key) : choose_project();

    // The run.
    touch_registry(project, "resume");
    const std::string agent = args.agent.value_or(project.config.agent.default_);
    print(fmt::format("retomando {} (agente: {})\n", util::escape_control_chars(project.config.project.name),
                      util::escape_control_chars(agent)));

    RunProgressSink progress = start_run_progress(agent, is_headless_adapter(project, agent));

    // Taken after the registry update; held until the command ends.
    const platform::FileLock lock = project::project_lock(project, "resume");

    agents::RunOptions options;
    options.agent = agent;
    options.model = args.model;
    options.resume = true;
    run_and_print_summary(project, std::move(options), std::move(progress));
}

}  // namespace zorv::cli
