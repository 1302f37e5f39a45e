/*
 * Builds the text of the files given to coding agents: the AGENTS.md heading, the generated
 * inventory region, the pointer file for each known adapter, and the skill files with their
 * headers and bodies. Every function takes detected project data (commands, entry points, modules,
 * secret patterns, CI files) and returns strings; nothing here touches the file system. The
 * knowledge folder is stripped of trailing slashes before it is joined into paths. Generated
 * regions are trimmed of trailing Unicode whitespace, so they end without a final newline.
 */
#include "core/agent_context.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace zorv::core {

namespace {

// Joins the entries, each wrapped in backticks, with ", ".
std::string join_wrapped(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The separator goes before every entry but the first, so an empty list gives an empty
        // string and a single entry gives no comma.
        if (i > 0) out += ", ";
        out += fmt::format("`{}`", items[i]);
    }
    return out;
}

// Caps on listed entry points and modules; longer inputs are cut without a note, keeping the first
// entries in their given order.
constexpr std::size_t kMaxEntrypoints = 15;
constexpr std::size_t kMaxModules = 25;

}  // namespace

// Walks backwards one code point at a time with ICU's U8_PREV and drops trailing characters for
// which u_isUWhiteSpace holds, so non-ASCII spaces such as U+00A0 or U+3000 are removed as well as
// ASCII blanks.
std::string trim_end_whitespace(std::string_view text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    // The length is held as int32_t because ICU's UTF-8 macros index with that type.
    auto end = static_cast<std::int32_t>(text.size());
    while (end > 0) {
        std::int32_t i = end;
        UChar32 c;
        U8_PREV(s, 0, i, c);
        // An ill-formed sequence decodes to a negative value; trimming stops there instead of
        // cutting bytes it cannot classify.
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = i;
    }
    return std::string(text.substr(0, static_cast<std::size_t>(end)));
}

// Removes every trailing '/', so "k//" becomes "k" and "/" becomes an empty string, which the
// module lines then render as "/modules/<name>.md".
std::string trim_knowledge_dir(std::string_view knowledge_dir) {
    while (knowledge_dir.ends_with('/')) knowledge_dir.remove_suffix(1);
    return std::string(knowledge_dir);
}

std::string agents_md_creation_text(std::string_view project_name) {
    return fmt::format("# {}\n\nContexto para agentes de IA.\n", project_name);
}

std::string context_region_text(std::string_view rendered_agents_template) {
    return trim_end_whitespace(rendered_agents_template);
}

// The commands heading is always written, with a placeholder line when none were detected; entry
// points and modules get a section only when non-empty; the sensitive-zones section is always
// written, with the openspec and CI lines only when they apply.
std::string agents_inventory_text(const ProjectRegionInputs& in) {
    std::string out = "## Proyecto (inventario de velmora-doc)\n\n### Comandos\n\n";
    if (in.commands.empty()) {
        out += "- (no se detectaron comandos de build/test; documéntalos aquí fuera de la región)\n";
    }
    for (const auto& c : in.commands) out += fmt::format("- {}: `{}`\n", c.kind, c.command);

    if (!in.entrypoints.empty()) {
        out += "\n### Puntos de entrada\n\n";
        // Only the first kMaxEntrypoints (15) entries are written; the rest are dropped.
        for (std::size_t i = 0; i < in.entrypoints.size() && i < kMaxEntrypoints; ++i) {
            out += fmt::format("- `{}`\n", in.entrypoints[i]);
        }
    }

    if (!in.modules.empty()) {
        auto knowledge = trim_knowledge_dir(in.knowledge_dir);
        out += "\n### Módulos\n\n";
        for (std::size_t i = 0; i < in.modules.size() && i < kMaxModules; ++i) {
            const auto& m = in.modules[i];
            // Each module line points at its page under the knowledge folder, e.g. knowledge_dir
            // "docs/k/", path "src/api", 12 files and name "api" give "- `src/api` (12 archivos) —
            // `docs/k/modules/api.md`".
            out += fmt::format("- `{}` ({} archivos) — `{}/modules/{}.md`\n", m.path, m.files,
                               knowledge, m.name);
        }
    }

    out += "\n### Zonas sensibles\n\n";
    out += fmt::format("- Nunca leas ni cites archivos de secretos: {}.\n",
                       join_wrapped(in.secrets_patterns));
    if (in.has_openspec) {
        out += "- `openspec/specs/` es normativo y de solo lectura; propone cambios en "
               "`openspec/changes/`.\n";
    }
    if (!in.ci_files.empty()) {
        out += fmt::format("- CI definido en: {}.\n", join_wrapped(in.ci_files));
    }
    // The final trim removes the last line's newline, so the region ends without one.
    return trim_end_whitespace(out);
}

