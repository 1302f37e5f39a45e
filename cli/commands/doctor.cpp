/*
 * Diagnoses the environment zorv runs in and prints one row per check. cmd_doctor runs the checks
 * in a fixed order, each appending rows through check_row to one shared vector: version,
 * configuration folder, registry, then the project. The project is opened before the tool, agent
 * and project checks because they read it. The rows are rendered as aligned text with marks and
 * hints, or as one JSON document. The exit code is 1 when any row failed.
 */
#include "cli/commands/doctor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#include "agents/adapter_check.hpp"
#include "cli/definition.hpp"
#include "cli/project_context.hpp"
#include "cli/terminal_ui.hpp"
#include "platform/console.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"
#include "platform/system.hpp"
#include "project/config.hpp"
#include "project/error.hpp"
#include "project/paths.hpp"
#include "project/project.hpp"
#include "project/registry.hpp"
#include "project/state.hpp"
#include "site/toolchain.hpp"
#include "util/json_writer.hpp"
#include "util/text_escape.hpp"
#include "util/utf8_text.hpp"

namespace zorv::cli {

namespace {

namespace fs = std::filesystem;
using project::Project;

// Width of the name column of the text form, in characters.
constexpr std::size_t kNameWidth = 14;

// These row names are shared: later checks report again under the same name, and cmd_doctor looks
// for an existing project row by this name.
constexpr std::string_view kConfigDirRow = "configuración";
constexpr std::string_view kRegistryRow = "registro";
constexpr std::string_view kProjectRow = "proyecto";

// The message of an error followed by its causes, each after ": ".
std::string message_with_causes(const std::exception& e) {
    // A chain of "a" then "b" gives "a: b".
    const auto chain = platform::Error::from_exception(e).chain();
    std::string out;
    for (const auto& part : chain) {
        if (!out.empty()) out += ": ";
        out += part;
    }
    return out;
}

// Creates `dir` (with its parents), then creates, closes and deletes the file
// ".doctor-<pid>" in it. The system error of the first step that fails.
std::optional<std::string> write_probe_failure(const fs::path& dir) {
    // The folder is created first, so one that is missing but can be made counts as writable.
    try {
        platform::create_folders(dir);
    } catch (const platform::IoError& e) {
        // The system's own words, without the folder that the row names already.
        const auto causes = e.causes();
        return causes.empty() ? e.message() : causes.front();
    }
    // The process id keeps two doctor runs on the same folder from using one probe name.
    const fs::path probe = dir / platform::path_from_utf8(fmt::format(".doctor-{}", platform::process_id()));
    // Never through a link, and never waiting on a FIFO left under that name.
    try {
        platform::probe_new_file(probe);
    } catch (const platform::IoError& e) {
        return e.message();
    }
    return std::nullopt;
}

void check_config_dir(std::vector<CheckRow>& rows) {
    fs::path dir;
    try {
        // When no configuration folder can be worked out, the row fails and the write probe is
        // skipped.
        dir = project::global_config_dir();
    } catch (const std::exception& e) {
        check_row(rows, std::string(kConfigDirRow), CheckLevel::Fail, e.what(), "define VELMORA_DOC_CONFIG_DIR");
        return;
    }
    if (auto failure = write_probe_failure(dir)) {
        check_row(rows, std::string(kConfigDirRow), CheckLevel::Fail,
                  fmt::format("{} no es escribible: {}", project::path_text(dir), *failure),
                  "revisa permisos o define VELMORA_DOC_CONFIG_DIR");
        return;
    }
    check_row(rows, std::string(kConfigDirRow), CheckLevel::Ok, project::path_text(dir));
}

void check_registry(std::vector<CheckRow>& rows) {
    project::Registry registry;
    try {
        registry = project::load_registry();
    } catch (const std::exception& e) {
        check_row(rows, std::string(kRegistryRow), CheckLevel::Fail, "no se puede leer: " + message_with_causes(e),
                  "corrige o elimina registry.toml y reconstrúyelo con `zorv projects discover <dir>`");
        return;
    }
    // The total is taken before pruning. prune_registry works on the loaded copy and returns the
    // entries counted as having a missing path, so 5 projects with 2 missing gives a warning
    // naming both numbers.
    const std::size_t total = registry.projects.size();
    const std::size_t missing = project::prune_registry(registry).size();
    if (missing > 0) {
        check_row(rows, std::string(kRegistryRow), CheckLevel::Warn,
                  fmt::format("{} proyectos, {} con ruta inexistente", total, missing), "zorv projects prune");
    } else {
        check_row(rows, std::string(kRegistryRow), CheckLevel::Ok, fmt::format("{} proyectos registrados", total));
    }
}

// The project named by `key`, else the one found from the current folder;
// nothing (with a fail row when opening failed) when there is none. Throws
// only when the current folder cannot be read.
std::optional<Project> open_doctor_project(std::vector<CheckRow>& rows, const std::optional<std::string>& key) {
    if (key) {
        try {
            // An explicit key that cannot be resolved gives a failing project row instead of an
            // exception.
            return resolve_project(key);
        } catch (const std::exception& e) {
            check_row(rows, std::string(kProjectRow), CheckLevel::Fail, e.what());
            return std::nullopt;
        }
    }
    const fs::path here = platform::current_folder();
    std::string message;
    try {
        return project::find_project_upwards(here);
    } catch (const project::CoreError& e) {
        // Finding no project is not a failure: nothing is returned and no row is added, so
        // cmd_doctor can add its own Ok row later.
        if (e.kind() == project::CoreErrorKind::ProjectNotFound) return std::nullopt;
        message = e.message();
    } catch (const std::exception& e) {
        message = e.what();
    }
    // Any other failure is reported as an invalid project file.
    check_row(rows, std::string(kProjectRow), CheckLevel::Fail, fmt::format("velmora-doc.toml inválido: {}", message),
              "corrige el archivo; `zorv init` en un directorio vacío muestra un ejemplo");
    return std::nullopt;
}

// Whether the site configuration of `docs` (config.mts, else config.ts)
// imports VitePress; a file that cannot be read as text counts as not.
bool site_config_imports_vitepress(const fs::path& docs) {
    // config.mts is read first, and either file importing VitePress is enough.
    for (const char* name : {"config.mts", "config.ts"}) {
        try {
            std::string text = platform::read_file(docs / ".vitepress" / platform::path_from_utf8(name));
            // Text that is not valid UTF-8 is not searched and counts as not importing.
            if (util::is_valid_utf8(text) && config_imports_vitepress(text)) return true;
        } catch (const std::exception&) {
            // Unreadable: look at the next one.
        }
    }
    return false;
}

// git, Node.js with npm, VitePress and the OpenSpec CLI.
void check_tools(std::vector<CheckRow>& rows, const Project* project) {
    if (auto git = site::probe_tool_version("git")) {
        check_row(rows, "git", CheckLevel::Ok, *git);
    } else {
        // A missing git only warns; the detail names what is lost without it.
        check_row(rows, "git", CheckLevel::Warn, "no encontrado: sin historial, hotspots ni `sync --since`",
                  "instala git");
    }

    // Set only when Node's major version is at least kMinNodeMajor; it chooses the VitePress hint
    // below.
    bool node_usable = false;
    if (auto node = site::probe_tool_version("node"); !node) {
        check_row(rows, "node", CheckLevel::Warn, "no encontrado: el sitio VitePress no estará disponible",
                  "instala Node 18+");
    } else if (auto major = site::parse_major_version(*node); major && *major >= site::kMinNodeMajor) {
        node_usable = true;
        // npm is probed only for a usable Node. Its absence shows in the detail without lowering
        // the row's level.
        auto npm = site::probe_tool_version(site::npm_program());
        check_row(rows, "node", CheckLevel::Ok,
                  *node + (npm ? fmt::format(" · npm {}", *npm) : std::string(" · npm no encontrado")));
    } else {
        // Reached for a major version below the minimum, and also for one that cannot be parsed.
        check_row(rows, "node", CheckLevel::Warn,
                  fmt::format("{}: VitePress requiere Node {}+", *node, site::kMinNodeMajor), "actualiza Node");
    }

    if (auto install = site::locate_vitepress(project); !install) {
        check_row(rows, "vitepress", CheckLevel::Warn,
                  "no encontrado: `site dev|build` y `check --site` no funcionarán",
                  node_usable ? "zorv site setup (compartido) · npm i -g vitepress · npm i -D vitepress"
                              : "instala Node 18+ y luego `zorv site setup`");
    } else {
        std::string detail = fmt::format("{} ({}) — {}", install->version.value_or("?"),
                                         site::source_label(install->source), project::path_text(install->package_dir));
        // A global install combined with a project config that imports 'vitepress' warns, even
        // though VitePress was found.
        if (install->source == site::VitePressSource::Global && project &&
            site_config_imports_vitepress(project::docs_path(*project))) {
            check_row(rows, "vitepress", CheckLevel::Warn, std::move(detail),
                      "docs/.vitepress/config importa 'vitepress' y fallará con la instalación global: quita el import "
                      "(ver plantilla) o usa `zorv site setup`");
        } else {
            check_row(rows, "vitepress", CheckLevel::Ok, std::move(detail));
        }
    }

    if (auto openspec = site::probe_tool_version("openspec")) {
        check_row(rows, "openspec", CheckLevel::Ok, *openspec);
    } else if (project && project::openspec_enabled(project->config, project->root)) {
        // A missing OpenSpec CLI warns only when the open project uses OpenSpec; otherwise the row
        // is Ok.
        check_row(rows, "openspec", CheckLevel::Warn, "CLI no encontrado: se usará la validación estructural propia",
                  "npm i -g @fission-ai/openspec");
    } else {
        check_row(rows, "openspec", CheckLevel::Ok, "CLI no instalado (opcional; el proyecto no usa OpenSpec)");
    }
}

// One row per adapter (its availability), then one per configuration problem.
// A missing default agent fails only inside a project.
void check_agents(std::vector<CheckRow>& rows, const project::VelmoraConfig& config, bool project_open) {
    const std::string& default_agent = config.agent.default_;
    for (const auto& [name, adapter] : config.agent.adapters) {
        const auto check = agents::check_adapter(name, adapter);
        const bool is_default = name == default_agent;
        const std::string row_name = "agente:" + name + (is_default ? "*" : "");
        // A problem with the default agent fails only while a project is open. Outside a project,
        // and for any other adapter, it warns.
        const CheckLevel severe = is_default && project_open ? CheckLevel::Fail : CheckLevel::Warn;
        std::string detail = fmt::format("{} · {}", project::adapter_mode_name(adapter.mode), check.detail);
        if (check.available) {
            check_row(rows, row_name, CheckLevel::Ok, std::move(detail));
        } else {
            // The hint takes the first case that applies: an untrusted adapter, then the default
            // one, then any other.
            std::string hint = !adapter.trusted ? "revisa el adaptador y apruébalo con `zorv agent trust <nombre>`"
                               : is_default     ? "instala el agente o cambia agent.default (p. ej. a \"manual\")"
                                                : "opcional: solo si vas a usar este adaptador";
            check_row(rows, row_name, severe, std::move(detail), std::move(hint));
        }
        // Lint problems share the adapter's row name and the same severity as its availability
        // row.
        for (auto& problem : agents::lint_adapter(name, adapter)) check_row(rows, row_name, severe, std::move(problem));
    }
    // A default that names no adapter fails whether or not a project is open.
    if (!config.agent.adapters.contains(default_agent)) {
        check_row(rows, "agente", CheckLevel::Fail,
                  fmt::format("agent.default = \"{}\" no está en [agent.adapters]", default_agent),
                  "define el adaptador o cambia agent.default");
    }
}

// The components of a path, leaving out empty ones (a trailing separator) and
// "." after the first.
std::vector<fs::path> path_components(const fs::path& path) {
    // On POSIX, "/a/./b/" gives "/", "a", "b": the "." and the empty last part are dropped, so
    // both spellings compare equal to "/a/b".
    std::vector<fs::path> out;
    for (const auto& part : path) {
        if (part.empty() || (!out.empty() && part == ".")) continue;
        out.push_back(part);
    }
    return out;
}

// Working state, inventory, site configuration and registry entry.
void check_project(std::vector<CheckRow>& rows, const Project& project) {
    const auto& config = project.config;
    // The rows for the project and its workspace are always Ok. The checks after them add rows
    // only when something is wrong.
    check_row(rows, std::string(kProjectRow), CheckLevel::Ok,
              fmt::format("{} ({})", config.project.name, project::path_text(project.root)));
    check_row(rows, "espacio", CheckLevel::Ok, project::path_text(project.workspace));

    // Only whether state.json can be loaded matters; the loaded state is discarded.
    try {
        project::load_state(project::state_file_path(project));
    } catch (const std::exception&) {
        // The error names the file; the row gives what is wrong with it.
        check_row(rows, "estado", CheckLevel::Fail,
                  fmt::format("state.json ilegible: {}", platform::Error::from_current().chain().back()),
                  "elimina state.json del espacio de trabajo; `zorv scan` lo regenera");
    }

    if (!platform::is_file(project::inventory_file_path(project))) {
        check_row(rows, "inventario", CheckLevel::Warn, "sin inventario", "zorv scan");
    }

    const fs::path site_config = project::docs_path(project) / ".vitepress";
    // Checked only when the site is enabled; either config file name satisfies it.
    if (config.site.enabled && !platform::is_file(site_config / "config.mts") &&
        !platform::is_file(site_config / "config.ts")) {
        check_row(rows, "sitio", CheckLevel::Warn, "falta docs/.vitepress/config.mts",
                  "restáuralo desde la plantilla o desactiva [site] enabled");
    }

    project::Registry registry;
    try {
        registry = project::load_registry();
    } catch (const std::exception&) {
        return;  // already reported by the registry row
    }
    const project::RegistryEntry* entry = nullptr;
    for (const auto& candidate : registry.projects) {
        // The entry is matched by project id, not by path, so a project whose registered path
        // differs is still found and compared below.
        if (candidate.id == config.project.id) {
            entry = &candidate;
            break;
        }
    }
    if (!entry) {
        check_row(rows, std::string(kRegistryRow), CheckLevel::Warn, "el proyecto no está registrado",
                  "zorv projects add .");
        return;
    }
    fs::path root = project.root;
    try {
        root = project::canonical_path(project.root);
    } catch (const std::exception&) {
        // Compared as it is.
    }
    // Paths are compared component by component, so trailing separators or "." segments do not
    // count as a different path.
    if (path_components(platform::path_from_utf8(entry->path)) != path_components(root)) {
        check_row(rows, std::string(kRegistryRow), CheckLevel::Warn,
                  fmt::format("registrado en otra ruta: {}", entry->path),
                  "cualquier comando en este directorio lo re-vincula");
    }
}

[[noreturn]] void invalid_json_text() { throw platform::Error("no se pudo escribir el JSON: texto no UTF-8"); }

}  // namespace

// The mark of a level in the text form: "✓", "!", "✗".
static std::string_view check_level_mark(CheckLevel level) {
    switch (level) {
        case CheckLevel::Ok: return "✓";
        case CheckLevel::Warn: return "!";
        case CheckLevel::Fail: return "✗";
    }
    // Reached only for a value outside the three enumerators.
    return "?";
}

// The text of a level in the JSON form: "ok", "warn", "fail".
static std::string_view check_level_text(CheckLevel level) {
    switch (level) {
        case CheckLevel::Ok: return "ok";
        case CheckLevel::Warn: return "warn";
        case CheckLevel::Fail: return "fail";
    }
    return "?";
}

void check_row(std::vector<CheckRow>& rows, std::string name, CheckLevel level, std::string detail,
               std::optional<std::string> hint) {
    // Text that is not valid UTF-8 is replaced lossily, so row text never carries bytes on which
    // the JSON writer would call invalid_json_text.
    auto text = [](std::string s) { return util::is_valid_utf8(s) ? std::move(s) : util::utf8_lossy(s); };
    if (hint) hint = text(std::move(*hint));
    rows.push_back(CheckRow{text(std::move(name)), level, text(std::move(detail)), std::move(hint)});
}

// Scans line by line, dropping a trailing "\r" and surrounding whitespace. "import { defineConfig
// } from 'vitepress'" is true. "import type { X } from 'vitepress'" and a double-quoted
// "vitepress" are not.
bool config_imports_vitepress(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = util::trim_unicode_ws(line);
        if (line.starts_with("import ") && !line.starts_with("import type") &&
            line.find("'vitepress'") != std::string_view::npos) {
            return true;
        }
        // Past the last line, end equals the size, so end + 1 ends the loop.
        start = end + 1;
    }
    return false;
}

