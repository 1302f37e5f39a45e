/*
 * End-to-end tests of the `zorv projects` subcommands, each run against a fresh Sandbox whose
 * config folder holds registry.toml. A test builds project folders with make_project and sometimes
 * writes registry.toml itself through entry_toml. It runs the binary with sb.zorv and compares
 * exact stdout, stderr and exit codes. It then reads the registry back with sandbox_registry to
 * check what was saved, or checks that nothing was written when a command fails.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "platform/path_text.hpp"
#include "project/state.hpp"
#include "tests/e2e/registry_fixture.hpp"
#include "tests/support/e2e.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

// Builds one [[projects]] table as TOML text. The path goes in single quotes, a TOML literal
// string, so Windows backslashes are not read as escapes. The other values are basic strings with
// no escaping, so they must not contain quotes or backslashes.
std::string entry_toml(const std::string& id, const std::string& name, const fs::path& path,
                       const std::string& activity, const std::string& command) {
    return fmt::format(
        "[[projects]]\nid = \"{}\"\nname = \"{}\"\npath = '{}'\nlast_activity = \"{}\"\nlast_command = \"{}\"\n\n", id,
        name, platform::utf8_of(path), activity, command);
}

// A path as JSON text, quotes included.
std::string json_path(const fs::path& path) { return nlohmann::json(platform::utf8_of(path)).dump(); }

TEST(ProjectsEndToEnd, ListShowsEveryEntryInRegistryOrder) {
    Sandbox sb;
    const fs::path b = sb.root() / "b";
    const fs::path gone = sb.root() / "perdido";
    make_project(sb.repo, "aaaa1111-doc", "Proyecto de documentación");
    make_project(b, "bbbb2222-nandu", "ñandú");
    {
        // The last run's agent wins over the configured default.
        ScopedConfigDir scoped(sb);
        // Runs while ScopedConfigDir is active, so open_project_dir resolves the workspace inside
        // the sandbox. The saved state then holds one run whose agent the listing must report.
        auto project = project::open_project_dir(sb.repo);
        project::State state;
        project::RunRecord run;
        run.run_id = "r1";
        run.started_at = "2026-03-05T14:00:00Z";
        run.agent = "gemini";
        state.runs.push_back(run);
        fs::create_directories(project.workspace);
        project::save_state(state, project::state_file_path(project));
    }
    // The third entry's folder is never created, so list must mark it unavailable. Each entry uses
    // a different fractional-second precision in last_activity.
    write_text(sb.config / "registry.toml",
               entry_toml("aaaa1111-doc", "Proyecto de documentación", sb.repo, "2026-03-05T14:07:09.123456700+00:00",
                          "scan") +
                   entry_toml("bbbb2222-nandu", "ñandú", b, "2026-01-02T03:04:05+00:00", "discover") +
                   entry_toml("cccc3333-gone", "perdido", gone, "2025-12-31T23:59:59.250+00:00", "add"));

    // Widths come from the expected text: a name longer than 19 characters becomes 19 plus "…", as
    // in "Proyecto de documen…". Activity is cut to 15 characters plus "…", so
    // "2026-03-05T14:07:09…" shows as "2026-03-05 14:0…". ñandú has no runs and shows agent
    // "manual", while the missing folder shows dashes and "(no encontrado)".
    auto text = sb.zorv({"projects", "list"}, fs::path("/"));
    EXPECT_EQ(text.exit_code, 0) << text.err;
    EXPECT_EQ(text.err, "");
    EXPECT_EQ(text.out,
              "nombre                plan hallazgos  specs agente   último cmd actividad        ruta\n"
              "Proyecto de documen…    0%         0      — gemini   scan       2026-03-05 14:0… " +
                  sb.repo.string() +
                  "\n"
                  "ñandú                   0%         0      — manual   discover   2026-01-02 03:0… " +
                  b.string() +
                  "\n"
                  "perdido                  —         —      — —        add        2025-12-31 23:5… " +
                  gone.string() + "  (no encontrado)\n");

    auto json = sb.zorv({"projects", "list", "--format", "json"});
    EXPECT_EQ(json.exit_code, 0) << json.err;
    // Doubled braces are literal braces for fmt. Paths go through json_path so their escaping
    // matches what the JSON writer produces. Timestamps stay exactly as stored, and the
    // unavailable entry gets null for every metric.
    EXPECT_EQ(json.out, fmt::format(R"([
  {{
    "id": "aaaa1111-doc",
    "name": "Proyecto de documentación",
    "path": {},
    "last_activity": "2026-03-05T14:07:09.123456700+00:00",
    "last_command": "scan",
    "available": true,
    "progress": 0,
    "open_findings": 0,
    "compliance": null,
    "agent": "gemini"
  }},
  {{
    "id": "bbbb2222-nandu",
    "name": "ñandú",
    "path": {},
    "last_activity": "2026-01-02T03:04:05+00:00",
    "last_command": "discover",
    "available": true,
    "progress": 0,
    "open_findings": 0,
    "compliance": null,
    "agent": "manual"
  }},
  {{
    "id": "cccc3333-gone",
    "name": "perdido",
    "path": {},
    "last_activity": "2025-12-31T23:59:59.250+00:00",
    "last_command": "add",
    "available": false,
    "progress": null,
    "open_findings": null,
    "compliance": null,
    "agent": null
  }}
]
)",
                                    json_path(sb.repo), json_path(b), json_path(gone)));
}

TEST(ProjectsEndToEnd, EmptyAndCorruptRegistry) {
    Sandbox sb;
    // With no registry file at all, list, JSON list and prune all succeed and report emptiness.
    EXPECT_EQ(sb.zorv({"projects", "list"}).out,
              "no hay proyectos registrados; `zorv init` los registra automáticamente\n");
    EXPECT_EQ(sb.zorv({"projects", "list", "--format", "json"}).out, "[]\n");
    EXPECT_EQ(sb.zorv({"projects", "prune"}).out, "nada que podar\n");

    // An entry holding only an id is not a valid registry, so list and prune both stop with exit
    // code 1 and name the file.
    write_text(sb.config / "registry.toml", "[[projects]]\nid = \"x\"\n");
    for (const auto& sub : {"list", "prune"}) {
        auto r = sb.zorv({"projects", sub});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(contains(r.err, "Error: registro global corrupto: " + (sb.config / "registry.toml").string()))
            << r.err;
    }
}

TEST(ProjectsEndToEnd, AddRegistersOrRefreshesOneFolder) {
    Sandbox sb;
    make_project(sb.repo, "adad0001-add", "añadido");
    // "." resolves against the default working folder, which the expected output shows is sb.repo.
    auto r = sb.zorv({"projects", "add", "."});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "registrado añadido (" + sb.repo.string() + ")\n");

    // The same id from another folder (a moved copy) updates the one entry.
    const fs::path copy = sb.root() / "copia";
    // Same project id in another folder: add replaces the existing entry's path and name and
    // resets last_command, instead of appending.
    make_project(copy, "adad0001-add", "renombrado");
    ASSERT_EQ(sb.zorv({"projects", "add", copy.string()}).exit_code, 0);
    auto registry = sandbox_registry(sb);
    ASSERT_EQ(registry.projects.size(), 1u);
    EXPECT_EQ(registry.projects[0].path, copy.string());
    EXPECT_EQ(registry.projects[0].name, "renombrado");
    EXPECT_EQ(registry.projects[0].last_command, "add");

    struct Case {
        std::string path;
        std::string context;
    } cases[] = {
        {(sb.root() / "no-existe").string(), "Error: ruta inválida\n"},
        {sb.home.string(), "Error: no hay velmora-doc.toml en esa ruta\n"},
    };
    // Each failure prints its context line followed by "Caused by:" and the underlying error.
    for (const auto& c : cases) {
        auto bad = sb.zorv({"projects", "add", c.path});
        EXPECT_EQ(bad.exit_code, 1);
        EXPECT_TRUE(contains(bad.err, c.context + "\nCaused by:\n")) << bad.err;
    }
    // Neither failed add touched the saved entry.
    EXPECT_EQ(sandbox_registry(sb).projects.size(), 1u);
}

TEST(ProjectsEndToEnd, DiscoverFindsProjectsDownToTheDepth) {
    Sandbox sb;
    const fs::path tree = sb.root() / "arbol";
    make_project(tree / "a", "d1d1d1d1-a", "a");
    // Not found: discovery does not descend into a folder that is already a project.
    make_project(tree / "a" / "sub", "d2d2d2d2-sub", "bajo-a");                      // below a project
    make_project(tree / "x" / "y" / "z" / "cuatro", "d3d3d3d3-four", "cuatro");      // depth 4
    make_project(tree / "x" / "y" / "z" / "w" / "cinco", "d4d4d4d4-five", "cinco");  // depth 5
    make_project(tree / "node_modules" / "m", "d5d5d5d5-nm", "nm");
    make_project(tree / ".oculto" / "o", "d6d6d6d6-hidden", "oculto");

    // Depth 0 examines nothing below the root and creates no registry file.
    auto none = sb.zorv({"projects", "discover", tree.string(), "--depth", "0"});
    EXPECT_EQ(none.exit_code, 0);
    EXPECT_EQ(none.out, "no se encontraron proyectos con velmora-doc.toml bajo " + tree.string() + "\n");
    EXPECT_FALSE(fs::exists(sb.config / "registry.toml"));

    auto shallow = sb.zorv({"projects", "discover", tree.string(), "--depth", "1"});
    EXPECT_EQ(shallow.out, "+ a (" + (tree / "a").string() + ")\n1 proyecto(s) registrados\n");

    // Without --depth, cuatro (four levels down) is found but cinco (five) is not. node_modules
    // and dot-folders are skipped. "arbol" is relative to the given working folder sb.root().
    auto r = sb.zorv({"projects", "discover", "arbol"}, sb.root());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "+ a (" + (tree / "a").string() + ")\n+ cuatro (" + (tree / "x" / "y" / "z" / "cuatro").string() +
                         ")\n2 proyecto(s) registrados\n");
    auto registry = sandbox_registry(sb);
    ASSERT_EQ(registry.projects.size(), 2u);
    EXPECT_EQ(registry.projects[0].id, "d1d1d1d1-a");
    EXPECT_EQ(registry.projects[1].id, "d3d3d3d3-four");
    // Every discovered entry records "discover" as its last command.
    for (const auto& e : registry.projects) EXPECT_EQ(e.last_command, "discover");

    // One invalid configuration: nothing registered, that project's error.
    write_text(tree / "x" / "y" / "z" / "cuatro" / "velmora-doc.toml", "[project]\nid = \"\"\nname = \"roto\"\n");
    fs::remove(sb.config / "registry.toml");
    auto broken = sb.zorv({"projects", "discover", tree.string()});
    EXPECT_EQ(broken.exit_code, 1);
    EXPECT_TRUE(contains(broken.err, "project.id no puede estar vacío")) << broken.err;
    EXPECT_FALSE(fs::exists(sb.config / "registry.toml"));
}

TEST(ProjectsEndToEnd, PruneRemovesMissingFoldersAndTheirWorkingAreas) {
    Sandbox sb;
    const fs::path one = sb.root() / "uno";
    const fs::path two = sb.root() / "dos";
    make_project(sb.repo, "eeee0001-keep", "sigue");
    make_project(one, "eeee0002-one", "uno");
    make_project(two, "eeee0003-two", "dos");
    for (const auto& dir : {sb.repo, one, two}) ASSERT_EQ(sb.zorv({"projects", "add", dir.string()}).exit_code, 0);
    // A working area is named after the project name plus the first eight characters of its id,
    // for example "uno" + "eeee0002". Only uno's area is created, so the listing shows one
    // workspace.
    const fs::path kept_area = sb.config / "projects" / "sigue-eeee0001";
    const fs::path one_area = sb.config / "projects" / "uno-eeee0002";
    write_text(kept_area / "state.json", "{}");
    write_text(one_area / "state.json", "{}");
    fs::remove_all(one);
    fs::remove_all(two);

    const std::string listing = "entradas huérfanas:\n  - uno (" + one.string() + ")\n  - dos (" + two.string() +
                                ")\n  - espacio de trabajo " + one_area.string() + "\n";

    // Without --yes and without a console nothing changes.
    const std::string before = read_text(sb.config / "registry.toml");
    // Without --yes, and with stdin not a console, prune prints what it would remove and exits 1.
    // The registry stays byte-for-byte unchanged.
    auto refused = sb.zorv({"projects", "prune"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.out, listing);
    EXPECT_TRUE(contains(refused.err, "operación requiere confirmación; usa --yes en modo no interactivo"))
        << refused.err;
    EXPECT_EQ(read_text(sb.config / "registry.toml"), before);
    EXPECT_TRUE(fs::exists(one_area));

    // The confirmed run removes both orphan entries and uno's area, leaving the kept project's
    // area contents intact.
    auto r = sb.zorv({"projects", "prune", "--yes"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, listing + "2 entrada(s) eliminadas, 1 espacio(s) de trabajo borrados\n");
    auto registry = sandbox_registry(sb);
    ASSERT_EQ(registry.projects.size(), 1u);
    EXPECT_EQ(registry.projects[0].id, "eeee0001-keep");
    EXPECT_FALSE(fs::exists(one_area));
    EXPECT_EQ(read_text(kept_area / "state.json"), "{}");

    // A second prune finds nothing, so pruning is idempotent.
    EXPECT_EQ(sb.zorv({"projects", "prune", "--yes"}).out, "nada que podar\n");
}

}  // namespace
}  // namespace zorv::testing
