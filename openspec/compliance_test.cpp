/*
 * Tests for compliance building and its JSON form, using small hand-made capabilities, changes and
 * report maps. A last test writes a real report file under the configured knowledge folder.
 */
#include "openspec/compliance.hpp"

#include <gtest/gtest.h>

#include "tests/support/project_fixture.hpp"

namespace zorv::openspec {
namespace {

// Requirement ids are "<capability>/<title>", so a repeated title gives two requirements with the
// same id.
Capability capability(const std::string& name, const std::vector<std::string>& titles) {
    Capability c;
    c.name = name;
    for (const auto& title : titles) c.requirements.push_back({name + "/" + title, title, "", {}});
    return c;
}

Change change(const std::string& name, std::optional<std::uint64_t> age) {
    Change c;
    c.name = name;
    c.age_days = age;
    return c;
}

TEST(BuildCompliance, StatusesFromReports) {
    OpenSpecInfo info;
    info.capabilities = {capability("auth", {"a", "b", "c", "d", "e", "f", "g"}), capability("vacia", {}),
                         capability("api", {"x", "x"})};
    ReportMap reports = {
        {"auth/a", {"auth/a", "implemented", {"src/a:1", "src/b:2"}, "F-1"}},
        {"auth/b", {"auth/b", "partial", {}, "F-2"}},
        {"auth/c", {"auth/c", "Implemented", {"src/c:3"}, "F-3"}},
        {"auth/d", {"auth/d", "implemented ", {}, std::nullopt}},
        {"auth/e", {"auth/e", "unevaluated", {"src/e:1"}, "F-5"}},
        {"auth/f", {"auth/f", "contradicted", {}, "F-6"}},
        {"api/x", {"api/x", "not-found", {}, std::nullopt}},
        {"zz/otro", {"zz/otro", "implemented", {}, std::nullopt}},
        {"aa/otro", {"aa/otro", "partial", {}, std::nullopt}},
    };
    auto r = build_compliance(info, reports, 30);

    const auto& rows = r.requirements.at("auth");
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[0], (ComplianceEntry{"auth/a", "a", "implemented", {"src/a:1", "src/b:2"}, "F-1"}));
    EXPECT_EQ(rows[1], (ComplianceEntry{"auth/b", "b", "partial", {}, "F-2"}));
    // "Implemented" differs in case and "implemented " has a trailing space, so neither counts,
    // and the report's evidence and finding are dropped.
    EXPECT_EQ(rows[2], (ComplianceEntry{"auth/c", "c", "unevaluated", {}, std::nullopt}));
    EXPECT_EQ(rows[3].status, "unevaluated");
    // An explicit "unevaluated" from a report is not a counted status either, so its evidence and
    // finding are discarded as well.
    EXPECT_EQ(rows[4], (ComplianceEntry{"auth/e", "e", "unevaluated", {}, std::nullopt}));
    EXPECT_EQ(rows[5], (ComplianceEntry{"auth/f", "f", "contradicted", {}, "F-6"}));
    EXPECT_EQ(rows[6].status, "unevaluated");  // no report

    // A shared id gives two rows with the same report.
    ASSERT_EQ(r.requirements.at("api").size(), 2u);
    EXPECT_EQ(r.requirements.at("api")[1].status, "not-found");

    EXPECT_EQ(r.requirements.at("vacia"), std::vector<ComplianceEntry>{});
    EXPECT_EQ(r.by_capability.at("vacia"), StatusCounts{});
    // For auth: a is implemented, b partial and f contradicted, while c, d, e and g are
    // unevaluated, giving 4.
    EXPECT_EQ(r.by_capability.at("auth"),
              (StatusCounts{{"contradicted", 1}, {"implemented", 1}, {"partial", 1}, {"unevaluated", 4}}));
    EXPECT_EQ(
        r.totals,
        (StatusCounts{{"contradicted", 1}, {"implemented", 1}, {"not-found", 2}, {"partial", 1}, {"unevaluated", 4}}));
    EXPECT_EQ(r.total_requirements, 9u);
    // The two unknown ids come out ascending, aa before zz.
    EXPECT_EQ(r.unknown_ids, (std::vector<std::string>{"aa/otro", "zz/otro"}));
}

TEST(BuildCompliance, StaleThresholdAndNoCapabilities) {
    OpenSpecInfo info;
    info.changes = {change("treinta", 30), change("treinta-y-uno", 31), change("sin-edad", std::nullopt),
                    change("cero", 0)};
    info.archived = {change("archivado", 400)};
    ReportMap reports = {{"a/x", {"a/x", "implemented", {}, std::nullopt}}};
    auto r = build_compliance(info, reports, 30);
    // With threshold 30, only the 31-day change is strictly older. The ageless change never
    // counts, and the archived 400-day change is not checked.
    EXPECT_EQ(r.stale_changes, std::vector<std::string>{"treinta-y-uno"});
    EXPECT_TRUE(r.by_capability.empty());
    EXPECT_TRUE(r.totals.empty());
    EXPECT_TRUE(r.requirements.empty());
    EXPECT_EQ(r.total_requirements, 0u);
    EXPECT_EQ(r.unknown_ids, std::vector<std::string>{"a/x"});

    // With threshold 0, ages 30 and 31 are stale, but age 0 is not, since 0 > 0 fails.
    EXPECT_EQ(build_compliance(info, {}, 0).stale_changes, (std::vector<std::string>{"treinta", "treinta-y-uno"}));
}

TEST(ComplianceJson, KeyOrderAndNulls) {
    OpenSpecInfo info;
    info.capabilities = {capability("b", {"x"}), capability("a", {})};
    info.changes = {change("viejo", 90)};
    ReportMap reports = {{"b/x", {"b/x", "partial", {"src/x:1"}, std::nullopt}}};
    auto doc = compliance_json(build_compliance(info, reports, 30));
    // Capability "a" sorts before "b" although it was given second. The missing finding appears as
    // null, and 90 > 30 makes "viejo" stale.
    EXPECT_EQ(doc.dump(),
              R"({"by_capability":{"a":{},"b":{"partial":1}},"totals":{"partial":1},"total_requirements":1,)"
              R"("requirements":{"a":[],"b":[{"id":"b/x","title":"x","status":"partial","evidence":["src/x:1"],)"
              R"("finding":null}]},"unknown_ids":[],"stale_changes":["viejo"]})");
}

TEST(LoadCompliance, ReadsReportsUnderTheKnowledgeFolder) {
    testing::ProjectFixture fx;
    fx.config.paths.knowledge = "kb";
    fx.config.openspec.stale_change_days = 5;
    auto project = fx.open();
    // The report is written after the project is opened, so it is read when load_compliance runs.
    fx.write("kb/specs/auth.md",
             "---\ntype: spec-report\nrequirements:\n  - { id: auth/a, status: implemented }\n---\n");
    OpenSpecInfo info;
    info.capabilities = {capability("auth", {"a", "b"})};
    info.changes = {change("seis", 6)};
    auto r = load_compliance(project, info);
    // auth/a comes from the report file, while auth/b has no report and stays unevaluated. The
    // six-day change exceeds the configured five days.
    EXPECT_EQ(r.totals, (StatusCounts{{"implemented", 1}, {"unevaluated", 1}}));
    EXPECT_EQ(r.stale_changes, std::vector<std::string>{"seis"});
}

}  // namespace
}  // namespace zorv::openspec