std::string render_doctor_text(const std::vector<CheckRow>& rows) {
    std::string out;
    std::size_t errors = 0;
    std::size_t warnings = 0;
    // The mark and its space take two columns and the name is padded to kNameWidth. So the arrow
    // of a hint falls under the first column of the detail.
    const std::string hint_indent(2 + kNameWidth, ' ');
    for (const auto& row : rows) {
        if (row.level == CheckLevel::Fail) ++errors;
        if (row.level == CheckLevel::Warn) ++warnings;
        // Outside text (adapter names, tool output) stays on its line, its
        // control characters made visible.
        out += fmt::format("{} {} {}\n", check_level_mark(row.level),
                           util::pad_right(util::escape_control_chars(row.name), kNameWidth),
                           util::escape_control_chars(row.detail));
        if (row.hint) out += fmt::format("{} → {}\n", hint_indent, util::escape_control_chars(*row.hint));
    }
    // The summary counts fail rows as errors and warn rows as warnings; ok rows are not counted.
    out += fmt::format("\ndoctor: {} errores, {} avisos\n", errors, warnings);
    return out;
}

std::string render_doctor_json(const std::vector<CheckRow>& rows) {
    util::JsonWriter w(invalid_json_text);
    bool ok = true;
    // Each row's keys are written in alphabetical order, with hint only when present. "ok" comes
    // after the checks because it is known only once every row has been seen.
    w.begin('{');
    w.key("checks");
    w.begin('[');
    for (const auto& row : rows) {
        if (row.level == CheckLevel::Fail) ok = false;
        w.item();
        w.begin('{');
        w.key("detail");
        w.string(row.detail);
        if (row.hint) {
            w.key("hint");
            w.string(*row.hint);
        }
        w.key("level");
        w.string(check_level_text(row.level));
        w.key("name");
        w.string(row.name);
        w.end('}');
    }
    w.end(']');
    w.key("ok");
    w.boolean(ok);
    w.end('}');
    // A final newline is appended, as the text form also ends with one.
    return std::move(w.out) + "\n";
}

