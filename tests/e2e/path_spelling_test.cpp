// How zorv spells paths in what it prints and in what it stores: a whole path
// with the system's separators ("\" on Windows), a path relative to the
// project root with "/"; whole paths stored with "/" by older versions still
// name the same project.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/path_text.hpp"
#include "project/config.hpp"
#include "project/workspace.hpp"
#include "tests/support/agent_fixture.hpp"
#include "tests/support/e2e.hpp"
#include "util/toml_text.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr bool kSpellingOnWindows = true;
#else
constexpr bool kSpellingOnWindows = false;
#endif

constexpr const char* kSpellingId = "5be11a00-0000-4000-8000-000000000000";
constexpr const char* kSpellingName = "Ñandú";

class PathSpellingEndToEnd : public FakeAgentTest {
public:
    void SetUp() override {
        dir = sb.root() / platform::path_from_utf8("proyecto ñandú");
        fs::create_directories(dir);
        auto config = project::new_project_config();
        config.project.id = kSpellingId;
        config.project.name = kSpellingName;
        config.agent.default_ = "claude";
        project::save_config(config, dir / "velmora-doc.toml");
        // A user adapter, so that an approval is stored for the root.
        write_text(dir / "velmora-doc.toml",
                   read_text(dir / "velmora-doc.toml") +
                       fmt::format("\n[agent.adapters.mine]\ncommand = {}\nargs = [\"-p\", \"{{prompt_file}}\"]\n",
                                   util::toml_string(platform::utf8_of(agent.script()))));
        write_text(dir / platform::path_from_utf8("docs/guía/uso.md"), "# Uso\n");
        attach_agent();
        root = platform::utf8_of(fs::canonical(dir));
    }

    RunResult zorv(const std::vector<std::string>& args) const { return sb.zorv(args, dir); }
    fs::path workspace() const { return project::workspace_dir_for(kSpellingId, kSpellingName); }
    fs::path registry() const { return sb.config / "registry.toml"; }
    fs::path trust_store() const { return sb.config / "trusted-adapters.toml"; }
    // The roots workspace.json records.
    nlohmann::json recorded_roots() const {
        return nlohmann::json::parse(read_text(workspace() / "workspace.json")).at("project_roots");
    }
    // The `path` of the only project `projects list --format json` shows.
    std::string listed_path() const {
        auto r = zorv({"projects", "list", "--format", "json"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        auto list = nlohmann::json::parse(r.out);
        EXPECT_EQ(list.size(), 1u) << r.out;
        return list.empty() ? std::string() : list.at(0).at("path").get<std::string>();
    }

    fs::path dir;      // the project folder
    std::string root;  // its whole path as zorv shows it
};

TEST_F(PathSpellingEndToEnd, TheRootIsSpelledAlikeInOutputsAndStoredFiles) {
    if (kSpellingOnWindows) {
        EXPECT_EQ(root.find('/'), std::string::npos) << root;
    }
    auto r = zorv({"scan", "--no-git"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    r = zorv({"agent", "trust", "mine", "--yes"});
    ASSERT_EQ(r.exit_code, 0) << r.err;

    r = zorv({"status"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto status = nlohmann::json::parse(r.out);
    EXPECT_EQ(status.at("project").at("root"), root);
    EXPECT_EQ(status.at("project").at("workspace"), platform::utf8_of(workspace()));
    EXPECT_EQ(listed_path(), root);

    const auto inventory = nlohmann::json::parse(read_text(workspace() / "inventory.json"));
    EXPECT_EQ(inventory.at("project_root"), root);
    EXPECT_EQ(recorded_roots(), nlohmann::json::array({root}));
    EXPECT_TRUE(contains(read_text(registry()), "path = " + util::toml_string(root) + "\n")) << read_text(registry());
    EXPECT_TRUE(contains(read_text(trust_store()), "root = " + util::toml_string(root) + "\n"))
        << read_text(trust_store());
    // Paths inside the project stay root-relative with "/".
    EXPECT_TRUE(contains(read_text(workspace() / "inventory.json"), "\"docs/guía/uso.md\"")) << "inventory";
}

TEST_F(PathSpellingEndToEnd, CheckAndInspectNameANoteAlike) {
    write_text(workspace() / "tasks/T-003.md",
               "---\ntask_id: T-003\ntype: module\nmodule: core\nstatus: pending\n---\n# Objetivo\nDocumenta.\n\n"
               "# Produce\n- knowledge/findings/T-003.md\n");
    agent.set_plan("T-003 * write knowledge/findings/T-003.md # Sin frontmatter\\n\n");
    const std::string note = platform::utf8_of(fs::canonical(dir) / "knowledge" / "findings" / "T-003.md");
    const std::string problem = "sin frontmatter YAML válido";

    auto r = zorv({"inspect", "--agent", "claude"});
    EXPECT_TRUE(contains(r.out, "salida inválida: " + note + ": " + problem)) << r.out << r.err;
    r = zorv({"check"});
    EXPECT_TRUE(contains(r.err, "error: " + note + " — " + problem)) << r.out << r.err;
}

TEST_F(PathSpellingEndToEnd, RootsStoredWithSlashesNameTheSameProject) {
    if (!kSpellingOnWindows) GTEST_SKIP() << "about Windows: there \"/\" and \"\\\" both separate a path";
    auto r = zorv({"scan", "--no-git"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    r = zorv({"agent", "trust", "mine", "--yes"});
    ASSERT_EQ(r.exit_code, 0) << r.err;

    // The three files as a version that wrote "/" would have left them.
    const std::string slashed = platform::generic_utf8_of(platform::path_from_utf8(root));
    for (const auto& file : {registry(), trust_store()}) {
        std::string text = read_text(file);
        const std::string stored = util::toml_string(root);
        const auto at = text.find(stored);
        ASSERT_NE(at, std::string::npos) << text;
        write_text(file, text.replace(at, stored.size(), util::toml_string(slashed)));
    }
    auto record = nlohmann::json::parse(read_text(workspace() / "workspace.json"));
    record["project_roots"] = nlohmann::json::array({slashed});
    write_text(workspace() / "workspace.json", record.dump(2) + "\n");

    // The approval still holds, the listing shows the root as it is shown
    // everywhere, and neither file gains a second entry for the same root.
    r = zorv({"agent", "test", "--agent", "mine"});
    EXPECT_EQ(r.out, fmt::format("mine: '{}' disponible\n", platform::utf8_of(agent.script()))) << r.err;
    EXPECT_EQ(listed_path(), root);
    r = zorv({"scan", "--no-git"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The record keeps its one root (in the older spelling until the file is
    // written again).
    const auto roots = recorded_roots();
    ASSERT_EQ(roots.size(), 1u) << roots;
    EXPECT_EQ(platform::native_separators(roots.at(0).get<std::string>()), root);
    const std::string registry_text = read_text(registry());
    EXPECT_EQ(registry_text.find("[[projects]]"), registry_text.rfind("[[projects]]")) << registry_text;
    EXPECT_TRUE(contains(registry_text, "path = " + util::toml_string(root) + "\n")) << registry_text;
}

}  // namespace
}  // namespace zorv::testing
