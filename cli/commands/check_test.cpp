/*
 * Runs cmd_check against a small fixture project and compares its exit code and captured output,
 * in text and JSON form. Each test starts from a two-line source file and two notes that cite it
 * and link to each other, which check reports as clean. Tests then rewrite the notes to raise
 * errors and warnings, ask for the site build, or add folder links that loop back up the tree.
 */
#include "cli/commands/check.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/path_text.hpp"
#include "tests/support/project_fixture.hpp"
#include "tests/support/special_files.hpp"

namespace zorv::cli {
namespace {

namespace fs = std::filesystem;
using zorv::testing::ProjectFixture;

struct Output {
    int code;
    std::string out;
    std::string err;
};

class CheckCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        project_ = fx_.open();
        fx_.write("src/auth.rs", "uno\ndos\n");
        fx_.write("knowledge/modules/auth.md",
                  "---\nid: auth\ntype: module\nsources: [src/auth.rs:1-2]\n---\n[[features/login]]\n");
        fx_.write("knowledge/features/login.md", "---\nid: login\ntype: feature\nsources: [src/auth.rs:2]\n---\n");
    }
    // CheckArgs takes strict, site and format in that order. Both streams are captured around the
    // single call.
    Output run(bool strict, const std::string& format, bool site = false) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        int code = cmd_check(project_, CheckArgs{strict, site, format});
        Output o{code, ::testing::internal::GetCapturedStdout(), ::testing::internal::GetCapturedStderr()};
        return o;
    }
    // A note's path as the report names it: with the system's separators.
    std::string k(const std::string& rel) {
        // make_preferred gives backslashes on Windows, matching how the report prints these paths.
        // Other expected messages below name notes with forward slashes as written.
        return platform::utf8_of((fx_.root / "knowledge" / platform::path_from_utf8(rel)).make_preferred());
    }
    ProjectFixture fx_;
    project::Project project_;
};

TEST_F(CheckCommandTest, CleanKnowledgeBase) {
    auto text = run(true, "text");
    EXPECT_EQ(text.code, 0);
    EXPECT_EQ(text.out, "check: 0 errores, 0 avisos\n");
    EXPECT_EQ(text.err, "");
    auto json = run(false, "json");
    EXPECT_EQ(json.code, 0);
    EXPECT_EQ(json.out, "{\n  \"ok\": true,\n  \"errors\": 0,\n  \"warnings\": 0,\n  \"issues\": []\n}\n");
}

TEST_F(CheckCommandTest, ErrorsWarningsAndStrict) {
    fx_.write("knowledge/modules/auth.md",
              "---\nid: auth\ntype: module\nsources: [src/auth.rs:5]\n---\n[[features/nope]]\n");
    // Reusing the id auth and marking the note stale adds a duplicate-id error and a stale-note
    // warning to the out-of-range and dangling-link issues.
    fx_.write("knowledge/features/login.md",
              "---\nid: auth\ntype: feature\nstatus: stale\nsources: [src/auth.rs:2]\n---\n");
    auto text = run(false, "text");
    EXPECT_EQ(text.code, 1);
    EXPECT_EQ(text.err, "error: " + k("modules/auth.md") +
                            " — evidencia fuera de rango: src/auth.rs:5 (el archivo tiene 2 líneas)\n"
                            "error: knowledge/modules/auth.md — id `auth` repetido (también en "
                            "knowledge/features/login.md)\n"
                            "aviso: " +
                            k("modules/auth.md") +
                            " — wikilink sin destino: [[features/nope]]\n"
                            "aviso: knowledge/features/login.md — nota desactualizada (fuentes modificadas)\n");
    EXPECT_EQ(text.out, "check: 2 errores, 2 avisos\n");

    // With strict, the stale note is reported as an error. So JSON counts 3 errors and 1 warning
    // where the text run counted 2 and 2, and errors come first in issues.
    auto json = run(true, "json");
    EXPECT_EQ(json.code, 1);
    EXPECT_EQ(json.err, "");
    auto doc = nlohmann::ordered_json::parse(json.out);
    std::vector<std::string> keys;
    for (const auto& [key, value] : doc.items()) keys.push_back(key);
    // ordered_json keeps the keys in the order the report writer emits them.
    EXPECT_EQ(keys, (std::vector<std::string>{"ok", "errors", "warnings", "issues"}));
    EXPECT_EQ(doc["ok"], false);
    EXPECT_EQ(doc["errors"], 3);
    EXPECT_EQ(doc["warnings"], 1);
    EXPECT_EQ(
        doc["issues"][2].dump(),
        R"x({"path":"knowledge/features/login.md","severity":"error","message":"nota desactualizada (fuentes modificadas)"})x");
    EXPECT_EQ(doc["issues"][3]["severity"], "warning");
}

TEST_F(CheckCommandTest, WarningsFailOnlyWithStrict) {
    fx_.write("knowledge/features/login.md",
              "---\nid: login\ntype: feature\nstatus: approved\nsources: [src/auth.rs:2]\n---\n");
    // The note yields exactly one warning: exit 0 without strict, 1 with it.
    EXPECT_EQ(run(false, "text").code, 0);
    auto strict = run(true, "text");
    EXPECT_EQ(strict.code, 1);
    EXPECT_EQ(strict.out, "check: 0 errores, 1 avisos\n");
    EXPECT_EQ(run(true, "JSON").out, "check: 0 errores, 1 avisos\n");  // only "json" selects JSON
}

TEST_F(CheckCommandTest, SiteBuildIsNotAvailableYet) {
    // The site build fails here. The exit code is 1 while the JSON still says ok, because ok
    // reflects only the knowledge report.
    auto o = run(false, "json", true);
    EXPECT_EQ(o.code, 1);
    EXPECT_NE(o.out.find("\"ok\": true"), std::string::npos);
    EXPECT_TRUE(o.err.starts_with("error: el sitio no compila — ")) << o.err;
}

TEST_F(CheckCommandTest, KnowledgeFolderLinkedToItsParentDoesNotHang) {
    // Links back to the root and to the knowledge folder would make a walk that follows links loop
    // forever. check only has to finish with code 0, and the test is skipped where links cannot be
    // made.
    if (!testing::make_directory_symlink(fx_.root, fx_.root / "knowledge/modules/repo"))
        GTEST_SKIP() << testing::kNoSymlinks;
    if (!testing::make_directory_symlink(fx_.root / "knowledge", fx_.root / "knowledge/self"))
        GTEST_SKIP() << testing::kNoSymlinks;
    auto o = run(false, "text");
    EXPECT_EQ(o.code, 0) << o.err;
}

}  // namespace
}  // namespace zorv::cli
