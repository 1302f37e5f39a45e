/*
 * Runs the `projects` subcommands over the per-user registry. cmd_projects sends each variant to
 * list, add, discover or prune. list opens every registered project to fill the progress,
 * findings, compliance and agent columns, then renders a text table or JSON. add and discover
 * canonicalize paths, load each velmora-doc.toml, and only then upsert the entries inside one
 * update_registry call. prune shows the orphaned entries and their working areas, asks for
 * confirmation, then prunes again under the registry lock and deletes only the areas that no
 * remaining entry maps to.
 */
#include "cli/commands/projects.hpp"

#include <cstdio>
#include <set>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "cli/output.hpp"
#include "cli/terminal_ui.hpp"
#include "project/area_prune.hpp"
#include "project/config.hpp"
#include "project/paths.hpp"
#include "project/project.hpp"
#include "project/state.hpp"
#include "project/workspace.hpp"
#include "report/review.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"
#include "platform/tree_removal.hpp"
#include "util/text_escape.hpp"
#include "util/utf8_text.hpp"

namespace zorv::cli {

namespace fs = std::filesystem;

namespace {

// The placeholder shown in the text table wherever a value is missing.
constexpr const char* kNone = "—";

using util::pad_right;

// One row per registry entry, in registry order; a project that does not open
// is unavailable with no values.
std::vector<ProjectRow> project_rows(const project::Registry& registry);
// The JSON array of `projects list --format json`, two-space indented, with a final line feed.
std::string render_projects_json(const std::vector<ProjectRow>& rows);

// Counts characters with util::char_count rather than bytes, so names with accents line up. Text
// already at or over the width is returned unchanged, never cut.
std::string pad_left(std::string text, std::size_t width) {
    auto n = util::char_count(text);
    if (n < width) text.insert(0, width - n, ' ');
    return text;
}

// The columns that come from the project's review summary; all null when the
// summary cannot be built.
struct ReviewColumns {
    std::optional<std::int64_t> progress;
    std::optional<std::uint64_t> open_findings;
    std::optional<std::string> compliance;
};

// Any exception from build_review gives all three columns as null rather than failing the listing.
// compliance is set only when the summary carries an OpenSpec object.
ReviewColumns review_columns(const project::Project& project) {
    try {
        report::ReviewSummary summary = report::build_review(project, std::nullopt);
        ReviewColumns columns;
        columns.progress = static_cast<std::int64_t>(summary.progress);
        columns.open_findings = summary.findings_open.size();
        if (summary.openspec) columns.compliance = compliance_text(*summary.openspec);
        return columns;
    } catch (const std::exception&) {
        return {};
    }
}

// The agent of the last recorded run, else the configured default.
std::string row_agent(const project::Project& project) {
    // A state file that fails to load is ignored like an empty one; either way the configured
    // default agent is returned.
    try {
        project::State state = project::load_state(project::state_file_path(project));
        if (!state.runs.empty()) return state.runs.back().agent;
    } catch (const std::exception&) {
    }
    return project.config.agent.default_;
}

// Path errors are rethrown with the context "ruta inválida".
fs::path canonical_or_invalid(const std::string& text) {
    return platform::with_context("ruta inválida",
                                  [&] { return project::canonical_path(platform::path_from_utf8(text)); });
}

// Only the exact format "json" selects JSON; every other value prints the text table.
void list(const ProjectsList& args) {
    project::Registry registry = project::load_registry();
    auto rows = project_rows(registry);
    print(args.format == "json" ? render_projects_json(rows) : render_projects_text(rows));
}

// The folder must hold velmora-doc.toml, or the command stops with that message before the
// registry is touched. The entry is recorded with the source "add".
void add(const ProjectsAdd& args) {
    fs::path folder = canonical_or_invalid(args.path);
    project::VelmoraConfig config = platform::with_context(
        "no hay velmora-doc.toml en esa ruta", [&] { return project::load_config(folder / "velmora-doc.toml"); });
    project::update_registry([&](project::Registry& registry) {
        project::upsert_registry_entry(registry, config.project.id, config.project.name, folder, "add");
    });
    print(fmt::format("registrado {} ({})\n", util::escape_control_chars(config.project.name), terminal_path(folder)));
}

// When nothing is found, a message is printed and the registry is left unchanged.
void discover(const ProjectsDiscover& args) {
    fs::path root = canonical_or_invalid(args.dir);
    auto folders = project::discover_projects(root, static_cast<std::size_t>(args.depth));
    if (folders.empty()) {
        print(fmt::format("no se encontraron proyectos con velmora-doc.toml bajo {}\n", terminal_path(root)));
        return;
    }
    std::vector<std::pair<fs::path, project::VelmoraConfig>> found;
    for (const auto& folder : folders) {
        // The legacy config file is renamed first, because the load below reads only
        // velmora-doc.toml.
        project::rename_legacy_config_file(folder);
        const fs::path file = folder / "velmora-doc.toml";
        // A config that fails to load throws here, before update_registry. The projects already
        // printed with "+" are then not registered.
        auto config =
            platform::with_context(fmt::format("no se pudo cargar la configuración {}", project::path_text(file)),
                                   [&] { return project::load_config(file); });
        print(fmt::format("+ {} ({})\n", util::escape_control_chars(config.project.name), terminal_path(folder)));
        found.emplace_back(folder, std::move(config));
    }
    // Every found project is upserted in a single registry update, recorded with the source
    // "discover".
    project::update_registry([&](project::Registry& registry) {
        for (const auto& [folder, config] : found) {
            project::upsert_registry_entry(registry, config.project.id, config.project.name, folder, "discover");
        }
    });
    print(fmt::format("{} proyecto(s) registrados\n", found.size()));
}

// This first pruning works on a copy that is never saved. It only builds the list shown before the
// question.
void prune(const ProjectsPrune& args) {
    project::Registry registry = project::load_registry();
    auto orphans = project::prune_registry(registry);
    if (orphans.empty()) {
        print("nada que podar\n");
        return;
    }
    struct Area {
        std::string id;
        fs::path path;
    };
    // Only the areas that will really be deleted are listed.
    std::vector<Area> areas;
    for (const auto& entry : orphans) {
        // An orphan's working area is listed only when one exists and area_is_orphaned confirms it
        // for that entry.
        auto area = project::find_workspace(entry.id);
        if (area && project::area_is_orphaned(*area, entry)) areas.push_back({entry.id, *area});
    }
    std::string text = "entradas huérfanas:\n";
    for (const auto& entry : orphans)
        text += fmt::format("  - {}\n", util::escape_control_chars(fmt::format("{} ({})", entry.name, entry.path)));
    for (const auto& area : areas) text += fmt::format("  - espacio de trabajo {}\n", terminal_path(area.path));
    print(text);
    // Flushed so the list is on screen before confirm asks its question.
    std::fflush(stdout);

    if (!confirm("¿Eliminarlas del registro junto con su estado?", args.yes)) {
        print("cancelado\n");
        return;
    }

    // The registry is re-read and every entry re-tested under the lock: an entry
    // whose folder came back meanwhile stays, and so does its working area.
    std::set<std::string> removed_ids;
    std::vector<std::string> kept_ids;
    std::size_t removed = 0;
    // The sets are cleared at the start of the callback, so they hold only the result of its
    // latest pass over the current registry. removed may differ from the number of orphans shown
    // above.
    project::update_registry([&](project::Registry& current) {
        auto gone = project::prune_registry(current);
        removed = gone.size();
        removed_ids.clear();
        kept_ids.clear();
        for (const auto& e : gone) removed_ids.insert(e.id);
        for (const auto& e : current.projects) kept_ids.push_back(e.id);
    });
    // These are the working areas of the entries that stayed registered after the locked pruning.
    std::set<fs::path> kept_areas;
    for (const auto& id : kept_ids) {
        if (auto area = project::find_workspace(id)) kept_areas.insert(*area);
    }

    std::size_t deleted = 0;
    for (const auto& area : areas) {
        // A working area that a registered entry still maps to is never deleted.
        if (!removed_ids.count(area.id) || kept_areas.count(area.path)) continue;
        // Reached only for an area shown to the user whose entry was really removed under the
        // lock.
        platform::remove_tree(area.path);
        ++deleted;
    }
    print(fmt::format("{} entrada(s) eliminadas, {} espacio(s) de trabajo borrados\n", removed, deleted));
}

}  // namespace

namespace {

// A JSON value that is a non-negative whole number.
bool is_count(const nlohmann::json& v) {
    // Unsigned numbers pass, signed ones only when at least 0, and floating-point values never
    // pass.
    return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
}

}  // namespace

// For example, {"requirements":10,"by_status":{"implemented":4}} gives "4/10". A missing or
// malformed by_status gives "0/10". A missing, negative or non-integer requirements gives nothing.
std::optional<std::string> compliance_text(const nlohmann::json& openspec) {
    if (!openspec.is_object()) return std::nullopt;
    auto req = openspec.find("requirements");
    if (req == openspec.end() || !is_count(*req)) return std::nullopt;
    std::uint64_t implemented = 0;
    auto by_status = openspec.find("by_status");
    if (by_status != openspec.end() && by_status->is_object()) {
        auto impl = by_status->find("implemented");
        if (impl != by_status->end() && is_count(*impl)) implemented = impl->get<std::uint64_t>();
    }
    return fmt::format("{}/{}", implemented, req->get<std::uint64_t>());
}

namespace {

// A project that fails to open keeps available false and all optional columns null. review_columns
// and row_agent run only for projects that opened.
std::vector<ProjectRow> project_rows(const project::Registry& registry) {
    std::vector<ProjectRow> rows;
    for (const auto& entry : registry.projects) {
        ProjectRow row;
        row.entry = entry;
        std::optional<project::Project> project;
        try {
            project.emplace(project::open_project_dir(platform::path_from_utf8(entry.path)));
        } catch (const std::exception&) {
        }
        if (project) {
            row.available = true;
            auto review = review_columns(*project);
            row.progress = review.progress;
            row.open_findings = review.open_findings;
            row.compliance = std::move(review.compliance);
            row.agent = row_agent(*project);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace

// Column widths are fixed: name 20, plan 5, findings 9, specs 6, agent 8, command 10, activity 16.
// The path comes last and is not padded.
std::string render_projects_text(const std::vector<ProjectRow>& rows) {
    if (rows.empty()) return "no hay proyectos registrados; `zorv init` los registra automáticamente\n";
    auto line = [](std::string name, std::string plan, std::string findings, std::string specs, std::string agent,
                   std::string command, std::string activity) {
        return fmt::format("{} {} {} {} {} {} {} ", pad_right(std::move(name), 20), pad_left(std::move(plan), 5),
                           pad_left(std::move(findings), 9), pad_left(std::move(specs), 6),
                           pad_right(std::move(agent), 8), pad_right(std::move(command), 10),
                           pad_right(std::move(activity), 16));
    };
    std::string out = line("nombre", "plan", "hallazgos", "specs", "agente", "último cmd", "actividad") + "ruta\n";
    for (const auto& row : rows) {
        std::string activity = row.entry.last_activity;
        // Each 'T' in the activity text becomes a space before the text is fitted to 16 columns.
        for (char& c : activity) {
            if (c == 'T') c = ' ';
        }
        // The name and the agent come from each project's velmora-doc.toml.
        const std::string name = util::escape_control_chars(row.entry.name);
        const std::string agent = util::escape_control_chars(row.agent.value_or(kNone));
        // Name, agent and activity are fitted to their columns with fit_column. Progress gets a
        // "%" sign. The last command is only padded, not fitted.
        out += line(project::fit_column(name, 20), row.progress ? fmt::format("{}%", *row.progress) : kNone,
                    row.open_findings ? fmt::format("{}", *row.open_findings) : kNone, row.compliance.value_or(kNone),
                    project::fit_column(agent, 8), row.entry.last_command, project::fit_column(activity, 16));
        out += util::escape_control_chars(row.entry.path);
        // A row whose project did not open is still listed, marked after its path.
        if (!row.available) out += "  (no encontrado)";
        out += '\n';
    }
    return out;
}

namespace {

// ordered_json keeps the keys in insertion order. Missing values become JSON null. Registry text
// goes in unescaped, unlike in the text table.
std::string render_projects_json(const std::vector<ProjectRow>& rows) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto& row : rows) {
        nlohmann::ordered_json o;
        o["id"] = row.entry.id;
        o["name"] = row.entry.name;
        o["path"] = row.entry.path;
        o["last_activity"] = row.entry.last_activity;
        o["last_command"] = row.entry.last_command;
        o["available"] = row.available;
        o["progress"] = row.progress ? nlohmann::ordered_json(*row.progress) : nlohmann::ordered_json(nullptr);
        o["open_findings"] =
            row.open_findings ? nlohmann::ordered_json(*row.open_findings) : nlohmann::ordered_json(nullptr);
        o["compliance"] = row.compliance ? nlohmann::ordered_json(*row.compliance) : nlohmann::ordered_json(nullptr);
        o["agent"] = row.agent ? nlohmann::ordered_json(*row.agent) : nlohmann::ordered_json(nullptr);
        array.push_back(std::move(o));
    }
    return array.dump(2) + "\n";
}

}  // namespace

// Any alternative other than list, add or discover falls to the last branch and runs prune.
void cmd_projects(ProjectsCommand command) {
    std::visit(
        [](const auto& sub) {
            using T = std::decay_t<decltype(sub)>;
            if constexpr (std::is_same_v<T, ProjectsList>) list(sub);
            else if constexpr (std::is_same_v<T, ProjectsAdd>) add(sub);
            else if constexpr (std::is_same_v<T, ProjectsDiscover>) discover(sub);
            else prune(sub);
        },
        command);
}

}  // namespace zorv::cli
