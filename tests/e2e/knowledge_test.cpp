// check, graph and sync as a user runs them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "tests/e2e/registry_fixture.hpp"
#include "tests/support/e2e.hpp"

namespace zorv::testing {
namespace {

class KnowledgeEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        make_project(sb.repo, "7a7a7a7a-0000-4000-8000-000000000000", "Saber");
        write_text(sb.repo / "src/auth.rs", "uno\ndos\n");
        write_text(sb.repo / "knowledge/modules/auth.md",
                   "---\nid: auth\ntype: module\nstatus: draft\nsources: [src/auth.rs:1-2]\n---\n[[features/login]]\n");
        write_text(sb.repo / "knowledge/features/login.md",
                   "---\nid: login\ntype: feature\nstatus: draft\nsources: [src/auth.rs:2]\n---\nTexto.\n");
    }
    Sandbox sb;
};

TEST_F(KnowledgeEndToEnd, CheckExitCodesAndJson) {
    auto clean = sb.zorv({"check"});
    EXPECT_EQ(clean.exit_code, 0) << clean.err;
    EXPECT_EQ(clean.out, "check: 0 errores, 0 avisos\n");

    auto json = sb.zorv({"check", "--format", "json"});
    EXPECT_EQ(json.exit_code, 0);
    EXPECT_EQ(nlohmann::json::parse(json.out)["ok"], true);

    // A citation past the end of its file is an error.
    write_text(sb.repo / "knowledge/features/login.md",
               "---\nid: login\ntype: feature\nstatus: draft\nsources: [src/auth.rs:9]\n---\n");
    auto broken = sb.zorv({"check"});
    EXPECT_EQ(broken.exit_code, 1);
    EXPECT_TRUE(contains(broken.err, "evidencia fuera de rango: src/auth.rs:9 (el archivo tiene 2 líneas)"))
        << broken.err;
    EXPECT_EQ(broken.out, "check: 1 errores, 0 avisos\n");
}

// A note whose name ends in white space is listed in its section index by a
// link that check and the site both lead to it; other names keep their links.
TEST_F(KnowledgeEndToEnd, SectionIndexLinksReachANoteNamedWithTrailingSpace) {
    write_text(sb.repo / "docs/.vitepress/config.mts", "export default {}\n");
    write_text(sb.repo / "knowledge/modules/final .md", "---\nid: final\ntype: module\nstatus: draft\n---\nTexto.\n");
    ASSERT_EQ(sb.zorv({"sync"}).exit_code, 0);
    const std::string index = read_text(sb.repo / "knowledge/modules/index.md");
    EXPECT_TRUE(contains(index, "- [[modules/auth|auth]]\n- [[modules/final .md|final ]]\n")) << index;

    auto check = sb.zorv({"check"});
    EXPECT_EQ(check.exit_code, 0) << check.err;
    EXPECT_FALSE(contains(check.err, "sin destino")) << check.err;
    auto site = sb.zorv({"site", "sync"});
    ASSERT_EQ(site.exit_code, 0) << site.err;
    EXPECT_FALSE(contains(site.err, "sin destino")) << site.err;
    const std::string page = read_text(sb.repo / "docs/wiki/modules/index.md");
    EXPECT_TRUE(contains(page, "- [final](/wiki/modules/final~20)\n")) << page;
}

// Wikilinks written as code, in comments or with an escaped "[" are shown
// as text on the site: check reports none of them, and agrees with the
// site's copy on the ones that lead nowhere.
TEST_F(KnowledgeEndToEnd, CheckReportsOnlyTheWikilinksTheSiteMakes) {
    write_text(sb.repo / "docs/.vitepress/config.mts", "export default {}\n");
    write_text(sb.repo / "knowledge/modules/db.md", "---\nid: db\ntype: module\nstatus: draft\n---\nTexto.\n");
    write_text(sb.repo / "knowledge/modules/auth.md",
               "---\nid: auth\ntype: module\nstatus: draft\nsources: [src/auth.rs:1-2]\n---\n"
               "Ver [[features/login]] y [[falta]].\n\n"
               "Se escribe `[[nota]]`, o ``[[modules/db|x]]``.\n\n"
               "```md\n[[en bloque]]\n[[modules/db]]\n```\n\n"
               "~~~\n[[con tildes]]\n~~~\n\n"
               "    [[sangrado]]\n\n"
               "<!-- [[comentario]] -->\n\n"
               "\\[[escapado]] y [[modules/auth|esta, con `código`]].\n");
    auto check = sb.zorv({"check"});
    EXPECT_EQ(check.exit_code, 0) << check.err;
    EXPECT_EQ(check.out, "check: 0 errores, 1 avisos\n");
    // The note is named with the system's own separator.
    EXPECT_TRUE(contains(check.err, "auth.md — wikilink sin destino: [[falta]]\n")) << check.err;
    EXPECT_EQ(check.err.find("sin destino"), check.err.rfind("sin destino")) << check.err;

    auto site = sb.zorv({"site", "sync"});
    ASSERT_EQ(site.exit_code, 0) << site.err;
    EXPECT_TRUE(contains(site.err, "aviso: wikilinks sin destino (quedan como texto): falta\n")) << site.err;

    // The graph takes its links from the same reading: none to the note
    // named only in code.
    auto graph = sb.zorv({"graph", "--format", "json"});
    ASSERT_EQ(graph.exit_code, 0) << graph.err;
    const auto doc = nlohmann::json::parse(graph.out);
    std::vector<std::string> links;
    for (const auto& edge : doc["edges"]) {
        if (edge["kind"] == "link")
            links.push_back(edge["source"].get<std::string>() + " -> " + edge["target"].get<std::string>());
    }
    EXPECT_EQ(links, (std::vector<std::string>{"modules/auth -> features/login"}));
}

