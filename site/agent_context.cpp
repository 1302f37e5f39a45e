/*
 * Writes the files that give coding agents the project's context. AGENTS.md gets a "context"
 * region rendered from the built-in template and, when an inventory is given, a "project" region
 * listing the detected commands, entry points, modules and sensitive zones. Each configured
 * adapter gets a pointer file, and skill files are written when skills are on. Every file goes
 * through update_managed_region_file under a named region and counts as written only when its text
 * changed. update_agent_context runs these steps in that order and returns the names written,
 * which print_context_updates reports. Every name taken from the repository is escaped before it
 * enters Markdown.
 */
#include "site/agent_context.hpp"

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "project/error.hpp"
#include "project/generated_file.hpp"
#include "project/managed.hpp"
#include "knowledge/templates.hpp"
#include "util/text_escape.hpp"
#include "util/utf8_text.hpp"
#include "platform/console.hpp"
#include "platform/file_status.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"

namespace zorv::site {

namespace {

// Joins the entries, each wrapped in backticks, with ", ".
std::string join_wrapped(const std::vector<std::string>& items) {
    std::string out;
    // For example {"a", "b"} gives "`a`, `b`", and an empty list gives an empty string.
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        out += fmt::format("`{}`", util::escape_control_and_zero_width_chars(items[i]));
    }
    return out;
}

// Longer lists are cut: only the first 15 entry points and the first 25 modules appear in the
// region, and the rest are left out without notice.
constexpr std::size_t kMaxEntrypoints = 15;
constexpr std::size_t kMaxModules = 25;

// Relative names and region names.
constexpr std::string_view AGENTS_MD = "AGENTS.md";
constexpr std::string_view CONTEXT_REGION = "context";
constexpr std::string_view PROJECT_REGION = "project";
constexpr std::string_view POINTER_REGION = "pointer";
constexpr std::string_view SKILL_REGION = "skill";
// This is the cursor rule's older name. move_legacy_cursor_rule renames it to CURSOR_RULE, and
// remove_context_leftovers still clears temporaries under it.
constexpr std::string_view LEGACY_CURSOR_RULE = ".cursor/rules/tarnel-doc.mdc";

}  // namespace

// Strips every trailing "/", so "kb/" and "kb//" both give "kb" and the module paths built from it
// never hold "//". A lone "/" becomes an empty string.
std::string trim_knowledge_dir(std::string_view knowledge_dir) {
    while (knowledge_dir.ends_with('/')) knowledge_dir.remove_suffix(1);
    return std::string(knowledge_dir);
}

std::string agents_md_creation_text(std::string_view project_name) {
    // This is the text a missing AGENTS.md starts from before its regions are placed. The project
    // name is escaped, so it cannot break the heading line.
    return fmt::format("# {}\n\nContexto para agentes de IA.\n",
                       util::escape_control_and_zero_width_chars(project_name));
}

std::string context_region_text(std::string_view rendered_agents_template) {
    // The region ends at its last non-whitespace character, and Unicode whitespace counts too.
    return std::string(util::rtrim_unicode_ws(rendered_agents_template));
}

