/*
 * Runs cmd_graph over temporary projects and captures what it prints, checking both output forms
 * for an empty graph, for two linked notes and for a note whose file name is not UTF-8.
 */
#include "cli/commands/graph.hpp"

#include <gtest/gtest.h>

#include "platform/path_text.hpp"
#include "tests/support/project_fixture.hpp"
#include "tests/support/special_files.hpp"

namespace zorv::cli {
namespace {

using zorv::testing::ProjectFixture;

// Captures everything cmd_graph writes to stdout during the call.
std::string run(const project::Project& project, const std::string& format) {
    ::testing::internal::CaptureStdout();
    cmd_graph(project, GraphArgs{format});
    return ::testing::internal::GetCapturedStdout();
}

TEST(GraphCommand, JsonAndCounts) {
    ProjectFixture fx;
    auto project = fx.open();
    EXPECT_EQ(run(project, "json"), "{\"nodes\":[],\"edges\":[]}\n");
    EXPECT_EQ(run(project, "text"), "0 notas, 0 archivos de código, 0 relaciones\n");

    fx.write("knowledge/modules/auth.md",
             "---\nid: auth\ntype: module\ntitle: Autenticación\nstatus: draft\nsources: [src/auth.rs:10-40]\n---\n"
             "[[features/login]]\n");
    fx.write("knowledge/features/login.md", "---\nid: login\ntype: feature\nstatus: stale\nmodules: [auth]\n---\n");
    // Two notes give a count of 2. The only code file is the one named in auth's `sources`.
    EXPECT_EQ(run(project, "text"), "2 notas, 1 archivos de código, 3 relaciones\n");
    // The format is compared case-sensitively, so "TEXT", like any value other than "json", gives
    // the counts.
    EXPECT_EQ(run(project, "TEXT"), "2 notas, 1 archivos de código, 3 relaciones\n");
    auto json = run(project, "json");
    // The node id is the note's path under knowledge without ".md". The login note has no title,
    // so it is shown as "login".
    EXPECT_TRUE(json.starts_with("{\"nodes\":[{\"id\":\"features/login\",\"title\":\"login\",\"kind\":\"feature\","));
    EXPECT_TRUE(json.ends_with("{\"source\":\"modules/auth\",\"target\":\"features/login\",\"kind\":\"link\"}]}\n"));
    // The JSON is compact: the line feed added after it is the only one.
    EXPECT_EQ(std::count(json.begin(), json.end(), '\n'), 1);
}

// A note whose name is not UTF-8 cannot be named in the graph: it is left
// out (with a warning on standard error), and the rest is drawn.
TEST(GraphCommand, ANoteNamedInBytesThatAreNotUtf8IsLeftOut) {
    // This can run only where paths can hold arbitrary bytes.
    if (!testing::paths_keep_any_bytes()) GTEST_SKIP() << testing::kUtf16Paths;
    ProjectFixture fx;
    auto project = fx.open();
    fx.write("knowledge/caf\xe9.md", "---\nid: x\n---\n[[cafe]]\n");
    fx.write("knowledge/cafe.md", "---\nid: cafe\n---\n");
    // The note that holds the link is left out, so its link goes with it and the edges stay empty.
    // The cafe note has no `type`, so it shows "unknown".
    EXPECT_EQ(run(project, "json"),
              "{\"nodes\":[{\"id\":\"cafe\",\"title\":\"cafe\",\"kind\":\"unknown\",\"status\":null,"
              "\"severity\":null,\"state\":null,\"stale\":false,\"file\":\"" +
                  platform::utf8_of(fx.root / "knowledge" / "cafe.md") + "\",\"line\":null}],\"edges\":[]}\n");
    EXPECT_EQ(run(project, "text"), "1 notas, 0 archivos de código, 0 relaciones\n");
}

}  // namespace
}  // namespace zorv::cli
