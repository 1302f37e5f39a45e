/*
 * Builds the parts of a baseline change: which inventory modules still lack a capability, the
 * proposal text, the hidden build folder name, the cleanup of build folders left behind, and the
 * agent task that asks for the inferred specs. select_baseline_modules returns pointers into the
 * caller's module vector, and baseline_proposal and baseline_task then read those pointers, so
 * that vector must stay alive and unchanged across the calls. baseline_task also reads the
 * project's task folder so that the new task depends on module tasks covering the same modules.
 */
#include "openspec/baseline.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "util/text_file.hpp"
#include "platform/folder.hpp"
#include "knowledge/knowledge.hpp"
#include "project/generated_file.hpp"
#include "platform/error.hpp"
#include "platform/file_status.hpp"
#include "platform/path_text.hpp"
#include "platform/tree_removal.hpp"
#include "util/markdown_text.hpp"

namespace zorv::openspec {

namespace fs = std::filesystem;

// A fixed checklist used as the change's task list; it names no module, so every baseline change
// gets the same text.
const std::string_view kBaselineTasks =
    "## 1. Revisión humana\n\n"
    "- [ ] 1.1 Revisar cada requisito inferido contra la intención de negocio\n"
    "- [ ] 1.2 Completar escenarios faltantes\n"
    "- [ ] 1.3 Validar con `openspec validate <cambio> --strict`\n"
    "- [ ] 1.4 Archivar el cambio con `openspec archive`\n";

namespace {

// An absent OpenSpec tree counts as having no capabilities, so every module is then eligible;
// names are compared exactly, case included.
bool is_capability(const std::optional<OpenSpecInfo>& info, const std::string& name) {
    if (!info) return false;
    return std::any_of(info->capabilities.begin(), info->capabilities.end(),
                       [&](const Capability& c) { return c.name == name; });
}

// Module names as they go into the task file, which writes them escaped the
// same way as the plan does.
std::string joined_names(const std::vector<const scan::ModuleInfo*>& modules) {
    // Names are joined with ", " in input order, each unchanged; an empty list gives an empty
    // string.
    std::string out;
    for (const auto* module : modules) {
        if (!out.empty()) out += ", ";
        out += module->name;
    }
    return out;
}

// The ids of the module tasks that cover one of the selected modules.
std::vector<std::string> module_task_ids(const fs::path& folder, const std::vector<const scan::ModuleInfo*>& modules) {
    // A missing task folder, or a path that is not a folder, gives no dependencies rather than an
    // error.
    std::vector<std::string> ids;
    if (!platform::file_status_or_missing(folder).is_folder()) return ids;
    for (const auto& name : platform::list_folder_sorted(folder)) {
        auto text = util::read_utf8_file(folder / platform::path_from_utf8(name));
        // Unreadable files and files without a parsable front matter are skipped; every file name
        // is tried, not only .md ones.
        if (!text) continue;
        auto task = agents::parse_task_file(*text);
        // Only module-type tasks count; a task whose module list names any selected module becomes
        // a dependency, e.g. "core, cli" matches module core.
        if (!task || task->type != "module") continue;
        bool covers = std::any_of(modules.begin(), modules.end(), [&](const scan::ModuleInfo* m) {
            return agents::list_contains(task->module, m->name);
        });
        // Each matching file adds its id, so two files that share an id add it twice.
        if (covers) ids.push_back(task->task_id);
    }
    // Ids are sorted as plain strings, not by the file names they came from, so "T-10" sorts
    // before "T-9".
    std::stable_sort(ids.begin(), ids.end());
    return ids;
}

}  // namespace

std::vector<const scan::ModuleInfo*> select_baseline_modules(const std::vector<scan::ModuleInfo>& modules,
                                                             const std::optional<OpenSpecInfo>& info,
                                                             const std::optional<std::string>& capability) {
    // Inventory order is kept; the pointers refer into `modules`, which must not be destroyed or
    // resized while they are in use.
    std::vector<const scan::ModuleInfo*> selected;
    for (const auto& module : modules) {
        // With a name given, only the module of exactly that name is considered, and it is still
        // dropped when a capability of that name exists.
        if (capability && module.name != *capability) continue;
        if (is_capability(info, module.name)) continue;
        selected.push_back(&module);
    }
    return selected;
}

std::string baseline_proposal(const std::vector<const scan::ModuleInfo*>& modules) {
    std::string out =
        "# Baseline inferido\n\n## Why\n\n"
        "El proyecto no tiene especificaciones para estas áreas. velmora-doc propone requisitos base inferidos del "
        "código por ingeniería inversa. Son **inferidos**: describen lo que el código hace, no una intención de "
        "negocio verificada, y deben revisarse antes de archivar el cambio.\n\n"
        "## What Changes\n\n";
    // One bullet per module; markdown_code_span wraps the name so that a backtick or line break in
    // it cannot end the span or start a heading.
    for (const auto* module : modules) {
        out += fmt::format("- Agrega requisitos inferidos para {}.\n", util::markdown_code_span(module->name));
    }
    return out;
}

fs::path baseline_build_folder(const fs::path& openspec_root, std::string_view change_name) {
    // A change named "baseline-x" is built in ".baseline-x.tmp". The leading dot hides it, and the
    // name matches the prefix and suffix that remove_stale_baseline_builds clears.
    return openspec_root / platform::path_from_utf8(fmt::format(".{}.tmp", change_name));
}

void remove_stale_baseline_builds(const fs::path& root, const fs::path& openspec_root) {
    // The check is made once, on a sample name of the build-folder form; when generated output is
    // not allowed there, nothing is removed.
    if (!project::check_generated_target(root, openspec_root / ".baseline.tmp").allowed) return;
    const std::vector<std::string> names = platform::list_folder_sorted_if_possible(openspec_root);
    // A link of that name is removed itself, never followed.
    for (const auto& name : names) {
        // Only names shaped like a baseline build folder are removed; other hidden or temporary
        // entries stay.
        if (name.starts_with(".baseline-") && name.ends_with(".tmp")) {
            platform::remove_tree_if_possible(openspec_root / platform::path_from_utf8(name));
        }
    }
}

agents::PlannedTask baseline_task(const project::Project& project, const std::vector<const scan::ModuleInfo*>& modules,
                                  std::string_view change_rel, std::string_view date) {
    agents::PlannedTask task;
    std::string compact(date);
    // Dashes are dropped, so a year-month-day date gives eight digits after "T-BASE-"; two runs on
    // the same day produce the same id.
    compact.erase(std::remove(compact.begin(), compact.end(), '-'), compact.end());
    task.task_id = "T-BASE-" + compact;
    task.kind = agents::TaskKind::SpecBaseline;
    task.status = project::TaskStatus::Pending;
    task.depends_on = module_task_ids(project::tasks_path(project), modules);

    const std::string knowledge = agents::knowledge_prefix(project.config).knowledge;
    for (const auto* module : modules) {
        const std::string& path = module->path;
        std::string pattern = path == "." ? "./*" : module->recursive ? path + "/**" : path + "/*";
        task.inputs.push_back(std::move(pattern));
        // Each module's knowledge note follows its source pattern.
        task.inputs.push_back(fmt::format("{}/modules/{}.md", knowledge, module->name));
    }
    // The features folder is listed once, after every module.
    task.inputs.push_back(knowledge + "/features/");
    task.produce.push_back(fmt::format("{}/specs/", change_rel));
    // The module list comes from joined_names, and each capability's spec path is placed inside
    // change_rel.
    task.objective = fmt::format(
        "Inferir specs base en formato OpenSpec para: {}. Por cada capability escribe {}/specs/<capability>/spec.md "
        "con `## ADDED Requirements`; cada requisito es `### Requirement: <título>` con una frase SHALL/MUST, una "
        "línea `> Inferido por velmora-doc · confianza: high|medium|low · evidencia: ruta:línea` y al menos un "
        "`#### Scenario:` con viñetas **WHEN**/**THEN**. Describe solo comportamiento verificable en el código; no "
        "afirmes intención de negocio (RF-158). No toques openspec/specs/.",
        joined_names(modules), change_rel);
    return task;
}

}  // namespace zorv::openspec
