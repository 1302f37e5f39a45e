#include "cli/commands/init.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "agents/adapter_check.hpp"
#include "cli/output.hpp"
#include "cli/project_context.hpp"
#include "cli/terminal_ui.hpp"
#include "knowledge/templates.hpp"
#include "platform/console.hpp"
#include "platform/error.hpp"
#include "platform/file_status.hpp"
#include "platform/folder.hpp"
#include "platform/path_text.hpp"
#include "platform/fs.hpp"
#include "platform/system.hpp"
#include "project/config.hpp"
#include "project/error.hpp"
#include "project/generated_file.hpp"
#include "project/paths.hpp"
#include "project/project.hpp"
#include "project/registry.hpp"
#include "site/agent_context.hpp"
#include "site/scaffold.hpp"
#include "site/site_sync.hpp"
#include "util/hash.hpp"
#include "util/time_text.hpp"

namespace zorv::cli {

namespace fs = std::filesystem;

namespace {

// The four memory notes: file name without ".md" (the slug) and title.
constexpr std::pair<std::string_view, std::string_view> kMemoryNotes[] = {
    {"facts", "Hechos confirmados"},
    {"decisions", "Decisiones"},
    {"conventions", "Convenciones"},
    {"open-questions", "Preguntas abiertas"},
};

// The ten note templates copied into the knowledge folder's `_templates`.
constexpr std::string_view kNoteTemplates[] = {
    "feature.md",     "finding.md",  "module.md",   "overview.md", "test-report.md",
    "spec-report.md", "glossary.md", "decision.md", "memory.md",   "session.md",
};

// The template of a memory note (variables `slug`, `title`, `date`).
std::string_view memory_note_template();

void say(std::FILE* stream, const std::string& line) {
    platform::write_text(stream, line + "\n");
    std::fflush(stream);
}

// Whether the file system reports an entry at `path`, following links.
bool entry_exists(const fs::path& path) { return platform::file_status_or_missing(path).exists(); }

// The working area and the knowledge tree.
void create_project_folders(const project::Project& project) {
    const fs::path knowledge = project::knowledge_path(project);
    for (const fs::path& folder :
         {project.workspace, project.workspace / "tasks", project.workspace / "runs", knowledge / "modules",
          knowledge / "features", knowledge / "findings", knowledge / "tests", knowledge / "specs",
          knowledge / "glossary", knowledge / "decisions", knowledge / "memory" / "sessions",
          knowledge / "_templates"}) {
        platform::create_folders(folder);
    }
}

void write_note_templates(const project::Project& project) {
    const fs::path folder = project::knowledge_path(project) / "_templates";
    for (std::string_view name : kNoteTemplates) {
        auto text = knowledge::builtin_template(name);
        if (!text) throw platform::Error(fmt::format("plantilla desconocida: {}", name));
        project::write_generated_file(project.root, folder / platform::path_from_utf8(name), *text);
    }
}

void write_memory_notes(const project::Project& project) {
    const std::string date = util::today_utc();
    for (const auto& [slug, title] : kMemoryNotes) {
        const fs::path note = project::memory_path(project) / platform::path_from_utf8(fmt::format("{}.md", slug));
        if (entry_exists(note)) continue;
        std::string text = knowledge::render_template(
            memory_note_template(), {{"slug", std::string(slug)}, {"title", std::string(title)}, {"date", date}});
        project::write_generated_file(project.root, note, text);
    }
}

// An init under way is marked in the per-user directory, under a hash of the
// root, from just before velmora-doc.toml is written until the project is
// registered. A later init that finds this mark and, in the folder, the very
// configuration the mark was written for finishes the setup that was cut
// short instead of refusing. The mark keeps whether the docs folder was there
// before the first attempt, the project id and the hash of the configuration
// text: a folder whose velmora-doc.toml is any other (another repository put
// in its place, the file edited meanwhile) is never taken for it.
constexpr std::string_view kDocsCreated = "docs created";
constexpr std::string_view kDocsExisted = "docs existed";

struct PendingInit {
    bool docs_existed = false;
    std::string project_id;
    std::string config_hash;
};

fs::path pending_init_mark(const fs::path& root) {
    return project::config_dir() / "init-pending" /
           platform::path_from_utf8(util::hash_bytes(project::path_text(root)).substr(0, 32));
}

std::string pending_init_text(const PendingInit& pending) {
    return fmt::format("{}\nproject {}\nconfig {}\n", pending.docs_existed ? kDocsExisted : kDocsCreated,
                       pending.project_id, pending.config_hash);
}

// The mark's three lines; nothing when it does not hold them (a mark of an
// earlier version, a damaged one).
std::optional<PendingInit> parse_pending_init(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) return std::nullopt;
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    if (lines.size() != 3 || (lines[0] != kDocsCreated && lines[0] != kDocsExisted) ||
        !lines[1].starts_with("project ") || !lines[2].starts_with("config ")) {
        return std::nullopt;
    }
    return PendingInit{lines[0] == kDocsExisted, std::string(lines[1].substr(8)), std::string(lines[2].substr(7))};
}

void write_pending_init_mark(const fs::path& mark, const PendingInit& pending) {
    project::core_io([&] {
        platform::create_folders(mark.parent_path());
        platform::atomic_write(mark, pending_init_text(pending));
    });
}

// Removes the mark with what killed writers of it left, and its folder once
// no other init is under way.
void remove_pending_init_mark(const fs::path& mark) {
    platform::remove_dead_temporaries_of(mark);
    platform::remove_entry_if_possible(mark);
    platform::remove_entry_if_possible(mark.parent_path());  // only when empty
}

// Whether the configuration in `root` is the one `pending` was written for.
bool is_pending_config(const fs::path& root, const PendingInit& pending) {
    try {
        const fs::path file = root / "velmora-doc.toml";
        return util::hash_bytes(platform::read_file(file)) == pending.config_hash &&
               project::load_config(file).project.id == pending.project_id;
    } catch (const std::exception&) {
        return false;
    }
}

// The temporary files that a killed init may leave in the folders it writes:
// ours of processes that no longer run, and those of an earlier version
// ("<name>.tmp.<pid>") only for the names of the files init writes there.
// A user's file named like a temporary is never touched.
void sweep_init_leftovers(const fs::path& root, const project::PathsSection& paths) {
    using Names = std::vector<std::string>;
    const fs::path knowledge = root / platform::path_from_utf8(paths.knowledge);
    const fs::path docs = root / platform::path_from_utf8(paths.docs);
    const fs::path cursor_rule = root / platform::path_from_utf8(site::CURSOR_RULE);
    Names templates(std::begin(kNoteTemplates), std::end(kNoteTemplates));
    Names memory;
    for (const auto& [slug, title] : kMemoryNotes) memory.push_back(fmt::format("{}.md", slug));
    std::vector<std::pair<fs::path, Names>> folders{
        {root, {"velmora-doc.toml", "AGENTS.md", "CLAUDE.md", "llms.txt"}},
        {knowledge / "_templates", templates},
        {knowledge / "memory", memory},
        {docs, {"index.md", ".gitignore"}},
        {docs / ".vitepress", {"config.mts"}},
        {root / ".github", {"copilot-instructions.md"}},
        {cursor_rule.parent_path(), {platform::utf8_of(cursor_rule.filename())}}};
    const fs::path skills = root / ".agents" / "skills";
    try {
        for (const auto& name : platform::list_folder_sorted(skills))
            folders.push_back({skills / platform::path_from_utf8(name), {"SKILL.md"}});
    } catch (const platform::IoError&) {
    }
    for (const auto& entry : folders) {
        // A configured folder that leads out of the project is not ours to sweep.
        if (!project::is_inside_root(root, entry.first)) continue;
        const auto& names = entry.second;
        platform::remove_dead_temporaries_in(entry.first, [&names](std::string_view name) {
            return std::find(names.begin(), names.end(), name) != names.end();
        });
    }
}

// Steps 12 to 21: everything after the configuration file, each step safe to
// run again over what an interrupted run left. Removes the pending mark once
// the project is registered.
void finish_init(const fs::path& root, bool docs_existed, const fs::path& mark) {
    const project::Project project = project::open_project_dir(root);
    create_project_folders(project);
    // The working area gets its record now, whatever step a rerun resumes at.
    project::ensure_workspace(project);
    write_note_templates(project);
    write_memory_notes(project);

    site::print_context_updates(site::update_agent_context(project, nullptr));
    if (project.config.site.enabled) {
        site::scaffold_site(project);
        if (!docs_existed) {
            project::ensure_workspace(project);
            project::core_io(
                [&] { platform::atomic_write(project.workspace / "generated-docs", "docs/ creado por zorv init\n"); });
        }
        try {
            site::site_sync(project);
        } catch (const std::exception& e) {
            say(stderr, fmt::format("aviso: sitio no preparado: {}", e.what()));
        }
    }
    site::write_llms_txt(project);

    register_project_at_init(project.config.project.id, project.config.project.name, root);
    remove_pending_init_mark(mark);
    say(stderr, fmt::format("registrado en {}", terminal_path(project::registry_path())));
    say(stdout, fmt::format("velmora-doc inicializado en {}", terminal_path(root)));
    say(stdout,
        fmt::format("Estado de trabajo (tareas, ejecuciones, inventario): {}", terminal_path(project.workspace)));
    say(stdout, "Siguiente paso: `zorv scan` para generar el inventario.");
}

// A folder whose configuration exists: an init cut short is finished (true);
// otherwise nothing is done (false) but dropping a mark that is not this
// configuration's and sweeping what a killed init left.
bool resume_interrupted_init(const fs::path& root) {
    const fs::path mark = pending_init_mark(root);
    std::optional<PendingInit> pending;
    try {
        if (auto text = platform::read_file_if_exists(mark)) {
            pending = parse_pending_init(*text);
            if (pending && !is_pending_config(root, *pending)) pending.reset();
        }
    } catch (const std::exception&) {
    }
    if (!pending) {
        remove_pending_init_mark(mark);
        // Only the configured folders are read: a refused init changes nothing else.
        project::PathsSection paths;
        try {
            paths = project::load_config(root / "velmora-doc.toml").paths;
        } catch (const std::exception&) {
        }
        sweep_init_leftovers(root, paths);
        return false;
    }
    say(stderr, fmt::format("completando la inicialización interrumpida de {}", terminal_path(root)));
    sweep_init_leftovers(root, project::open_project_dir(root).config.paths);
    finish_init(root, pending->docs_existed, mark);
    return true;
}

std::string_view memory_note_template() {
    return "---\n"
           "id: mem-{{ slug }}\n"
           "type: memory\n"
           "title: {{ title }}\n"
           "status: draft\n"
           "memory: stable\n"
           "updated: {{ date }}\n"
           "---\n"
           "\n"
           "# {{ title }}\n"
           "\n"
           "> Memoria **estable**: solo entradas verificadas en el código, una por línea:\n"
           "> `- AAAA-MM-DD · afirmación · fuente: ruta:línea`.\n"
           "> Lo temporal (aprendizajes de una sesión) va en `memory/sessions/`.\n"
           "\n";
}

}  // namespace

