#pragma once
// Texts of the agent context files (AGENTS.md, the pointer files of the agent
// tools and the skills): the creation text of each file and the content of
// each managed region, built from plain values; and the writer that keeps
// those files current inside a project.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "site/build_commands.hpp"
#include "scan/inventory.hpp"
#include "project/project.hpp"

namespace zorv::site {

// The pointer sentence that sends an agent tool to AGENTS.md (one line, no newline).
inline constexpr std::string_view AGENTS_POINTER_TEXT =
    "Las instrucciones de este proyecto viven en `AGENTS.md` (contexto, comandos, memoria y "
    "reglas). Léelo completo antes de trabajar; no dupliques aquí su contenido.";

// Relative names and region names.
inline constexpr std::string_view CURSOR_RULE = ".cursor/rules/velmora-doc.mdc";

// The knowledge folder with every trailing "/" removed.
std::string trim_knowledge_dir(std::string_view knowledge_dir);

// Creation text of AGENTS.md: "# <name>", an empty line, "Contexto para agentes de IA.".
std::string agents_md_creation_text(std::string_view project_name);

// Content of the "context" region of AGENTS.md from the already rendered
// built-in template `agents.md` (variables `project_name` and `knowledge_dir`,
// the latter as configured): the text without trailing white space.
std::string context_region_text(std::string_view rendered_agents_template);

// One module as listed in the "project" region.
struct ContextModule {
    std::string name;
    std::string path;
    std::uint64_t files = 0;
};

// What the "project" region of AGENTS.md is built from.
struct ProjectRegionInputs {
    std::vector<BuildCommand> commands;    // every detected command, in detection order
    std::vector<std::string> entrypoints;  // inventory order
    std::vector<ContextModule> modules;    // inventory order
    std::string knowledge_dir;             // as configured (trimmed here)
    std::vector<std::string> secrets_patterns;
    bool has_openspec = false;          // the inventory holds an OpenSpec entry
    std::vector<std::string> ci_files;  // inventory order
};

// Content of the "project" region of AGENTS.md.
std::string agents_inventory_text(const ProjectRegionInputs& inputs);

// The pointer file of one context adapter ("claude", "cursor" or "copilot").
struct PointerFile {
    std::string relative_name;   // e.g. "CLAUDE.md"
    std::string creation_text;   // text of a missing file, before the region
    std::string region_content;  // content of the "pointer" region
};

// The pointer file selected by an adapter name (exact, case-sensitive match),
// or nothing for any other name.
std::optional<PointerFile> pointer_file_for(std::string_view adapter);

// One skill under .agents/skills/<name>/SKILL.md.
struct AgentSkill {
    std::string name;
    std::string description;
    std::string body;  // content of the "skill" region
};

// ".agents/skills/<name>/SKILL.md".
std::string skill_relative_name(std::string_view name);

// Creation text of a SKILL.md: front matter with name and description, then "# <name>".
std::string skill_header(const AgentSkill& skill);

// Body of the run-tests skill from the detected commands (kinds build, test
// and lint, in detection order), or nothing when none of those kinds is present.
std::optional<std::string> run_tests_skill_body(const std::vector<BuildCommand>& commands);

// The skills to write, in order: project-memory, then run-tests when it has a body.
std::vector<AgentSkill> agent_skills(std::string_view knowledge_dir, const std::vector<BuildCommand>& commands);

// Writing the context files of a project. Each file is read once, every
// region is placed in memory, and the file is written at most once and only
// when its text changed. Text outside the regions is kept byte for byte.
// Files go through write_generated_file: a target that is (or lies below) a
// symbolic link, or lies outside the root, is skipped with a notice on stderr
// and not listed; writes are atomic.
// Throws CoreError: Validation for a file that is not UTF-8 or has broken
// markers (that file is left untouched), Io for read, move, folder-creation
// and write failures. The first error ends the call; files written before it
// stay written.

// AGENTS.md, the pointer files and, with an inventory, the skills. Returns
// the relative names ("/" separators) of the files written, in writing order.
std::vector<std::string> update_agent_context(const project::Project& project,
                                              const scan::Inventory* inventory = nullptr);

// Removes the temporary files that killed writers left beside AGENTS.md, every
// pointer file (of any adapter) and llms.txt. The scan counts them otherwise:
// they sit beside files it leaves out, not inside a folder it skips. Targets
// that lie below a link or outside the root are left alone.
void remove_context_leftovers(const project::Project& project);

// Prints "actualizado NAME" on stderr for each name, in order.
void print_context_updates(const std::vector<std::string>& names);

}  // namespace zorv::site