int cmd_doctor(const DoctorArgs& args, const std::optional<std::string>& key) {
    std::vector<CheckRow> rows;
    // The spinner stays up while the checks run and is cleared before anything is written to
    // stdout.
    Spinner spinner = new_spinner_str("Verificando configuración y registro…");

    check_row(rows, "zorv", CheckLevel::Ok, fmt::format("versión {}", kVersion));
    check_config_dir(rows);
    check_registry(rows);
    const std::optional<Project> project = open_doctor_project(rows, key);
    // Null when no project was opened; the tool checks then run without a project.
    const Project* opened = project ? &*project : nullptr;

    spinner.set_message("Verificando herramientas: git, Node, VitePress, OpenSpec…");
    check_tools(rows, opened);

    spinner.set_message("Verificando agentes…");
    // Without a project, the agent checks use the default new-project configuration. project_open
    // false keeps their problems at warn level, except for a default agent with no adapter.
    check_agents(rows, opened ? opened->config : project::new_project_config(), opened != nullptr);

    if (opened) {
        check_project(rows, *opened);
    } else if (!key &&
               std::none_of(rows.begin(), rows.end(), [](const CheckRow& r) { return r.name == kProjectRow; })) {
        // Added only when no key was given and no project row exists, that is, when no project was
        // found and opening none failed.
        check_row(rows, std::string(kProjectRow), CheckLevel::Ok,
                  "sin proyecto en el directorio actual (se omiten sus comprobaciones)");
    }

    spinner.finish_and_clear();
    const std::string out = args.format == "json" ? render_doctor_json(rows) : render_doctor_text(rows);
    platform::write_text(stdout, out);
    std::fflush(stdout);
    // Only fail rows change the exit code; warnings leave it at 0.
    bool failed = std::any_of(rows.begin(), rows.end(), [](const CheckRow& r) { return r.level == CheckLevel::Fail; });
    return failed ? 1 : 0;
}

}  // namespace zorv::cli