std::string agents_inventory_text(const ProjectRegionInputs& in) {
    std::string out = "## Proyecto (inventario de velmora-doc)\n\n### Comandos\n\n";
    // With no commands, a placeholder line asks the user to document them outside the region. Text
    // written inside the region would be replaced on the next update.
    if (in.commands.empty()) {
        out += "- (no se detectaron comandos de build/test; documéntalos aquí fuera de la región)\n";
    }
    // Every name below comes from the repository: escaped, none can end its
    // line, its list item or the region.
    for (const auto& c : in.commands)
        out += fmt::format("- {}: `{}`\n", c.kind, util::escape_control_and_zero_width_chars(c.command));

    if (!in.entrypoints.empty()) {
        out += "\n### Puntos de entrada\n\n";
        for (std::size_t i = 0; i < in.entrypoints.size() && i < kMaxEntrypoints; ++i) {
            out += fmt::format("- `{}`\n", util::escape_control_and_zero_width_chars(in.entrypoints[i]));
        }
    }

    if (!in.modules.empty()) {
        // For example, knowledge "docs/kb/" and module "core" give the line
        // `docs/kb/modules/core.md`.
        auto knowledge = trim_knowledge_dir(in.knowledge_dir);
        out += "\n### Módulos\n\n";
        for (std::size_t i = 0; i < in.modules.size() && i < kMaxModules; ++i) {
            const auto& m = in.modules[i];
            out += fmt::format("- `{}` ({} archivos) — `{}/modules/{}.md`\n",
                               util::escape_control_and_zero_width_chars(m.path), m.files,
                               util::escape_control_and_zero_width_chars(knowledge),
                               util::escape_control_and_zero_width_chars(m.name));
        }
    }

    out += "\n### Zonas sensibles\n\n";
    // This line is always written, whatever the number of secret patterns.
    out += fmt::format("- Nunca leas ni cites archivos de secretos: {}.\n", join_wrapped(in.secrets_patterns));
    if (in.has_openspec) {
        out +=
            "- `openspec/specs/` es normativo y de solo lectura; propone cambios en "
            "`openspec/changes/`.\n";
    }
    if (!in.ci_files.empty()) {
        out += fmt::format("- CI definido en: {}.\n", join_wrapped(in.ci_files));
    }
    // The trailing newline is dropped as well, so the region ends on its last list item.
    return std::string(util::rtrim_unicode_ws(out));
}

// The adapter name chooses the file, the creation text and the region content. Claude's content
// starts with an "@AGENTS.md" line and Cursor's file starts from front matter. Any other adapter
// gives nullopt, and write_pointer_files skips it.
std::optional<PointerFile> pointer_file_for(std::string_view adapter) {
    if (adapter == "claude") {
        return PointerFile{"CLAUDE.md", "", fmt::format("@AGENTS.md\n\n{}", AGENTS_POINTER_TEXT)};
    }
    if (adapter == "cursor") {
        return PointerFile{std::string(CURSOR_RULE),
                           "---\ndescription: Contexto del proyecto (velmora-doc)\nalwaysApply: true\n---\n\n",
                           std::string(AGENTS_POINTER_TEXT)};
    }
    if (adapter == "copilot") {
        return PointerFile{".github/copilot-instructions.md", "", std::string(AGENTS_POINTER_TEXT)};
    }
    return std::nullopt;
}

// The name is not escaped here; every caller passes a name fixed in agent_skills.
std::string skill_relative_name(std::string_view name) { return fmt::format(".agents/skills/{}/SKILL.md", name); }

std::string skill_header(const AgentSkill& skill) {
    // This header is the skill file's creation text: front matter with name and description, then
    // a title repeating the name.
    return fmt::format("---\nname: {}\ndescription: {}\n---\n\n# {}\n", skill.name, skill.description, skill.name);
}

// Body of the project-memory skill; `knowledge_dir` as configured (trimmed here).
static std::string project_memory_skill_body(std::string_view knowledge_dir) {
    auto k = util::escape_control_and_zero_width_chars(trim_knowledge_dir(knowledge_dir));
    // {0} is the trimmed, escaped knowledge folder, used at all three places.
    return fmt::format(
        "1. Al empezar, lee `{0}/memory/facts.md`, `conventions.md`, `decisions.md` y "
        "`open-questions.md`.\n"
        "2. Al terminar, crea `{0}/memory/sessions/<AAAA-MM-DD>-<tema>.md` con la plantilla "
        "`{0}/_templates/session.md`.\n"
        "3. Promueve a la memoria estable solo lo verificado, con el formato "
        "`- AAAA-MM-DD · afirmación · fuente: ruta:línea`.\n"
        "4. Si algo contradice la memoria, regístralo en `open-questions.md` en vez de "
        "sobrescribir la entrada.",
        k);
}

std::optional<std::string> run_tests_skill_body(const std::vector<BuildCommand>& commands) {
    std::string lines;
    for (const auto& c : commands) {
        // Only the kinds build, test and lint are listed; any other kind is left out of the skill.
        if (c.kind == "build" || c.kind == "test" || c.kind == "lint") {
            lines += fmt::format("- {}: `{}`\n", c.kind, util::escape_control_and_zero_width_chars(c.command));
        }
    }
    // With none of those kinds there is no body, so agent_skills adds no run-tests skill.
    if (lines.empty()) return std::nullopt;
    return "Comandos detectados en los manifiestos del proyecto:\n\n" + lines +
           "\nEjecuta primero el build, luego los tests. Si un test falla, cita el archivo y la "
           "línea del fallo en lugar de resumirlo.";
}

