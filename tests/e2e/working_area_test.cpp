// Working areas in the per-user directory: one per project id, whatever the
// ids have in common, and never deleted while a copy of the project lives.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/path_text.hpp"
#include "tests/e2e/registry_fixture.hpp"
#include "tests/support/e2e.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> areas_of(const Sandbox& sb) {
    std::vector<fs::path> out;
    if (!fs::exists(sb.config / "projects")) return out;
    for (const auto& e : fs::directory_iterator(sb.config / "projects")) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

std::string inventory_root(const fs::path& area) {
    return nlohmann::json::parse(read_text(area / "inventory.json"))["project_root"].get<std::string>();
}

TEST(WorkingAreaEndToEnd, ProjectsWhoseIdsShareEightCharactersKeepApart) {
    Sandbox sb;
    const fs::path web = sb.root() / "web";
    const fs::path api = sb.root() / "api";
    make_project(web, "company-web", "Company");
    make_project(api, "company-api", "Company");
    write_text(web / "web.js", "x\n");
    write_text(api / "api.py", "y\n");
    for (const auto& dir : {web, api, web, api}) ASSERT_EQ(sb.zorv({"scan"}, dir).exit_code, 0);

    const auto areas = areas_of(sb);
    ASSERT_EQ(areas.size(), 2u);
    std::set<std::string> roots;
    for (const auto& area : areas) roots.insert(inventory_root(area));
    EXPECT_EQ(roots, (std::set<std::string>{platform::utf8_of(fs::canonical(web)), platform::utf8_of(fs::canonical(api))}));
}

TEST(WorkingAreaEndToEnd, VeryLongProjectNameStillWorks) {
    Sandbox sb;
    make_project(sb.repo, "5e5e5e5e-long", std::string(300, 'n'));
    auto r = sb.zorv({"scan"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(areas_of(sb).size(), 1u);
    EXPECT_LT(areas_of(sb)[0].filename().native().size(), 100u);
}

TEST(WorkingAreaEndToEnd, PruneKeepsTheAreaWhileTheOriginalProjectExists) {
    Sandbox sb;
    make_project(sb.repo, "6f6f6f6f-0000-4000-8000-000000000000", "Original");
    write_text(sb.repo / "a.rs", "fn a() {}\n");
    ASSERT_EQ(sb.zorv({"scan"}).exit_code, 0);

    // A copy is used (the single registry entry now points at it), then deleted.
    const fs::path copy = sb.root() / "copia";
    fs::copy(sb.repo, copy, fs::copy_options::recursive);
    ASSERT_EQ(sb.zorv({"scan"}, copy).exit_code, 0);
    fs::remove_all(copy);
    const auto areas = areas_of(sb);
    ASSERT_EQ(areas.size(), 1u);

    auto prune = sb.zorv({"projects", "prune", "--yes"});
    EXPECT_EQ(prune.exit_code, 0) << prune.err;
    EXPECT_EQ(prune.out, "entradas huérfanas:\n  - Original (" + platform::utf8_of(fs::canonical(sb.root()) / "copia") +
                             ")\n1 entrada(s) eliminadas, 0 espacio(s) de trabajo borrados\n");
    EXPECT_TRUE(fs::exists(areas[0] / "inventory.json"));

    // Once the original is gone too, the area goes with its entry.
    ASSERT_EQ(sb.zorv({"scan"}).exit_code, 0);
    fs::remove_all(sb.repo);
    prune = sb.zorv({"projects", "prune", "--yes"}, sb.root());
    EXPECT_EQ(prune.exit_code, 0) << prune.err;
    EXPECT_TRUE(contains(prune.out, "  - espacio de trabajo " + platform::utf8_of(areas[0]) + "\n")) << prune.out;
    EXPECT_TRUE(contains(prune.out, "1 entrada(s) eliminadas, 1 espacio(s) de trabajo borrados\n")) << prune.out;
    EXPECT_TRUE(areas_of(sb).empty());
}

}  // namespace
}  // namespace zorv::testing
