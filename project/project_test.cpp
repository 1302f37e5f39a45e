/*
 * Tests opening a project and its path helpers against real folders in a temporary directory. The
 * fixture points the configuration and home folders into that directory through ScopedConfigDir,
 * so working areas land under "cfg/projects", and it writes config files from a fixed id and name.
 * Cases cover the upward search, the legacy config name, configured folders that leave the root or
 * overlap the docs site, path text and containment rules, file hashing, and the lock taken through
 * a Project.
 */
#include "project/project.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "project/error.hpp"
#include "util/hash.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/env.hpp"
#include "tests/support/special_files.hpp"
#include "platform/path_text.hpp"

namespace zorv::project {
namespace {

namespace fs = std::filesystem;
using zorv::testing::TempDir;
using zorv::testing::write_text;

class ProjectTest : public ::testing::Test {
protected:
    // env_ is built from tmp_'s path, so tmp_ must be declared before env_: members are
    // initialised in declaration order, and swapping them would read an unconstructed TempDir.
    ProjectTest() : env_((tmp_.path() / "cfg").string(), (tmp_.path() / "home").string()) {
        root_ = tmp_.path() / "repo";
        fs::create_directories(root_);
    }
    void write_config(const fs::path& file, const VelmoraConfig& cfg) { save_config(cfg, file); }
    VelmoraConfig config() {
        auto cfg = new_project_config();
        // With this id and the name "Demo" the working area is named "demo-1a2b3c4d", as
        // FindsRootFromThreeLevelsDeep expects.
        cfg.project.id = "1a2b3c4d-0000-4000-8000-000000000000";
        cfg.project.name = "Demo";
        return cfg;
    }
    TempDir tmp_;
    zorv::testing::ScopedConfigDir env_;
    fs::path root_;
};

TEST_F(ProjectTest, FindsRootFromThreeLevelsDeep) {
    write_config(root_ / "velmora-doc.toml", config());
    auto deep = root_ / "a" / "b" / "c";
    fs::create_directories(deep);
    auto project = find_project_upwards(deep);
    // The found root comes back canonical, so it is compared with fs::canonical(root_) and not
    // with root_ as written.
    EXPECT_EQ(project.root, fs::canonical(root_));
    // The working area lies under the configuration folder set by the fixture, not in the
    // repository: state goes there, knowledge stays under the root.
    EXPECT_EQ(project.workspace, tmp_.path() / "cfg" / "projects" / "demo-1a2b3c4d");
    EXPECT_EQ(state_file_path(project), project.workspace / "state.json");
    EXPECT_EQ(knowledge_path(project), project.root / "knowledge");
}

TEST_F(ProjectTest, NoProjectAnywhere) {
    try {
        find_project_upwards(root_);
        FAIL();
    } catch (const CoreError& e) {
        EXPECT_EQ(e.kind(), CoreErrorKind::ProjectNotFound);
    }
    // open_project_dir has no search to fall back on, so it fails as well.
    EXPECT_THROW(open_project_dir(root_), CoreError);
}

TEST_F(ProjectTest, LegacyConfigFileIsRenamedOnce) {
    write_config(root_ / "tarnel-doc.toml", config());
    ::testing::internal::CaptureStderr();
    open_project_dir(root_);
    auto first = ::testing::internal::GetCapturedStderr();
    // The first open renames the legacy file and reports it on stderr; the second finds only the
    // new name and stays silent.
    EXPECT_EQ(first, "renombrado tarnel-doc.toml → velmora-doc.toml (nuevo nombre del proyecto)\n");
    EXPECT_TRUE(fs::exists(root_ / "velmora-doc.toml"));
    ::testing::internal::CaptureStderr();
    open_project_dir(root_);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(ProjectTest, BothConfigFilesKeepLegacyOne) {
    write_config(root_ / "velmora-doc.toml", config());
    // When both names exist the legacy file is neither renamed nor read, so its invalid TOML
    // raises no error.
    write_text(root_ / "tarnel-doc.toml", "no es toml válido [[[");
    auto project = open_project_dir(root_);
    EXPECT_EQ(project.config.project.name, "Demo");
    EXPECT_TRUE(fs::exists(root_ / "tarnel-doc.toml"));
}

TEST_F(ProjectTest, ConfigFileThatIsAFolder) {
    write_config(root_ / "velmora-doc.toml", config());
    auto inner = root_ / "sub";
    // A folder bearing the config file's name: opening `sub` directly fails, while the upward
    // search passes over it and finds the real file in the parent.
    fs::create_directories(inner / "velmora-doc.toml");
    EXPECT_THROW(open_project_dir(inner), CoreError);
    EXPECT_EQ(find_project_upwards(inner).root, fs::canonical(root_));
}

TEST_F(ProjectTest, ConfiguredFoldersMustStayInside) {
    auto outside = tmp_.path() / "outside";
    fs::create_directories(outside);
    // Skipped where symlinks cannot be made.
    if (!testing::make_symlink(outside, root_ / "site")) GTEST_SKIP() << testing::kNoSymlinks;
    auto cfg = config();
    cfg.paths.docs = "site";
    write_config(root_ / "velmora-doc.toml", cfg);
    try {
        open_project_dir(root_);
        FAIL();
    } catch (const CoreError& e) {
        EXPECT_EQ(e.kind(), CoreErrorKind::InvalidConfig);
        // A folder reached through a link out of the root fails as InvalidConfig.
        EXPECT_STREQ(e.what(), "paths.docs = 'site' apunta fuera del proyecto (¿symlink?)");
    }
    cfg.paths.docs = "docs";
    // A path with ".." is refused by its text, with a message of its own.
    cfg.paths.knowledge = "../outside/kb";
    write_config(root_ / "velmora-doc.toml", cfg);
    try {
        open_project_dir(root_);
        FAIL();
    } catch (const CoreError& e) {
        EXPECT_STREQ(e.what(),
                     "paths.knowledge = '../outside/kb' debe ser una ruta relativa dentro del proyecto (sin '..')");
    }
    // A configured folder need not exist yet.
    cfg.paths.knowledge = "not/yet/there";
    write_config(root_ / "velmora-doc.toml", cfg);
    EXPECT_NO_THROW(open_project_dir(root_));
    // A missing folder written with a trailing separator or "." is still inside.
    cfg.paths.knowledge = "./not-yet/";
    cfg.paths.docs = "later/.";
    write_config(root_ / "velmora-doc.toml", cfg);
    EXPECT_NO_THROW(open_project_dir(root_));
}

// The knowledge and OpenSpec folders may neither lie within the docs folder
// nor hold it, written so or through a link: VitePress would publish them
// raw. A folder the site regenerates is named first.
TEST_F(ProjectTest, SourceFoldersMayNotOverlapTheSite) {
    // Each row sets the three folders, may turn the knowledge folder into a link, and gives the
    // expected message, or nullptr when opening must succeed. "docs/wikis" is not inside
    // "docs/wiki" component by component, so only the docs folder is named; "docs-kb" shares
    // "docs" only as text and opens fine.
    struct Case {
        const char* knowledge;
        const char* openspec;
        const char* docs;
        const char* link;  // when set: "knowledge" is created as a link to this folder
        const char* message;
    } cases[] = {
        // clang-format off
        {"docs/wiki",       "openspec",   "docs", nullptr,     "paths.knowledge (docs/wiki) se solapa con docs/wiki, que el sitio regenera"},
        {"docs",            "openspec",   "docs", nullptr,     "paths.knowledge (docs) se solapa con docs/wiki, que el sitio regenera"},
        {"docs/wiki/notes", "openspec",   "docs", nullptr,     "paths.knowledge (docs/wiki/notes) se solapa con docs/wiki, que el sitio regenera"},
        {"./docs/wiki/",    "openspec",   "docs", nullptr,     "paths.knowledge (./docs/wiki/) se solapa con docs/wiki, que el sitio regenera"},
        {"knowledge",       "docs",       "docs", nullptr,     "openspec.path (docs) se solapa con docs/wiki, que el sitio regenera"},
        {"knowledge",       "docs/specs", "docs", nullptr,     "openspec.path (docs/specs) se solapa con docs/specs, que el sitio regenera"},
        {"docs/specs/k",    "openspec",   "docs", nullptr,     "paths.knowledge (docs/specs/k) se solapa con docs/specs, que el sitio regenera"},
        {"kb",              "openspec",   "docs", "docs/wiki", "paths.knowledge (kb) se solapa con docs/wiki, que el sitio regenera"},
        {"docs/kb",         "openspec",   "docs", nullptr,     "paths.knowledge (docs/kb) se solapa con docs, la carpeta del sitio (paths.docs)"},
        {"docs/wikis",      "openspec",   "docs", nullptr,     "paths.knowledge (docs/wikis) se solapa con docs, la carpeta del sitio (paths.docs)"},
        {"knowledge",       "docs/os",    "docs", nullptr,     "openspec.path (docs/os) se solapa con docs, la carpeta del sitio (paths.docs)"},
        {"knowledge",       "openspec",   "knowledge/site", nullptr, "paths.knowledge (knowledge) se solapa con knowledge/site/wiki, que el sitio regenera"},
        {"knowledge",       "openspec",   "openspec", nullptr, "openspec.path (openspec) se solapa con openspec/wiki, que el sitio regenera"},
        {"kb",              "openspec",   "docs", "docs/kb",   "paths.knowledge (kb) se solapa con docs, la carpeta del sitio (paths.docs)"},
        {"kb",              "openspec",   "docs/site", "docs", "paths.knowledge (kb) se solapa con docs/site/wiki, que el sitio regenera"},
        {"docs-kb",         "openspec",   "docs", nullptr,     nullptr},
        {"knowledge",       "openspec",   "docs", nullptr,     nullptr},
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.knowledge) + " / " + c.openspec + " / " + c.docs);
        // Each case starts from an empty root, so no folder or link made by an earlier case can
        // affect it.
        fs::remove_all(root_);
        fs::create_directories(root_);
        auto cfg = config();
        cfg.paths.knowledge = c.knowledge;
        cfg.openspec.path = c.openspec;
        cfg.paths.docs = c.docs;
        write_config(root_ / "velmora-doc.toml", cfg);
        if (c.link) {
            fs::create_directories(root_ / c.link);
            // GTEST_SKIP returns from the test body, so a missing symlink skips every case still
            // left, not only this one.
            if (!testing::make_symlink(root_ / c.link, root_ / c.knowledge)) GTEST_SKIP() << testing::kNoSymlinks;
        }
        if (!c.message) {
            EXPECT_NO_THROW(open_project_dir(root_));
            continue;
        }
        try {
            open_project_dir(root_);
            // ADD_FAILURE, unlike FAIL, does not return, so the loop goes on to the remaining
            // cases.
            ADD_FAILURE() << "no overlap found";
        } catch (const CoreError& e) {
            EXPECT_EQ(e.kind(), CoreErrorKind::InvalidConfig);
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

TEST_F(ProjectTest, PathOperations) {
    // Built directly, without opening, so no config file or working area is needed.
    Project p{root_, config(), tmp_.path() / "ws"};
    // The root itself gives the empty string.
    EXPECT_EQ(project_rel_path(p, root_), "");
    EXPECT_EQ(project_rel_path(p, root_ / "src" / "main.rs"), "src/main.rs");
    EXPECT_EQ(project_rel_path(p, "/elsewhere/x.rs"), "/elsewhere/x.rs");
    // "repo2" starts like "repo" as text but not as a component, so it counts as outside and comes
    // back whole with "/" separators.
    EXPECT_EQ(project_rel_path(p, tmp_.path() / "repo2" / "x"), platform::generic_utf8_of(tmp_.path() / "repo2" / "x"));
    // A backslash separates names on Windows; elsewhere it is part of a name.
    const bool backslash_separates = platform::path_from_utf8("a\\b").has_parent_path();
    EXPECT_EQ(project_rel_path(p, root_ / platform::path_from_utf8("knowledge/back\\slash.md")),
              backslash_separates ? "knowledge/back/slash.md" : "knowledge/back\\slash.md");
    // Messages: "/" inside the project, the system's separators outside it.
    EXPECT_EQ(shown_path(p, root_ / "src" / "main.rs"), "src/main.rs");
    // The working area lies outside the root, so shown_path keeps the system's separators.
    EXPECT_EQ(shown_path(p, tmp_.path() / "ws" / "tasks" / "T-001.md"),
              platform::utf8_of(tmp_.path() / "ws" / "tasks" / "T-001.md"));

    EXPECT_TRUE(is_inside_root(root_, root_));
    // Missing parts below the root still count as inside.
    EXPECT_TRUE(is_inside_root(root_, root_ / "missing" / "deeper"));
    EXPECT_FALSE(is_inside_root(root_, tmp_.path() / "repo2"));
    // ".." leads out of the root.
    EXPECT_FALSE(is_inside_root(root_, root_ / ".."));
    EXPECT_TRUE(is_inside_root(root_, root_ / "missing/"));
    // Trailing separators and "." components do not change the answer.
    EXPECT_TRUE(is_inside_root(root_, root_ / "missing/./deeper/."));
    // Climbing with ".." from a missing folder ends outside.
    EXPECT_FALSE(is_inside_root(root_, root_ / "missing/../../x/"));

    write_text(tmp_.path() / "secret.txt", "x");
    write_text(root_ / "a.txt", "abc");
    // The hash is that of the file's bytes, as util::hash_bytes computes it.
    EXPECT_EQ(hash_project_file(p, "a.txt"), util::hash_bytes("abc"));
    // The file exists, but a relative path that leaves the root gives nothing.
    EXPECT_EQ(hash_project_file(p, "../secret.txt"), std::nullopt);
    // A missing file gives nothing too.
    EXPECT_EQ(hash_project_file(p, "missing.txt"), std::nullopt);
}

TEST_F(ProjectTest, LockOnProjectNamesHolder) {
    write_config(root_ / "velmora-doc.toml", config());
    auto project = open_project_dir(root_);
    auto lock = project_lock(project, "scan");
    EXPECT_TRUE(lock.held());
    // The Project overload takes the lock in project.workspace and writes the same holder line as
    // the path overload.
    EXPECT_EQ(zorv::testing::read_text(project.workspace / "project.lock"),
              "pid " + std::to_string(::getpid()) + " · zorv scan");
}

}  // namespace
}  // namespace zorv::project
