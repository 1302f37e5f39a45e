// Working areas in the per-user directory: one per project id, whatever the
// ids have in common, and never deleted while a copy of the project lives.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/path_text.hpp"
#include "platform/system.hpp"
#include "tests/e2e/registry_fixture.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/special_files.hpp"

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
    EXPECT_EQ(roots,
              (std::set<std::string>{platform::utf8_of(fs::canonical(web)), platform::utf8_of(fs::canonical(api))}));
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

// A killed writer of the area's record leaves its temporary file beside it,
// under the name atomic writes use or the names earlier versions used; every
// command sweeps those of processes that no longer run, and only those.
TEST(WorkingAreaEndToEnd, TemporariesOfTheRecordAreSwept) {
    Sandbox sb;
    write_text(sb.repo / "a.rs", "fn a() {}\n");
    ASSERT_EQ(sb.zorv({"init", "--yes"}).exit_code, 0);
    ASSERT_EQ(sb.zorv({"scan"}).exit_code, 0);
    ASSERT_EQ(areas_of(sb).size(), 1u);
    const fs::path area = areas_of(sb)[0];
    const std::string dead = std::to_string(finished_process_id());
    const std::string alive = std::to_string(platform::process_id());
    const std::vector<std::string> leftovers{"workspace.json.tmp." + dead, "workspace.json." + dead + ".tmp",
                                             "workspace.json." + dead + ".tmp.tmp." + dead};
    const std::vector<std::string> kept{"workspace.json.tmp." + alive, "workspace.json." + alive + ".tmp",
                                        "workspace.json.notas"};
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"scan"}, {"sync"}, {"plan"}, {"site", "sync"}, {"report"}, {"status"}}) {
        SCOPED_TRACE(command.front());
        for (const auto& name : leftovers) write_text(area / name, "{\"project_id\": \"a medias");
        for (const auto& name : kept) write_text(area / name, "{}");
        const auto r = sb.zorv(command);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(area / name)) << name;
        for (const auto& name : kept) EXPECT_TRUE(fs::exists(area / name)) << name;
        EXPECT_EQ(areas_of(sb).size(), 1u);
    }
}

// A record that is there but cannot be read stops every command with an error
// naming it: starting a new area would leave the project's tasks, state and
// docs ownership behind in the old one.
TEST(WorkingAreaEndToEnd, ARecordThatCannotBeReadIsNamedNotLeftBehind) {
    enum class Kind { Folder, Fifo, Unreadable };
    const std::pair<const char*, Kind> kinds[] = {
        {"a folder", Kind::Folder}, {"a named pipe", Kind::Fifo}, {"a file without permissions", Kind::Unreadable}};
    std::string skipped;  // the kinds this system cannot make, with the reason
    for (const auto& [label, kind] : kinds) {
        SCOPED_TRACE(label);
        Sandbox sb;
        make_project(sb.repo, "8b8b8b8b-0000-4000-8000-000000000000", "Roto");
        write_text(sb.repo / "a.rs", "fn a() {}\n");
        ASSERT_EQ(sb.zorv({"scan"}).exit_code, 0);
        ASSERT_EQ(areas_of(sb).size(), 1u);
        const fs::path record = areas_of(sb)[0] / "workspace.json";
        fs::remove(record);
        if (kind == Kind::Folder) {
            fs::create_directories(record);
        } else if (kind == Kind::Fifo) {
            if (!make_fifo(record)) {
                skipped += std::string(label) + ": " + kNoFifos + "; ";
                continue;
            }
        } else {
            write_text(record, "{\"project_id\": \"8b8b8b8b-0000-4000-8000-000000000000\"}\n");
            if (!deny_access(record)) {
                skipped += std::string(label) + ": " + kNoAccessDenial + "; ";
                continue;
            }
        }
        for (const char* command : {"scan", "status"}) {
            const auto r = sb.zorv({command});
            EXPECT_EQ(r.exit_code, 1) << command;
            EXPECT_TRUE(r.err.starts_with("Error: no se pudo leer " + platform::utf8_of(record) + "\n")) << r.err;
            EXPECT_EQ(areas_of(sb).size(), 1u) << command;
        }
    }
    if (!skipped.empty()) GTEST_SKIP() << skipped;
}

}  // namespace
}  // namespace zorv::testing
