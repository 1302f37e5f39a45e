/*
 * Checks the knowledge graph built from note files in a temporary project: the exact JSON the
 * compact graph prints, the empty case, which edges front matter and link texts yield, and the
 * lookup order of resolve_link_target. Each test writes notes through the fixture, builds the
 * graph, then compares either the printed JSON or the edges flattened to one line each.
 * printed_json captures write_json through a temporary file, and edge_texts turns each edge into
 * "source -kind-> target".
 */
#include "knowledge/graph.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/path_text.hpp"
#include "tests/support/project_fixture.hpp"

namespace zorv::knowledge {
namespace {

namespace fs = std::filesystem;
using zorv::testing::ProjectFixture;

// What the graph command prints: the graph written as a stream.
std::string printed_json(const CompactGraph& graph) {
    // If no temporary file can be made, the marker string makes the comparison fail instead of the
    // test crashing.
    std::FILE* file = std::tmpfile();
    if (!file) return "(no temporary file)";
    graph.write_json(file);
    // write_json leaves the position at the end of what it wrote, so without the rewind fread
    // would return nothing.
    std::rewind(file);
    std::string text;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, file)) text.append(buffer, n);
    std::fclose(file);
    return text;
}

std::vector<std::string> edge_texts(const KnowledgeGraph& g) {
    std::vector<std::string> out;
    for (const auto& e : g.edges) out.push_back(e.source + " -" + e.kind + "-> " + e.target);
    return out;
}

TEST(KnowledgeGraph, SmallKnowledgeBaseExactJson) {
    ProjectFixture fx;
    auto project = fx.open();
    fx.write("knowledge/modules/auth.md",
             "---\nid: auth\ntype: module\ntitle: Autenticación\nstatus: draft\nsources:\n  - src/auth.rs:10-40\n---\n"
             "Ver [[features/login]].\n");
    fx.write("knowledge/features/login.md", "---\nid: login\ntype: feature\nstatus: stale\nmodules: [auth]\n---\n");
    const auto graph = build_compact_graph(project);
    // The graph names files by their whole paths, with the system's separators.
    const auto json_path = [](const fs::path& path) {
        const std::string quoted = nlohmann::json(platform::utf8_of(path)).dump();
        return quoted.substr(1, quoted.size() - 2);
    };
    // clang-format off
    EXPECT_EQ(printed_json(graph),
              R"({"nodes":[{"id":"features/login","title":"login","kind":"feature","status":"stale","severity":null,)"
              R"("state":null,"stale":true,"file":")" + json_path(fx.root / "knowledge/features/login.md") + R"(","line":null},)"
              R"({"id":"modules/auth","title":"Autenticación","kind":"module","status":"draft","severity":null,)"
              R"("state":null,"stale":false,"file":")" + json_path(fx.root / "knowledge/modules/auth.md") + R"(","line":null},)"
              R"({"id":"code:src/auth.rs","title":"src/auth.rs","kind":"code","status":null,"severity":null,)"
              R"("state":null,"stale":false,"file":")" + json_path(fx.root / "src/auth.rs") + R"(","line":10}],)"
              R"("edges":[{"source":"features/login","target":"modules/auth","kind":"module"},)"
              R"({"source":"modules/auth","target":"code:src/auth.rs","kind":"evidence"},)"
              R"({"source":"modules/auth","target":"features/login","kind":"link"}]})");
    // clang-format on
}

TEST(KnowledgeGraph, EmptyProject) {
    ProjectFixture fx;
    auto project = fx.open();
    // Even with no notes, both arrays are printed rather than left out.
    EXPECT_EQ(printed_json(build_compact_graph(project)), R"({"nodes":[],"edges":[]})");
}

TEST(KnowledgeGraph, ResolutionOrderAndEdgeKinds) {
    ProjectFixture fx;
    auto project = fx.open();
    // Both notes carry id "shared", and the related edge expected below goes to services/auth, the
    // later one in listing order.
    fx.write("knowledge/modules/auth.md", "---\nid: shared\ntype: module\n---\n");
    fx.write("knowledge/services/auth.md", "---\nid: shared\ntype: module\n---\n");
    fx.write("knowledge/zz.md", "no front matter [[auth]]\n");
    fx.write("knowledge/index.md",
             "---\nid: root\ntype: moc\nrelated: [shared, '[[zz]]', modules/auth.md]\nmodules: [auth, modules/auth]\n"
             "---\n[[modules/auth|Autenticación]] [[modules/auth#Uso]] [[ modules/auth ]] [[modules/auth.md]] "
             "[[index]] [[root]] [[nothing]]\n");
    fx.write("knowledge/tests/login.md",
             "---\nid: tr\ntype: test-report\nfeature: zz\nsources: [src/a.rs, ./src/a.rs:3, src/a.rs:7]\n---\n");
    fx.write("knowledge/tests/other.md", "---\nid: other\ntype: feature\nfeature: zz\nrelated: zz\n---\n");
    auto graph = build_knowledge_graph(project);
    // Four link forms name modules/auth but give a single link edge, and "[[index]]", "[[root]]"
    // and "[[nothing]]" give none. The quoted "[[zz]]" in related is expected as a link edge.
    // tests/other yields no edge at all.
    EXPECT_EQ(edge_texts(graph), (std::vector<std::string>{
                                     "index -link-> modules/auth",
                                     "index -module-> modules/auth",
                                     "index -related-> services/auth",
                                     "index -link-> zz",
                                     "tests/login -evidence-> code:./src/a.rs",
                                     "tests/login -evidence-> code:src/a.rs",
                                     "tests/login -tests-> zz",
                                     "zz -link-> modules/auth",
                                 }));
    // Six notes, with zz last in listing order and of kind "unknown" since it has no front matter,
    // then two code nodes sorted by path. "src/a.rs" and "src/a.rs:7" share one node whose line
    // stays unset, while "./src/a.rs" is a node of its own.
    ASSERT_EQ(graph.nodes.size(), 8u);
    EXPECT_EQ(graph.nodes[5].id, "zz");
    EXPECT_EQ(graph.nodes[5].kind, "unknown");
    EXPECT_EQ(graph.nodes[5].title, "zz");
    EXPECT_EQ(graph.nodes[6].id, "code:./src/a.rs");
    EXPECT_EQ(graph.nodes[6].line, std::optional<std::uint64_t>(3));
    EXPECT_EQ(graph.nodes[7].id, "code:src/a.rs");
    EXPECT_EQ(graph.nodes[7].line, std::nullopt);
}

TEST(KnowledgeGraph, ResolveLinkTarget) {
    LinkTables t;
    t.by_key = {{"auth", "auth"}, {"modules/auth", "modules/auth"}};
    t.by_stem = {{"auth", "modules/auth"}, {"login", "features/login"}};
    t.by_id = {{"auth", "x"}, {"ident", "features/login"}};
    // by_key wins over by_stem and by_id. Surrounding spaces, an alias after "|" and a heading
    // after "#" are dropped before lookup, but ".md" and "./" are kept, so those texts find
    // nothing.
    EXPECT_EQ(resolve_link_target("auth", t), "auth");
    EXPECT_EQ(resolve_link_target(" login |L", t), "features/login");
    EXPECT_EQ(resolve_link_target("ident#x", t), "features/login");
    EXPECT_EQ(resolve_link_target("modules/auth.md", t), std::nullopt);
    EXPECT_EQ(resolve_link_target("./auth", t), std::nullopt);
}

}  // namespace
}  // namespace zorv::knowledge
