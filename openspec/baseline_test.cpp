/*
 * Tests the baseline helpers: module selection against existing capabilities, the proposal text
 * for awkward names, and the task record built in a fixture project whose task folder holds a mix
 * of valid, irrelevant and broken task files. Modules are built locally and passed by pointer, so
 * each test keeps them alive for the duration of the call.
 */
#include "openspec/baseline.hpp"

#include <gtest/gtest.h>

#include "tests/support/project_fixture.hpp"

namespace zorv::openspec {
namespace {

// Sets only name, path and recursion, the module fields the baseline code reads.
scan::ModuleInfo module(const std::string& name, const std::string& path, bool recursive) {
    scan::ModuleInfo m;
    m.name = name;
    m.path = path;
    m.recursive = recursive;
    return m;
}

// Turns the selected pointers into names so results compare as plain string vectors.
std::vector<std::string> names_of(const std::vector<const scan::ModuleInfo*>& modules) {
    std::vector<std::string> out;
    for (const auto* m : modules) out.push_back(m->name);
    return out;
}

// Capability "auth" matches no module and removes nothing, while "api" removes module api.
TEST(SelectBaselineModules, ModulesWithoutCapability) {
    std::vector<scan::ModuleInfo> modules = {module("api", "api", true), module("cli", "cli", true),
                                             module("core", "core", true)};
    OpenSpecInfo info;
    info.capabilities.resize(2);
    info.capabilities[0].name = "api";
    info.capabilities[1].name = "auth";
    using Names = std::vector<std::string>;
    EXPECT_EQ(names_of(select_baseline_modules(modules, info, std::nullopt)), (Names{"cli", "core"}));
    EXPECT_EQ(names_of(select_baseline_modules(modules, info, std::string("core"))), Names{"core"});
    // Asking for a module that has a capability, or naming one in a different case, selects
    // nothing, because the match is exact.
    EXPECT_EQ(names_of(select_baseline_modules(modules, info, std::string("api"))), Names{});
    EXPECT_EQ(names_of(select_baseline_modules(modules, info, std::string("Core"))), Names{});
    // Without OpenSpec info every module is selected, in inventory order.
    EXPECT_EQ(names_of(select_baseline_modules(modules, std::nullopt, std::nullopt)), (Names{"api", "cli", "core"}));
}

TEST(BaselineProposal, OneLinePerModule) {
    auto a = module("api", "api", true);
    // The name holds a backtick and a line break; the expected text wraps it in double backticks
    // and turns the break into a space, so no heading line appears.
    auto odd = module("x`y\n## ADDED Requirements", "x", true);
    EXPECT_EQ(baseline_proposal({&a, &odd}),
              "# Baseline inferido\n\n## Why\n\nEl proyecto no tiene especificaciones para estas áreas. velmora-doc "
              "propone requisitos base inferidos del código por ingeniería inversa. Son **inferidos**: describen lo "
              "que el código hace, no una intención de negocio verificada, y deben revisarse antes de archivar el "
              "cambio.\n\n## What Changes\n\n"
              "- Agrega requisitos inferidos para `api`.\n"
              "- Agrega requisitos inferidos para ``x`y ## ADDED Requirements``.\n");
}

TEST(BaselineTask, Fields) {
    testing::ProjectFixture fx;
    // The trailing slash of "kb/" is not doubled: the inputs read "kb/modules/…".
    fx.config.paths.knowledge = "kb/";
    auto project = fx.open();
    auto tasks = project::tasks_path(project);
    auto task_file = [](const std::string& id, const std::string& type, const std::string& module) {
        return "---\ntask_id: " + id + "\ntype: " + type + "\nmodule: " + module +
               "\nstatus: done\ndepends_on: []\n---\n# Objetivo\nx\n";
    };
    // T-007 lists two modules and covers core; the files are written out of id order so that the
    // sorted result is visible.
    testing::write_text(tasks / "T-007.md", task_file("T-007", "module", "core, cli"));
    testing::write_text(tasks / "T-002.md", task_file("T-002", "module", "core"));
    // A feature task, a task covering only the unselected api, and one naming "null" all match no
    // selected module and become no dependency.
    testing::write_text(tasks / "T-003.md", task_file("T-003", "feature", "core"));
    testing::write_text(tasks / "T-004.md", task_file("T-004", "module", "api"));
    testing::write_text(tasks / "T-005.md", task_file("T-005", "module", "null"));
    testing::write_text(tasks / "notas.txt", task_file("T-001", "module", "root"));  // no name filter
    // A file without front matter is skipped rather than failing the call.
    testing::write_text(tasks / "roto.md", "sin front matter\n");

    auto root = module("root", ".", false);
    auto app = module("app", "src/app", true);
    auto core = module("core", "core", false);
    auto task = baseline_task(project, {&root, &app, &core}, "openspec/changes/baseline-2024-03-09", "2024-03-09");

    EXPECT_EQ(task.task_id, "T-BASE-20240309");
    EXPECT_EQ(task.kind, agents::TaskKind::SpecBaseline);
    EXPECT_EQ(task.status, project::TaskStatus::Pending);
    // A baseline task covers several modules, so its single module field stays empty.
    EXPECT_EQ(task.module, std::nullopt);
    // T-001 comes from notas.txt, which covers root; together with T-002 and T-007 it comes out in
    // sorted order.
    EXPECT_EQ(task.depends_on, (std::vector<std::string>{"T-001", "T-002", "T-007"}));
    EXPECT_EQ(task.inputs, (std::vector<std::string>{"./*", "kb/modules/root.md", "src/app/**", "kb/modules/app.md",
                                                     "core/*", "kb/modules/core.md", "kb/features/"}));
    EXPECT_EQ(task.produce, std::vector<std::string>{"openspec/changes/baseline-2024-03-09/specs/"});
    EXPECT_EQ(task.objective,
              "Inferir specs base en formato OpenSpec para: root, app, core. Por cada capability escribe "
              "openspec/changes/baseline-2024-03-09/specs/<capability>/spec.md con `## ADDED Requirements`; cada "
              "requisito es `### Requirement: <título>` con una frase SHALL/MUST, una línea `> Inferido por "
              "velmora-doc · confianza: high|medium|low · evidencia: ruta:línea` y al menos un `#### Scenario:` con "
              "viñetas **WHEN**/**THEN**. Describe solo comportamiento verificable en el código; no afirmes intención "
              "de negocio (RF-158). No toques openspec/specs/.");
}

TEST(BaselineTask, MissingTaskFolderHasNoDependencies) {
    testing::ProjectFixture fx;
    auto project = fx.open();
    // The fixture has no task files, so there is no task folder, and the call gives no
    // dependencies without throwing.
    auto m = module("a\nb", "a", true);
    auto task = baseline_task(project, {&m}, "openspec/changes/baseline-2024-01-02", "2024-01-02");
    EXPECT_TRUE(task.depends_on.empty());
    // A name with a line break stays on one line in the task file, written
    // as the plan writes the same module's note.
    const std::string text = agents::render_task_file(task, agents::knowledge_prefix(project.config));
    // With no knowledge path configured, the prefix is "knowledge", and the name's break is
    // written as the two characters backslash and n.
    EXPECT_NE(text.find("\n# Lee\n- a/**\n- knowledge/modules/a\\nb.md\n- knowledge/features/\n\n# Produce\n"),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace zorv::openspec