std::vector<AgentSkill> agent_skills(std::string_view knowledge_dir, const std::vector<BuildCommand>& commands) {
    std::vector<AgentSkill> skills;
    // project-memory is always the first skill; run-tests follows it only when
    // run_tests_skill_body finds commands.
    skills.push_back({"project-memory",
                      "Cómo leer y actualizar la memoria del proyecto (hechos, convenciones, "
                      "decisiones y sesiones).",
                      project_memory_skill_body(knowledge_dir)});
    if (auto body = run_tests_skill_body(commands)) {
        skills.push_back(
            {"run-tests", "Cómo compilar, ejecutar los tests y el linter de este proyecto.", std::move(*body)});
    }
    return skills;
}

namespace {

namespace fs = std::filesystem;

// Declared ahead because detect_commands calls it before its definition.
BuildDetectInputs build_detect_inputs(const scan::Inventory& inventory);

// Places `regions` into the context file `relative` (its creation text
// standing for a missing file) and writes it when its text changed. Returns
// whether it was written.
bool update_context_file(const project::Project& project, std::string_view relative, std::string_view creation_text,
                         std::span<const project::RegionText> regions) {
    // Any outcome other than Written, such as an unchanged file, gives false, so that file is left
    // out of the reported names.
    return project::update_managed_region_file(project.root, platform::path_from_utf8(relative), regions,
                                               {.creation_text = creation_text})
               .outcome == project::ManagedFileOutcome::Written;
}

// The same for one region.
bool update_single_region(const project::Project& project, std::string_view relative, std::string_view creation_text,
                          std::string_view region, std::string_view content) {
    const project::RegionText text{region, content};
    // The span covers one local RegionText, which lives until the call returns.
    return update_context_file(project, relative, creation_text, std::span(&text, 1));
}

// Gives a legacy cursor rule the current name, when it is a regular file and
// the current rule does not exist. Neither path may involve a link.
void move_legacy_cursor_rule(const project::Project& project) {
    const project::GeneratedTarget legacy =
        project::check_generated_target(project.root, platform::path_from_utf8(LEGACY_CURSOR_RULE));
    const project::GeneratedTarget current =
        project::check_generated_target(project.root, platform::path_from_utf8(CURSOR_RULE));
    // A target check that refuses either path stops the move.
    if (!legacy.allowed || !current.allowed) return;
    // The legacy rule is read without following links, so only a regular file is moved.
    if (!platform::file_status_or_missing(legacy.path, platform::Links::no_follow).is_regular()) return;
    // Only a current rule known to be absent lets the legacy one take its name.
    try {
        // If checking the current rule fails, or the rule exists in any form, nothing is renamed.
        // rename_replacing would otherwise overwrite it.
        if (platform::file_status(current.path, platform::Links::no_follow).exists()) return;
    } catch (const platform::IoError&) {
        return;
    }
    project::core_io([&] { platform::rename_replacing(legacy.path, current.path); });
}

std::vector<BuildCommand> detect_commands(const project::Project& project, const scan::Inventory& inventory) {
    return detect_build_commands(project.root, build_detect_inputs(inventory));
}

// What command detection reads of an inventory.
BuildDetectInputs build_detect_inputs(const scan::Inventory& inventory) {
    BuildDetectInputs in;
    // The inventory names languages by display name, and only "Python" matters to detection.
    in.has_python_language = inventory.languages.count("Python") > 0;
    in.test_files = inventory.test_files;
    in.frameworks = inventory.frameworks;
    in.test_frameworks = inventory.test_frameworks;
    return in;
}

// What the "project" region is built from: the inventory, the configuration
// (knowledge folder as configured, secret patterns) and the detected commands.
ProjectRegionInputs project_region_inputs(const project::Project& project, const scan::Inventory& inventory,
                                          std::vector<BuildCommand> commands) {
    ProjectRegionInputs in;
    in.commands = std::move(commands);
    in.entrypoints = inventory.entrypoints;
    for (const auto& m : inventory.modules) in.modules.push_back({m.name, m.path, m.files});
    in.knowledge_dir = project.config.paths.knowledge;
    in.secrets_patterns = project.config.scan.secrets_patterns;
    in.has_openspec = inventory.openspec.has_value();
    in.ci_files = inventory.ci_files;
    return in;
}

// AGENTS.md: region "context" always, region "project" with an inventory.
// Returns whether the file was written.
bool write_agents_md(const project::Project& project, const scan::Inventory* inventory) {
    const std::string rendered = knowledge::render_builtin_template(
        "agents.md", {{"project_name", util::escape_control_and_zero_width_chars(project.config.project.name)},
                      {"knowledge_dir", util::escape_control_and_zero_width_chars(project.config.paths.knowledge)}});
    const std::string context = context_region_text(rendered);
    std::vector<project::RegionText> regions{{CONTEXT_REGION, context}};
    std::string inventory_text;
    if (inventory != nullptr) {
        // Commands are detected here and again in write_skills, so one update with an inventory
        // runs detection twice.
        const auto inputs = project_region_inputs(project, *inventory, detect_commands(project, *inventory));
        inventory_text = agents_inventory_text(inputs);
        regions.push_back({PROJECT_REGION, inventory_text});
    }
    // The creation text is built from the unescaped name because agents_md_creation_text escapes
    // it itself.
    return update_context_file(project, AGENTS_MD, agents_md_creation_text(project.config.project.name), regions);
}

// The pointer files of `context.adapters`, in that order. Returns the relative
// names written.
std::vector<std::string> write_pointer_files(const project::Project& project) {
    std::vector<std::string> written;
    for (const auto& adapter : project.config.context.adapters) {
        auto pointer = pointer_file_for(adapter);
        if (!pointer) continue;
        // The legacy rule is renamed before the update, so the update finds the existing file
        // instead of creating a second one.
        if (adapter == "cursor") move_legacy_cursor_rule(project);
        if (update_single_region(project, pointer->relative_name, pointer->creation_text, POINTER_REGION,
                                 pointer->region_content)) {
            written.push_back(pointer->relative_name);
        }
    }
    return written;
}

// The skill files (only when `context.skills` is on). Returns the relative
// names written.
std::vector<std::string> write_skills(const project::Project& project, const scan::Inventory& inventory) {
    std::vector<std::string> written;
    if (!project.config.context.skills) return written;
    for (const auto& skill : agent_skills(project.config.paths.knowledge, detect_commands(project, inventory))) {
        const std::string relative = skill_relative_name(skill.name);
        if (update_single_region(project, relative, skill_header(skill), SKILL_REGION, skill.body)) {
            written.push_back(relative);
        }
    }
    return written;
}

}  // namespace

