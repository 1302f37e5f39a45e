#include "cli/commands/init.hpp"

#include <cstdio>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "agents/adapter_check.hpp"
#include "cli/project_context.hpp"
#include "cli/terminal_ui.hpp"
#include "knowledge/templates.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "project/config.hpp"
#include "project/error.hpp"
#include "project/generated_file.hpp"
#include "project/paths.hpp"
#include "project/project.hpp"
#include "project/registry.hpp"
#include "site/agent_context.hpp"
#include "site/scaffold.hpp"
#include "site/site_sync.hpp"
#include "util/time_text.hpp"

namespace zorv::cli {

namespace fs = std::filesystem;

namespace {

void say(std::FILE* stream, const std::string& line) {
    std::fputs((line + "\n").c_str(), stream);
    std::fflush(stream);
}

// Whether the file system reports an entry at `path`, following links.
bool entry_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec) && !ec;
}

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
        project::write_generated_file(project.root, folder / std::string(name), *text);
    }
}

void write_memory_notes(const project::Project& project) {
    const std::string date = util::today_utc();
    for (const auto& [slug, title] : kMemoryNotes) {
        const fs::path note = project::memory_path(project) / fmt::format("{}.md", slug);
        if (entry_exists(note)) continue;
        std::string text = knowledge::render_template(
            memory_note_template(), {{"slug", std::string(slug)}, {"title", std::string(title)}, {"date", date}});
        project::write_generated_file(project.root, note, text);
    }
}

}  // namespace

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
    // 1-3: the folder, a second init refused, the default name.
    fs::path root;
    if (args.dir) {
        root = *args.dir;
    } else {
        std::error_code ec;
        root = fs::current_path(ec);
        if (ec) throw platform::IoError(ec.value());
    }
    try {
        root = project::canonical_path(root);
    } catch (const std::exception&) {
    }
    const fs::path config_path = root / "velmora-doc.toml";
    if (entry_exists(config_path)) throw platform::Error("el proyecto ya tiene velmora-doc.toml");
    const std::string default_name = default_project_name(root);

    // 4-5: the configuration and the agents available here.
    project::VelmoraConfig config = project::new_project_config();
    config.project.name = default_name;
    config.project.language = args.lang;
    const std::vector<std::string> available = agents::check_all_adapters(config.agent.adapters);
    const std::string detected = detected_default_agent(available);

    // 6: the three answers.
    std::string name = args.name.value_or(default_name);
    std::string agent = args.agent.value_or(detected);
    std::string language = args.lang;
    if (!args.yes) {
        say(stderr, fmt::format("Inicializando velmora-doc en {}", root.string()));
        if (!available.empty()) say(stderr, fmt::format("Agentes detectados: {}", fmt::join(available, ", ")));
        name = prompt_text("Nombre del proyecto", name);
        agent = prompt_text("Agente por defecto", agent);
        language = prompt_text("Idioma de la documentación", language);
    }

    // 7-9.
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

    // 10-11: the configuration file.
    if (!args.yes && entry_exists(config_path)) {
        if (!confirm("velmora-doc.toml existe. ¿Sobrescribir?", false)) throw platform::Error("cancelado");
    }
    project::save_config(config, config_path);
    say(stderr, fmt::format("creado {}", config_path.string()));

    // 12-16: the project, its folders, templates and memory notes.
    const project::Project project = project::open_project_dir(root);
    const fs::path docs = project::docs_path(project);
    const bool docs_existed = entry_exists(docs);
    create_project_folders(project);
    write_note_templates(project);
    write_memory_notes(project);

    // 17-19: agent context and site.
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

    // 20-21.
    register_project_at_init(project.config.project.id, project.config.project.name, root);
    say(stderr, fmt::format("registrado en {}", project::registry_path().string()));
    say(stdout, fmt::format("velmora-doc inicializado en {}", root.string()));
    say(stdout, fmt::format("Estado de trabajo (tareas, ejecuciones, inventario): {}", project.workspace.string()));
    say(stdout, "Siguiente paso: `zorv scan` para generar el inventario.");
}

}  // namespace zorv::cli
