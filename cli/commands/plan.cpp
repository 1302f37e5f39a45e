#include "cli/commands/plan.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "cli/output.hpp"
#include "platform/folder.hpp"
#include "knowledge/knowledge.hpp"
#include "platform/error.hpp"
#include "platform/file_status.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"
#include "project/state.hpp"
#include "util/hash.hpp"

namespace zorv::cli {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void no_inventory() { throw platform::Error("no hay inventario; ejecuta `zorv scan` primero"); }

scan::Inventory read_inventory(const project::Project& project) {
    const fs::path path = project::inventory_file_path(project);
    if (!platform::is_file(path)) no_inventory();
    // Read as a stream: the plan needs only the first few markers of what may
    // be millions.
    scan::MarkerList markers;
    scan::Inventory inventory = scan::read_inventory_file(path, [&](const scan::MarkerView& m) {
        if (agents::plan_keeps_marker(m.kind, markers)) markers.append(m.kind, m.path, m.line, m.text);
    });
    inventory.markers = std::move(markers);
    return inventory;
}

// Whether the rendered task reads back as the existing one in type, module
// and outputs.
bool same_definition(const agents::TaskFile& planned, const agents::TaskFile& existing) {
    return planned.type == existing.type && planned.module == existing.module && planned.produce == existing.produce;
}

// One entry of the tasks folder as read.
struct FolderEntry {
    std::optional<std::string> text_hash;  // a regular file that could be read
    std::optional<agents::TaskFile> task;  // ... and is a task file
};

FolderEntry read_folder_entry(const fs::path& path) {
    FolderEntry entry;
    std::string text;
    try {
        text = platform::read_file(path);
    } catch (const platform::IoError&) {
        return entry;  // folders, pipes and unreadable files are passed over
    }
    entry.text_hash = util::hash_bytes(text);
    entry.task = agents::parse_task_file(text);
    return entry;
}

// The mark of a plan being written, in the working area: the ids of the task
// files that runs cut short created (one a line). It is removed once the plan
// is complete.
fs::path plan_mark_path(const project::Project& project) { return project.workspace / "plan-pending"; }

std::set<std::string> read_plan_mark(const fs::path& mark) {
    std::set<std::string> ids;
    std::optional<std::string> text;
    try {
        text = platform::read_file_if_exists(mark);
    } catch (const platform::IoError& e) {
        throw platform::file_read_error(platform::utf8_of(mark), e);
    }
    if (!text) return ids;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        if (end == std::string_view::npos) break;  // written whole, so never cut: not a mark of ours
        if (end > 0) ids.emplace(rest.substr(0, end));
        rest.remove_prefix(end + 1);
    }
    return ids;
}

void write_plan_mark(const fs::path& mark, const std::set<std::string>& ids) {
    std::string text;
    for (const auto& id : ids) text += id + "\n";
    try {
        platform::atomic_write(mark, text);
    } catch (const platform::IoError& e) {
        throw platform::file_write_error(platform::utf8_of(mark), e);
    }
}

void remove_plan_mark(const fs::path& mark) {
    try {
        platform::remove_entry(mark);
    } catch (const platform::IoError& e) {
        throw platform::Error::from_exception(e, std::current_exception())
            .context(fmt::format("no se pudo borrar {}", platform::utf8_of(mark)));
    }
}

}  // namespace

// "pequeño", "mediano" or "grande".
static std::string_view plan_size_label(agents::PlanSize size) {
    switch (size) {
        case agents::PlanSize::Small: return "pequeño";
        case agents::PlanSize::Medium: return "mediano";
        case agents::PlanSize::Large: return "grande";
    }
    return "";
}

std::string plan_profile_line(const scan::Inventory& inventory, const project::PlanSection& plan,
                              std::size_t module_batches) {
    return fmt::format(
        "perfil: {} ({} archivos de código, {} módulos en {} grupos) · ajustable con [plan] size = "
        "\"small|medium|large\"\n",
        plan_size_label(agents::plan_size(inventory, plan)), agents::count_code_files(inventory),
        inventory.modules.size(), module_batches);
}