std::string default_project_name(const fs::path& root) {
    fs::path p = root;
    if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    if (!p.has_filename()) return "proyecto";
    return project::path_text(p.filename());
}

std::string detected_default_agent(const std::vector<std::string>& available) {
    for (const auto& name : available) {
        if (name != "manual") return name;
    }
    return "manual";
}

std::vector<std::string> init_context_adapters(const std::vector<std::string>& given, std::string_view agent) {
    if (!given.empty()) return given;
    if (agent == "claude") return {"claude"};
    return {};
}

void cmd_init(InitArgs args) {
    // The folder, a second init refused, the default name.
    fs::path root;
    if (args.dir) {
        root = platform::path_from_utf8(*args.dir);
    } else {
        root = platform::current_folder();
    }
    try {
        root = project::canonical_path(root);
    } catch (const std::exception&) {
    }
    const fs::path config_path = root / "velmora-doc.toml";
    if (entry_exists(config_path)) {
        if (resume_interrupted_init(root)) return;
        throw platform::Error("el proyecto ya tiene velmora-doc.toml");
    }
    const std::string default_name = default_project_name(root);

    // The configuration and the agents available here.
    project::VelmoraConfig config = project::new_project_config();
    config.project.name = default_name;
    config.project.language = args.lang;
    const std::vector<std::string> available = agents::check_all_adapters(config.agent.adapters);
    const std::string detected = detected_default_agent(available);

    // The three answers.
    std::string name = args.name.value_or(default_name);
    std::string agent = args.agent.value_or(detected);
    std::string language = args.lang;
    if (!args.yes) {
        say(stderr, fmt::format("Inicializando velmora-doc en {}", terminal_path(root)));
        if (!available.empty()) say(stderr, fmt::format("Agentes detectados: {}", fmt::join(available, ", ")));
        name = prompt_text("Nombre del proyecto", name);
        agent = prompt_text("Agente por defecto", agent);
        language = prompt_text("Idioma de la documentación", language);
    }

    // An agent with no predefined adapter gets an export entry to fill in;
    // then the answers go into the configuration, which must validate.
    if (!config.agent.adapters.contains(agent)) {
        say(stderr, fmt::format("aviso: el adaptador '{}' no está predefinido; añade [agent.adapters.{}] a "
                                "velmora-doc.toml",
                                agent, agent));
        project::AdapterConfig entry;
        entry.mode = project::AdapterMode::Export;
        config.agent.adapters.emplace(agent, std::move(entry));
    }
    config.project.name = name;
    config.project.language = language;
    config.context.adapters = init_context_adapters(args.adapters, agent);
    config.agent.default_ = agent;
    project::validate_config(config);

    // The configuration file.
    if (!args.yes && entry_exists(config_path)) {
        if (!confirm("velmora-doc.toml existe. ¿Sobrescribir?", false)) throw platform::Error("cancelado");
    }
    const fs::path mark = pending_init_mark(root);
    const bool docs_existed = entry_exists(root / platform::path_from_utf8(config.paths.docs));
    // A folder that does not exist fails at the save below, with nothing to resume.
    if (platform::is_folder(root)) {
        write_pending_init_mark(
            mark, PendingInit{docs_existed, config.project.id, util::hash_bytes(project::write_config_toml(config))});
    }
    try {
        project::save_config(config, config_path);
    } catch (...) {
        remove_pending_init_mark(mark);
        throw;
    }
    say(stderr, fmt::format("creado {}", terminal_path(config_path)));

    // The project, its folders, templates, memory notes, agent context,
    // site and registration.
    finish_init(root, docs_existed, mark);
}

}  // namespace zorv::cli