TEST_F(KnowledgeEndToEnd, GraphForms) {
    auto json = sb.zorv({"graph"});
    ASSERT_EQ(json.exit_code, 0) << json.err;
    EXPECT_EQ(json.out.find('\n'), json.out.size() - 1);  // one line
    auto doc = nlohmann::json::parse(json.out);
    EXPECT_TRUE(doc.contains("nodes"));
    EXPECT_TRUE(doc.contains("edges"));
    auto text = sb.zorv({"graph", "--format", "text"});
    EXPECT_EQ(text.exit_code, 0);
    EXPECT_FALSE(text.out.empty());
}

TEST_F(KnowledgeEndToEnd, SyncMarksStaleNotesOnce) {
    ASSERT_EQ(sb.zorv({"sync"}).exit_code, 0);
    write_text(sb.repo / "src/auth.rs", "uno\ndos\ntres\n");
    const auto before = read_text(sb.repo / "knowledge/features/login.md");
    auto dry = sb.zorv({"sync", "--dry-run"});
    EXPECT_EQ(dry.exit_code, 0) << dry.err;
    EXPECT_TRUE(contains(dry.out, "stale: knowledge/features/login.md")) << dry.out;
    EXPECT_EQ(read_text(sb.repo / "knowledge/features/login.md"), before);

    auto real = sb.zorv({"sync"});
    EXPECT_EQ(real.exit_code, 0) << real.err;
    EXPECT_TRUE(contains(read_text(sb.repo / "knowledge/features/login.md"), "status: stale\n"));
    EXPECT_EQ(sb.zorv({"sync"}).out, "sync: sin cambios detectados\n");

    auto refused = sb.zorv({"sync", "--since=--output=x"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_FALSE(std::filesystem::exists(sb.repo / "x"));
}

TEST_F(KnowledgeEndToEnd, SyncWithNothingNewLeavesTheStateAlone) {
    namespace fs = std::filesystem;
    ASSERT_EQ(sb.zorv({"sync"}).exit_code, 0);
    fs::path area;
    for (const auto& entry : fs::directory_iterator(sb.config / "projects")) area = entry.path();
    const fs::path state = area / "state.json";
    const fs::path backup = area / "state.json.bak";
    fs::remove(backup);
    const auto old_time = fs::last_write_time(state) - std::chrono::hours(1);
    fs::last_write_time(state, old_time);
    const std::string before = read_text(state);

    auto again = sb.zorv({"sync"});
    EXPECT_EQ(again.out, "sync: sin cambios detectados\n");
    EXPECT_EQ(read_text(state), before);
    EXPECT_EQ(fs::last_write_time(state), old_time);
    EXPECT_FALSE(fs::exists(backup));

    // Something new is written, and the earlier text kept as the backup copy.
    write_text(sb.repo / "src/auth.rs", "uno\ndos\ntres\n");
    ASSERT_EQ(sb.zorv({"sync"}).exit_code, 0);
    EXPECT_NE(read_text(state), before);
    EXPECT_EQ(read_text(backup), before);

    // A state that is not in the form sync writes is written again.
    const std::string now = read_text(state);
    write_text(state, now + "\n");
    ASSERT_EQ(sb.zorv({"sync"}).exit_code, 0);
    EXPECT_EQ(read_text(state), now);
}

}  // namespace
}  // namespace zorv::testing