bool task_passes_filters(const agents::PlannedTask& task, const PlanArgs& args) {
    if (args.module && !agents::list_contains(task.module, *args.module)) return false;
    if (args.type && agents::task_kind_text(task.kind) != *args.type) return false;
    if (args.path) {
        const std::string& path = *args.path;
        const bool in_inputs = std::any_of(task.inputs.begin(), task.inputs.end(), [&](const std::string& input) {
            return input.find(path) != std::string::npos;
        });
        if (!in_inputs && !agents::list_contains(task.module, path)) return false;
    }
    return true;
}

namespace {

// The plan already in a tasks folder.
struct ExistingPlan {
    // The task files by id; of two files with the same id the one listed last wins.
    std::map<std::string, agents::TaskFile> tasks;
    // The name of the file each task was read from, by id.
    std::unordered_map<std::string, std::string> sources;
    // The content hash of every regular file of the folder, by name.
    std::unordered_map<std::string, std::string> text_hashes;
};

}  // namespace

// Reads every entry of the folder in name order (regular files only: a named
// pipe is never waited on; unreadable entries and texts that are not task
// files are passed over). The baseline task, which `spec baseline` writes
// there, is no part of the plan. Throws platform::IoError when the folder
// cannot be listed.
static ExistingPlan read_existing_plan(const fs::path& folder) {
    ExistingPlan existing;
    const std::string_view baseline_kind = agents::task_kind_text(agents::TaskKind::SpecBaseline);
    for (const auto& name : platform::list_folder_sorted(folder)) {
        FolderEntry entry = read_folder_entry(folder / platform::path_from_utf8(name));
        if (entry.text_hash) existing.text_hashes.emplace(name, std::move(*entry.text_hash));
        if (entry.task && entry.task->type != baseline_kind) {
            existing.sources.insert_or_assign(entry.task->task_id, name);
            std::string id = entry.task->task_id;
            existing.tasks.insert_or_assign(std::move(id), std::move(*entry.task));
        }
    }
    return existing;
}

