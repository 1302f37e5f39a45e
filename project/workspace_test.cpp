/*
 * Exercises how a project's working area under the per-user `projects/` folder is named, found,
 * adopted and recorded, how legacy in-repository state is moved into it, and how folder trees are
 * copied. Each fixture test points the per-user directory at a fresh temporary folder, so every
 * path compared below sits under `tmp`. The `claim` helper replays what opening a project and then
 * taking its lock do, which lets a test chain several projects' claims over one shared `projects/`
 * folder and check which area each one ends up with.
 */
#include "project/workspace.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <vector>

#include "project/error.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/env.hpp"
#include "tests/support/special_files.hpp"

namespace zorv::project {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Its first eight characters, "1a2b3c4d", are the prefix that the expected folder names below end
// with.
constexpr const char* kId = "1a2b3c4d-5e6f-7081-92a3-b4c5d6e7f809";

// The members are initialized in declaration order, so `tmp` must come first: `config`, `projects`
// and `env` are all built from its path.
class WorkspaceTest : public ::testing::Test {
protected:
    TempDir tmp;
    fs::path config = tmp.path() / "config";
    fs::path projects = config / "projects";
    // Points the per-user directory at `config` with a separate home, so no test reads or writes
    // the real user's folders.
    testing::ScopedConfigDir env{config.string(), (tmp.path() / "home").string()};
};

// Only ASCII letters and digits survive; any other byte starts a separator. For "Ñandú" the
// leading and trailing non-ASCII letters become separators that are then trimmed, leaving "and",
// and inputs with nothing kept give an empty slug.
TEST(WorkspaceSlug, Table) {
    struct Case {
        const char* name;
        const char* slug;
    };
    const Case cases[] = {
        {"Mi Proyecto_2", "mi-proyecto-2"},
        {"  API (beta)!!", "api-beta"},
        {"Ñandú", "and"},
        {"Demo", "demo"},
        {"--", ""},
        {"", ""},
        {"a--b", "a-b"},
        {"x日本y", "x-y"},
    };
    for (const auto& c : cases) EXPECT_EQ(workspace_slug(c.name), c.slug) << c.name;
}

// The prefix counts characters, not bytes: "ñ" takes two bytes in UTF-8, so nine of them become
// eight rather than four and a half.
TEST(WorkspaceIdPrefix, CountsCharacters) {
    EXPECT_EQ(workspace_id_prefix(kId), "1a2b3c4d");
    EXPECT_EQ(workspace_id_prefix("abc"), "abc");
    EXPECT_EQ(workspace_id_prefix("ñññññññññ"), "ññññññññ");
}

// With an empty slug the folder name is the bare prefix, with no leading "-"; `projects/` itself
// is never created by naming.
TEST_F(WorkspaceTest, BuildsNameWithoutCreatingIt) {
    EXPECT_EQ(workspace_dir_for(kId, "Demo"), projects / "demo-1a2b3c4d");
    EXPECT_EQ(workspace_dir_for(kId, ""), projects / "1a2b3c4d");
    EXPECT_EQ(workspace_dir_for(kId, "!!"), projects / "1a2b3c4d");
    EXPECT_FALSE(fs::exists(projects));
}

// The folder keeps its old slug after a rename because it is matched by its "-<prefix>" ending,
// not by the current name.
TEST_F(WorkspaceTest, ReusesFolderFoundByIdPrefix) {
    fs::create_directories(projects / "old-name-1a2b3c4d");
    EXPECT_EQ(workspace_dir_for(kId, "New Name"), projects / "old-name-1a2b3c4d");
    EXPECT_EQ(find_workspace(kId), projects / "old-name-1a2b3c4d");

    // A folder named exactly the prefix matches too; byte order picks the first.
    fs::create_directories(projects / "1a2b3c4d");
    // "1a2b3c4d" sorts before "old-name-1a2b3c4d" because the byte '1' is lower than 'o'.
    EXPECT_EQ(workspace_dir_for(kId, "New Name"), projects / "1a2b3c4d");
}

// Three near misses: a regular file with the right name, a folder whose prefix differs in its last
// character, and a folder where the prefix is not preceded by "-". None of them counts, so a fresh
// name is built.
TEST_F(WorkspaceTest, SearchSkipsFilesAndOtherIds) {
    write_text(projects / "demo-1a2b3c4d", "not a folder");
    fs::create_directories(projects / "demo-1a2b3c4e");
    fs::create_directories(projects / "x1a2b3c4d");  // no "-" before the prefix
    EXPECT_EQ(find_workspace(kId), std::nullopt);
    EXPECT_EQ(workspace_dir_for(kId, "Other"), projects / "other-1a2b3c4d");
}

// The slug of "Café" is "caf", so the preferred name "caf-1a2b3c4d" does not exist; the folder is
// still found by its "-<prefix>" ending even though its name holds a byte that is not valid UTF-8.
TEST_F(WorkspaceTest, FindsFolderWhoseNameIsNotUtf8) {
    const fs::path odd = projects / fs::path(std::string("caf\xe9-1a2b3c4d"));
    fs::create_directories(odd);
    EXPECT_EQ(find_workspace(kId), odd);
    EXPECT_EQ(workspace_dir_for(kId, "Café"), odd);
}

// With both variables unset no per-user directory can be determined, and the search answers
// nullopt instead of throwing.
TEST_F(WorkspaceTest, FindWorkspaceGivesNothingWithoutHome) {
    testing::ScopedEnv more({"VELMORA_DOC_CONFIG_DIR", "HOME"});
    testing::ScopedEnv::set("VELMORA_DOC_CONFIG_DIR", std::nullopt);
    testing::ScopedEnv::set("HOME", std::nullopt);
    EXPECT_EQ(find_workspace(kId), std::nullopt);
}

TEST_F(WorkspaceTest, RefusesIdThatIsNotOneComponent) {
    for (const char* id : {"../x", "..", ".", "/"}) {
        try {
            // With an empty name the folder name is just the id prefix, so each of these ids would
            // produce a path that is not a single component under `projects/`.
            workspace_dir_for(id, "");
            ADD_FAILURE() << id;
        } catch (const CoreError& e) {
            EXPECT_EQ(e.kind(), CoreErrorKind::InvalidConfig);
            EXPECT_EQ(e.message(), std::string("project.id genera un espacio de trabajo inválido: '") + id + "'");
        }
    }
    // With a slug in front the name is one component again.
    EXPECT_EQ(workspace_dir_for("..", "Demo"), projects / "demo-..");
}

// What opening a project and then taking its lock do to the working area.
fs::path claim(std::string_view id, std::string_view name, const fs::path& root) {
    // Opening only names the area or adopts one without a record; recording it afterwards is the
    // step that creates it, so the two must run in this order.
    const fs::path area = open_workspace(id, name, root);
    record_workspace(area, id, root);
    return area;
}

// All five ids share the prefix "company-". A second "Company" cannot use "company-company-",
// which the first id's record holds, so one more character of its id is added ("a"); the third
// then also finds "company-company-a" taken and gets "ap". A different slug ("Web") or a different
// prefix gets the short name again.
TEST_F(WorkspaceTest, IdsSharingTheirPrefixNeverShareAnArea) {
    fs::create_directories(tmp.path() / "web");
    fs::create_directories(tmp.path() / "api");
    struct Case {
        const char* id;
        const char* name;
        const char* area;
    } cases[] = {
        {"company-web", "Company", "company-company-"},
        {"company-api", "Company", "company-company-a"},  // the same name: a longer part of the id
        {"company-apx", "Company", "company-company-ap"},
        {"company-web-2", "Web", "web-company-"},
        {"1a2b3c4d", "Company", "company-1a2b3c4d"},
    };
    // The first pass, all from the `web` root, creates and records every area.
    for (const auto& c : cases) {
        EXPECT_EQ(claim(c.id, c.name, tmp.path() / "web"), projects / c.area) << c.id;
    }
    // Each finds its own area again, whatever the order, and the record holds the full id.
    for (const auto& c : cases) {
        // The second pass, from `api`, has to return the same areas and appends `api` to each
        // record's roots after `web`.
        EXPECT_EQ(claim(c.id, c.name, tmp.path() / "api"), projects / c.area) << c.id;
        // A changed name does not matter once a record holds the full id.
        EXPECT_EQ(workspace_dir_for(c.id, "renamed"), projects / c.area) << c.id;
        EXPECT_EQ(find_workspace(c.id), projects / c.area) << c.id;
        auto record = read_workspace_record(projects / c.area);
        ASSERT_TRUE(record.has_value()) << c.id;
        EXPECT_EQ(record->project_id, c.id);
        EXPECT_EQ(record->project_roots, (std::vector<std::string>{fs::canonical(tmp.path() / "web").string(),
                                                                   fs::canonical(tmp.path() / "api").string()}));
    }
    // This id shares the prefix but owns no record, and every matching folder is recorded for
    // another id, so nothing is found.
    EXPECT_EQ(find_workspace("company-xyz"), std::nullopt);
}

TEST_F(WorkspaceTest, AreaWithoutRecordIsAdoptedByTheFirstProjectToOpenIt) {
    // Made before records were kept; the folder named as this project would
    // name it is preferred over an older name.
    write_text(projects / "a-1a2b3c4d" / "state.json", "{}");
    write_text(projects / "demo-1a2b3c4d" / "state.json", "{}");
    // Both folders lack a record and match the prefix; the one named `<slug>-<prefix>` wins even
    // though "a-1a2b3c4d" sorts first.
    EXPECT_EQ(claim(kId, "Demo", tmp.path()), projects / "demo-1a2b3c4d");
    EXPECT_EQ(read_workspace_record(projects / "demo-1a2b3c4d")->project_id, kId);
    // Another id with the same prefix adopts the other one; then there is none left.
    EXPECT_EQ(claim("1a2b3c4d-other", "Demo", tmp.path()), projects / "a-1a2b3c4d");
    // No unrecorded match remains and "demo-1a2b3c4d" is held, so the ninth character of the id
    // ("-") is added to the name.
    EXPECT_EQ(claim("1a2b3c4d-third", "Demo", tmp.path()), projects / "demo-1a2b3c4d-");
    EXPECT_EQ(claim(kId, "Demo", tmp.path()), projects / "demo-1a2b3c4d");

    // A record that cannot be read is nobody's to adopt.
    write_text(projects / "x-9f9f9f9f" / "workspace.json", "{ roto");
    // A record holding malformed JSON is a regular file that does not parse, so this area is
    // treated as not adoptable rather than as an error.
    EXPECT_EQ(find_workspace("9f9f9f9f-1"), std::nullopt);
    // The name "x-9f9f9f9f" is occupied, so a longer part of the id is used; the next line shows
    // that the broken record is left unchanged.
    EXPECT_EQ(claim("9f9f9f9f-1", "X", tmp.path()), projects / "x-9f9f9f9f-");
    EXPECT_EQ(read_text(projects / "x-9f9f9f9f" / "workspace.json"), "{ roto");
}

// A record file that is there but cannot be read (here a folder) may be this
// project's own: opening refuses, naming it, rather than start a new area.
// Other ids, and the search that only looks (find_workspace), pass it by.
TEST_F(WorkspaceTest, AnUnreadableRecordOfAnAreaNamedForTheIdIsAnError) {
    // A folder standing where the record file should be cannot be read as a record, and the area
    // is named for kId's prefix.
    fs::create_directories(projects / "demo-1a2b3c4d" / "workspace.json");
    for (const auto& open : std::vector<std::function<void()>>{[&] { workspace_dir_for(kId, "Demo"); },
                                                               [&] { open_workspace(kId, "Otro", tmp.path()); }}) {
        try {
            open();
            ADD_FAILURE() << "no error";
        } catch (const CoreError& e) {
            EXPECT_EQ(e.kind(), CoreErrorKind::Io);
            EXPECT_EQ(e.message(), "no se pudo leer " + (projects / "demo-1a2b3c4d" / "workspace.json").string());
        }
    }
    // Only the look-up passes the area by; another prefix gets its ordinary name, and the count of
    // one entry shows that nothing new was created.
    EXPECT_EQ(find_workspace(kId), std::nullopt);
    EXPECT_EQ(workspace_dir_for("9f9f9f9f-1", "Demo"), projects / "demo-9f9f9f9f");
    EXPECT_EQ(std::distance(fs::directory_iterator(projects), fs::directory_iterator()), 1);
}

TEST_F(WorkspaceTest, LongNamesAreCutToAFolderNameTheSystemTakes) {
    const std::string name(300, 'a');
    EXPECT_EQ(workspace_slug(name), std::string(kWorkspaceSlugChars, 'a'));
    // 47 "a"s plus " b" make the 49-character slug "aaa…a-b"; cutting it to 48 characters leaves a
    // trailing "-", which is then dropped, giving 47 characters.
    EXPECT_EQ(workspace_slug(std::string(47, 'a') + " b"), std::string(47, 'a'));  // no trailing "-"
    const fs::path area = claim(kId, name, tmp.path());
    EXPECT_EQ(area, projects / (std::string(kWorkspaceSlugChars, 'a') + "-1a2b3c4d"));
    // The directory exists here because `claim` includes the recording step, which makes the area.
    EXPECT_TRUE(fs::is_directory(area));
}

TEST_F(WorkspaceTest, OpeningNamesANewAreaWithoutMakingIt) {
    EXPECT_EQ(open_workspace(kId, "Demo", tmp.path()), projects / "demo-1a2b3c4d");
    EXPECT_FALSE(fs::exists(projects));
    // Made at the first write, with its record; then another id that took the
    // same name meanwhile is refused rather than mixed in.
    record_workspace(projects / "demo-1a2b3c4d", kId, tmp.path());
    EXPECT_EQ(read_workspace_record(projects / "demo-1a2b3c4d")->project_id, kId);
    try {
        // The area is now recorded for kId, so a second id, even one sharing the prefix, is
        // refused instead of being added to its record.
        record_workspace(projects / "demo-1a2b3c4d", "1a2b3c4d-other", tmp.path());
        ADD_FAILURE() << "recorded for two ids";
    } catch (const CoreError& e) {
        EXPECT_EQ(e.kind(), CoreErrorKind::Validation);
        EXPECT_EQ(e.message(), "el espacio de trabajo " + (projects / "demo-1a2b3c4d").string() +
                                   " pertenece a otro proyecto (" + kId + "); vuelve a ejecutar el comando");
    }
}

// `ws` is only a path; each test decides whether it exists beforehand.
class MigrateTest : public ::testing::Test {
protected:
    TempDir tmp;
    fs::path root = tmp.path() / "repo";
    fs::path legacy = root / ".tarnel-doc";
    fs::path ws = tmp.path() / "config" / "projects" / "demo-1a2b3c4d";
};

TEST_F(MigrateTest, MovesOnlyKnownEntries) {
    write_text(legacy / "state.json", "{\"version\":1}");
    write_text(legacy / "tasks" / "T-001.md", "task");
    write_text(legacy / "notes.txt", "mine");

    // "state.json" and "tasks/" are known entries and are moved; "notes.txt" is not known, so it
    // stays in the legacy folder.
    EXPECT_TRUE(migrate_legacy_state_dir(root, ws));
    EXPECT_EQ(read_text(ws / "state.json"), "{\"version\":1}");
    EXPECT_EQ(read_text(ws / "tasks" / "T-001.md"), "task");
    EXPECT_FALSE(fs::exists(legacy / "state.json"));
    EXPECT_FALSE(fs::exists(ws / "notes.txt"));
    EXPECT_EQ(read_text(legacy / "notes.txt"), "mine");

    // The leftover keeps the legacy folder, so the next opening processes it again.
    EXPECT_TRUE(migrate_legacy_state_dir(root, ws));
}

// The working area already has "state.json", so the legacy copy is neither moved nor deleted; the
// symbolic link "runs" is neither followed nor moved.
TEST_F(MigrateTest, ExistingTargetWinsAndLinksStay) {
    write_text(legacy / "state.json", "legacy");
    write_text(ws / "state.json", "current");
    fs::create_directories(tmp.path() / "runs-elsewhere");
    // Skips on platforms or accounts where symbolic links cannot be made.
    if (!testing::make_directory_symlink(tmp.path() / "runs-elsewhere", legacy / "runs"))
        GTEST_SKIP() << testing::kNoSymlinks;

    EXPECT_TRUE(migrate_legacy_state_dir(root, ws));
    EXPECT_EQ(read_text(ws / "state.json"), "current");
    EXPECT_EQ(read_text(legacy / "state.json"), "legacy");
    EXPECT_TRUE(fs::is_symlink(legacy / "runs"));
    EXPECT_FALSE(fs::exists(ws / "runs"));
}

TEST_F(MigrateTest, RemovesEmptiedLegacyFolder) {
    write_text(legacy / "inventory.json", "[]");
    // Moving the only entry empties the legacy folder, which is then removed, so a second call
    // finds nothing to process.
    EXPECT_TRUE(migrate_legacy_state_dir(root, ws));
    EXPECT_FALSE(fs::exists(legacy));
    EXPECT_FALSE(migrate_legacy_state_dir(root, ws));
}

// Three cases that answer false: no legacy folder at all, a legacy path that is a symbolic link to
// a folder, and a legacy folder that is the working area itself.
TEST_F(MigrateTest, AnswersNoWithoutARealLegacyFolder) {
    fs::create_directories(root);
    EXPECT_FALSE(migrate_legacy_state_dir(root, ws));
    // Nothing to migrate means the working area is not created.
    EXPECT_FALSE(fs::exists(ws));

    fs::create_directories(tmp.path() / "other");
    if (!testing::make_directory_symlink(tmp.path() / "other", legacy)) GTEST_SKIP() << testing::kNoSymlinks;
    EXPECT_FALSE(migrate_legacy_state_dir(root, ws));

    fs::remove(legacy);
    fs::create_directories(legacy);
    // Here the workspace argument is the legacy folder itself.
    EXPECT_FALSE(migrate_legacy_state_dir(root, legacy));
}

TEST(CopyDirRecursive, CopiesTreeAndSkipsLinks) {
    TempDir tmp;
    const fs::path src = tmp.path() / "src";
    write_text(src / "a.txt", "a");
    write_text(src / "sub" / "b.txt", "b");
    if (!testing::make_symlink(src / "a.txt", src / "link")) GTEST_SKIP() << testing::kNoSymlinks;
    write_text(tmp.path() / "dst" / "a.txt", "old");

    // The target already holds "a.txt" with other content, which is replaced; "sub/" is copied
    // recursively.
    copy_dir_recursive(src, tmp.path() / "dst");
    EXPECT_EQ(read_text(tmp.path() / "dst" / "a.txt"), "a");
    EXPECT_EQ(read_text(tmp.path() / "dst" / "sub" / "b.txt"), "b");
    // `symlink_status` is used so that a copied link would be detected even if its target were
    // missing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp.path() / "dst" / "link")));
    EXPECT_THROW(copy_dir_recursive(tmp.path() / "missing", tmp.path() / "x"), platform::IoError);
}

}  // namespace
}  // namespace zorv::project
