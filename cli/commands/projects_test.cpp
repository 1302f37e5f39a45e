/*
 * Checks two helpers of the projects listing: render_projects_text lays a row under the header,
 * cutting long cells by characters with "…". compliance_text turns an OpenSpec summary into
 * "implemented/requirements" or no value.
 */
#include "cli/commands/projects.hpp"

#include <gtest/gtest.h>

namespace zorv::cli {
namespace {

TEST(ProjectsList, ColumnsWithReviewValues) {
    ProjectRow row;
    // The 21-character name, with two-byte letters, is cut to 19 characters plus "…". The activity
    // loses its "T" and is cut to 15 plus "…". "inspect-largo" is printed whole.
    row.entry = {"id", "Ñoño ñoño ñoño ñoño ñ", "/p", "2026-03-05T14:07:09+00:00", "inspect-largo"};
    row.available = true;
    row.progress = 75;
    row.open_findings = 12345;
    row.compliance = "3/12";
    row.agent = "claude-code";
    EXPECT_EQ(render_projects_text({row}),
              "nombre                plan hallazgos  specs agente   último cmd actividad        ruta\n"
              "Ñoño ñoño ñoño ñoño…   75%     12345   3/12 claude-… inspect-largo 2026-03-05 14:0… /p\n");
}

TEST(ProjectsList, ComplianceFromTheOpenSpecSummary) {
    // Negative or missing implemented counts read as 0. Negative, fractional or missing
    // requirements, or a summary that is not an object, give no value.
    struct Case {
        const char* json;
        std::optional<std::string> expected;
    } cases[] = {
        {R"({"requirements": 12, "by_status": {"implemented": 3}})", "3/12"},
        {R"({"requirements": 12})", "0/12"},
        {R"({"requirements": 12, "by_status": {"implemented": -1}})", "0/12"},
        {R"({"requirements": 0, "by_status": {}})", "0/0"},
        {R"({"requirements": -2})", std::nullopt},
        {R"({"requirements": 1.5})", std::nullopt},
        {R"({"capabilities": 3})", std::nullopt},
        {R"([12])", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& c : cases) {
        // Streaming c.json names the failing input in the assertion message.
        EXPECT_EQ(compliance_text(nlohmann::json::parse(c.json)), c.expected) << c.json;
    }
}

}  // namespace
}  // namespace zorv::cli