void cmd_plan(const project::Project& project, const PlanArgs& args) {
    // Inventory, plan, folder and rules.
    const scan::Inventory inventory = read_inventory(project);
    const auto& plan = project.config.plan;
    const std::vector<agents::PlannedTask> tasks =
        agents::plan_tasks(inventory, plan, project.config.paths.knowledge, inventory.openspec.has_value());
    const fs::path folder = project::tasks_path(project);
    const agents::TaskRules rules = agents::knowledge_prefix(project.config);
    platform::create_folders(folder);

    // Profile line, before anything else is decided.
    const auto batches = static_cast<std::size_t>(std::count_if(
        tasks.begin(), tasks.end(), [](const agents::PlannedTask& t) { return t.kind == agents::TaskKind::Module; }));
    print_flushed(plan_profile_line(inventory, plan, batches));

    // The existing plan, and whether the new one may be merged with it.
    // Temporary files a killed run left behind are no task files.
    std::set<std::string> planned_names;
    for (const auto& task : tasks) planned_names.insert(fmt::format("{}.md", task.task_id));
    platform::remove_dead_temporaries_in(
        folder, [&](std::string_view name) { return planned_names.count(std::string(name)) > 0; });
    const ExistingPlan existing_plan = read_existing_plan(folder);
    const std::map<std::string, agents::TaskFile>& existing = existing_plan.tasks;
    const bool filtered = args.module || args.type || args.path;

    // The tasks a run cut short created are no plan of the user's: the shape
    // is checked against what was there before that run, as it was then.
    const fs::path mark = plan_mark_path(project);
    const std::set<std::string> cut_short = read_plan_mark(mark);
    std::set<std::string> before;
    for (const auto& [id, task] : existing) {
        if (!cut_short.count(id)) before.insert(id);
    }
    const bool same_ids = before.size() == tasks.size() &&
                          std::all_of(tasks.begin(), tasks.end(),
                                      [&](const agents::PlannedTask& t) { return before.count(t.task_id) > 0; });
    if (!before.empty() && !same_ids && !args.force && !filtered) {
        print_flushed(
            fmt::format("el plan actual tiene {} tareas y el nuevo tendría {}: no se mezclan.\n"
                        "Para reemplazarlo: `zorv plan --force` (las tareas sin cambios conservan su "
                        "estado).\n",
                        existing.size(), tasks.size()));
        return;
    }

    // The files this run creates are marked before the first is written, so
    // that a rerun after a kill tells them from a plan of the user's.
    std::set<std::string> created = cut_short;
    for (const auto& task : tasks) {
        if (!task_passes_filters(task, args)) continue;
        const fs::path file = folder / platform::path_from_utf8(fmt::format("{}.md", task.task_id));
        if (!platform::file_status_or_missing(file, platform::Links::no_follow).exists()) created.insert(task.task_id);
    }
    if (created.size() != cut_short.size()) write_plan_mark(mark, created);

    // Writing.
    std::size_t written = 0;
    std::size_t kept = 0;
    std::size_t deleted = 0;
    for (const auto& task : tasks) {
        if (!task_passes_filters(task, args)) continue;
        const std::string name = fmt::format("{}.md", task.task_id);
        const fs::path file = folder / platform::path_from_utf8(name);
        const auto status = platform::file_status_or_missing(file, platform::Links::no_follow);
        // A file that a run cut short created is this run's to write as well.
        const bool exists = status.exists();
        if (!args.force && exists && !cut_short.count(task.task_id)) continue;
        std::string text = agents::render_task_file(task, rules);
        const auto old_hash = existing_plan.text_hashes.find(name);
        const bool old_text_known = status.is_regular() && old_hash != existing_plan.text_hashes.end();
        bool unchanged = false;
        if (auto old = existing.find(task.task_id); old != existing.end()) {
            std::string with_old_status = agents::set_status_field(text, agents::yaml_field_value(old->second.status));
            bool same = false;
            if (old_text_known && existing_plan.sources.at(task.task_id) == name &&
                old_hash->second == util::hash_bytes(with_old_status)) {
                // The usual case: the task was read from this very file, which
                // holds that text already, so its definition is the same.
                same = unchanged = true;
            } else {
                auto planned = agents::parse_task_file(text);
                same = planned && same_definition(*planned, old->second);
            }
            if (same) {
                text = std::move(with_old_status);
                // One that a run cut short wrote was never the user's.
                if (!cut_short.count(task.task_id)) ++kept;
            }
        }
        // A regular file that already holds this very text is not replaced:
        // the result is the same, and replacing thousands of files costs seconds.
        if (!unchanged && old_text_known) unchanged = old_hash->second == util::hash_bytes(text);
        if (!unchanged) platform::atomic_write(file, text, {.flush = false, .sweep = false});
        ++written;
    }

    // Pruning of the tasks no longer planned: their entries in the state go
    // first, so that a run cut short between the two still finds the files
    // to prune.
    std::set<std::string_view> planned_ids;
    for (const auto& task : tasks) planned_ids.insert(task.task_id);
    if (args.force && !filtered) {
        const fs::path state_path = project::state_file_path(project);
        project::State state = project::load_state(state_path);
        std::vector<std::string_view> dropped;
        for (const auto& [id, task] : existing) {
            if (planned_ids.count(id)) continue;
            state.tasks.erase(id);
            state.questions.erase(id);
            dropped.push_back(id);
        }
        project::save_state(state, state_path);
        for (const auto id : dropped) {
            platform::remove_entry_if_possible(folder / platform::path_from_utf8(fmt::format("{}.md", id)));
            ++deleted;
        }
    } else {
        // What a run cut short created for a plan that is no longer this one.
        for (const auto& id : cut_short) {
            if (planned_ids.count(id) || !existing.count(id)) continue;
            platform::remove_entry_if_possible(folder / platform::path_from_utf8(fmt::format("{}.md", id)));
            ++deleted;
        }
    }
    remove_plan_mark(mark);

    // Summary.
    print(fmt::format("plan: {} tareas ({} escritas, {} conservan su estado, {} eliminadas) en {}\n", tasks.size(),
                      written, kept, deleted, project::shown_path(project, folder)));
    if (written > 0) print("Siguiente paso: `zorv inspect` o `zorv task list`.\n");
    std::fflush(stdout);
}

}  // namespace zorv::cli
