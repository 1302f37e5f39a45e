// check, graph and sync as a user runs them.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zorv::testing
