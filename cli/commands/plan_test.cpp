/*
 * Checks two pure pieces of the plan command with table-driven cases: the command-line filters
 * that choose which planned tasks get written, and the profile line printed first. Neither test
 * touches the file system.
 */
#include "cli/commands/plan.hpp"

#include <gtest/gtest.h>

namespace zorv::cli {
namespace {

// Builds a planned task with the fixed id "T-002"; the id never matters here because
// task_passes_filters does not read it.
agents::PlannedTask task(agents::TaskKind kind, std::optional<std::string> module, std::vector<std::string> inputs) {
    agents::PlannedTask t;
    t.task_id = "T-002";
    t.kind = kind;
    t.module = std::move(module);
    t.inputs = std::move(inputs);
    return t;
}

// Builds filter arguments; type and path default to absent, so filters("core") sets only the
// module filter.
PlanArgs filters(std::optional<std::string> module, std::optional<std::string> type = std::nullopt,
                 std::optional<std::string> path = std::nullopt) {
    PlanArgs args;
    args.module = std::move(module);
    args.type = std::move(type);
    args.path = std::move(path);
    return args;
}

// Module filtering matches one whole element of the comma list ("core" passes, "cor" and
// "api,core" do not) and fails on a task with no module. Type matching is exact and
// case-sensitive. A path passes when it is a substring of any input or equals a module name.
TEST(PlanCommand, Filters) {
    using agents::TaskKind;
    const auto pair = task(TaskKind::Module, "api,core", {"src/api/**", "lib/core/*"});
    const auto overview = task(TaskKind::Overview, std::nullopt, {"docs/api.md", "knowledge/00-overview.md"});
    struct Case {
        std::string title;
        agents::PlannedTask task;
        PlanArgs args;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"no filter", overview, PlanArgs{}, true},
        {"module listed second", pair, filters("core"), true},
        {"module prefix", pair, filters("cor"), false},
        {"whole module list", pair, filters("api,core"), false},
        {"task without module", overview, filters("api"), false},
        {"type exact", pair, filters(std::nullopt, "module"), true},
        {"type case", pair, filters(std::nullopt, "Module"), false},
        {"path in an input", pair, filters(std::nullopt, std::nullopt, "src/api"), true},
        {"path part of an input", pair, filters(std::nullopt, std::nullopt, "core/"), true},
        {"path as a module name", task(TaskKind::Tests, "core", {"knowledge/features/"}),
         filters(std::nullopt, std::nullopt, "core"), true},
        {"path in a documentation input", overview, filters(std::nullopt, std::nullopt, "docs/api"), true},
        {"path nowhere", pair, filters(std::nullopt, std::nullopt, "web"), false},
        {"all filters must hold", pair, filters("api", "tests"), false},
        {"all filters hold", pair, filters("api", "module", "lib"), true},
    };
    for (const auto& c : cases) EXPECT_EQ(task_passes_filters(c.task, c.args), c.expected) << c.title;
}

// Two modules with 100 and 60 code files give the 160 shown. Without a size set the label is
// "mediano"; setting plan.size to "small" or "large" switches the label.
TEST(PlanCommand, ProfileLineLabels) {
    scan::Inventory inv;
    inv.modules.resize(2);
    inv.modules[0].code_files = 100;
    inv.modules[1].code_files = 60;
    project::PlanSection plan;
    EXPECT_EQ(plan_profile_line(inv, plan, 1),
              "perfil: mediano (160 archivos de código, 2 módulos en 1 grupos) · ajustable con [plan] size = "
              "\"small|medium|large\"\n");
    plan.size = "small";
    EXPECT_TRUE(plan_profile_line(inv, plan, 1).starts_with("perfil: pequeño (160 "));
    plan.size = "large";
    EXPECT_TRUE(plan_profile_line(inv, plan, 1).starts_with("perfil: grande (160 "));
}

}  // namespace
}  // namespace zorv::cli