std::vector<std::string> update_agent_context(const project::Project& project, const scan::Inventory* inventory) {
    std::vector<std::string> written;
    // Names come back in this order: AGENTS.md, then pointer files in adapter order, then skills.
    if (write_agents_md(project, inventory)) written.emplace_back(AGENTS_MD);
    for (auto& name : write_pointer_files(project)) written.push_back(std::move(name));
    // Without an inventory, AGENTS.md gets only its context region and no skills are written.
    if (inventory != nullptr) {
        for (auto& name : write_skills(project, *inventory)) written.push_back(std::move(name));
    }
    return written;
}

void remove_context_leftovers(const project::Project& project) {
    std::vector<std::string> names{std::string(AGENTS_MD), std::string(LEGACY_CURSOR_RULE), "llms.txt"};
    // pointer_file_for returns a file for each of these three adapters, so the optional always
    // holds one.
    for (const char* adapter : {"claude", "cursor", "copilot"})
        names.push_back(pointer_file_for(adapter)->relative_name);
    for (const auto& name : names) {
        const auto target = project::check_generated_target(project.root, platform::path_from_utf8(name));
        // Paths the target check refuses are skipped; for the rest, only dead temporaries are
        // removed and the files themselves stay.
        if (target.allowed) platform::remove_dead_temporaries_of(target.path);
    }
}

void print_context_updates(const std::vector<std::string>& names) {
    // Writes one line per name to stderr, in the order given.
    for (const auto& name : names) platform::write_text(stderr, fmt::format("actualizado {}\n", name));
}

}  // namespace zorv::site