// Maps an adapter name, matched exactly and case-sensitively, to its pointer file: a path, a
// second field that holds a front matter block for cursor and is empty otherwise, and the shared
// pointer text; any other name gives nullopt.
std::optional<PointerFile> pointer_file_for(std::string_view adapter) {
    if (adapter == "claude") {
        // Claude's body starts with the line "@AGENTS.md" and a blank line before the shared
        // pointer text.
        return PointerFile{"CLAUDE.md", "", fmt::format("@AGENTS.md\n\n{}", AGENTS_POINTER_TEXT)};
    }
    if (adapter == "cursor") {
        return PointerFile{
            std::string(CURSOR_RULE),
            "---\ndescription: Contexto del proyecto (velmora-doc)\nalwaysApply: true\n---\n\n",
            std::string(AGENTS_POINTER_TEXT)};
    }
    if (adapter == "copilot") {
        return PointerFile{".github/copilot-instructions.md", "", std::string(AGENTS_POINTER_TEXT)};
    }
    return std::nullopt;
}

std::string skill_relative_name(std::string_view name) {
    return fmt::format(".agents/skills/{}/SKILL.md", name);
}

std::string skill_header(const AgentSkill& skill) {
    return fmt::format("---\nname: {}\ndescription: {}\n---\n\n# {}\n", skill.name,
                       skill.description, skill.name);
}

std::string project_memory_skill_body(std::string_view knowledge_dir) {
    auto k = trim_knowledge_dir(knowledge_dir);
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

// Keeps only build, test and lint commands, in their given order; returns nullopt when none
// remain, which makes agent_skills leave the run-tests skill out.
std::optional<std::string> run_tests_skill_body(const std::vector<BuildCommand>& commands) {
    std::string lines;
    for (const auto& c : commands) {
        if (c.kind == "build" || c.kind == "test" || c.kind == "lint") {
            lines += fmt::format("- {}: `{}`\n", c.kind, c.command);
        }
    }
    if (lines.empty()) return std::nullopt;
    return "Comandos detectados en los manifiestos del proyecto:\n\n" + lines +
           "\nEjecuta primero el build, luego los tests. Si un test falla, cita el archivo y la "
           "línea del fallo en lugar de resumirlo.";
}

std::vector<AgentSkill> agent_skills(std::string_view knowledge_dir,
                                     const std::vector<BuildCommand>& commands) {
    std::vector<AgentSkill> skills;
    // The project-memory skill is always first; run-tests follows only when a build, test or lint
    // command was detected.
    skills.push_back({"project-memory",
                      "Cómo leer y actualizar la memoria del proyecto (hechos, convenciones, "
                      "decisiones y sesiones).",
                      project_memory_skill_body(knowledge_dir)});
    if (auto body = run_tests_skill_body(commands)) {
        skills.push_back({"run-tests",
                          "Cómo compilar, ejecutar los tests y el linter de este proyecto.",
                          std::move(*body)});
    }
    return skills;
}

}  // namespace zorv::core
