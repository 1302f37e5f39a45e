/*
 * Tests the project registry end to end: its exact TOML text and how it reads back, the errors a
 * damaged file raises, the time format, lookup by id or name, upsert and prune, discovery of
 * project folders in a tree, the locked update and its recovery from a replace cut short, and the
 * choice and one-time move of the global config folder. Each test works inside its own TempDir, so
 * no files are shared between tests. The folder tests also set environment variables through
 * ScopedEnv, for that test only. Tests that need symlinks, XDG-style settings or byte-preserving
 * paths skip on systems that lack them.
 */
#include "project/registry.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include <fmt/format.h>

#include "project/error.hpp"
#include "platform/error.hpp"
#include "platform/lock.hpp"
#include "platform/system.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/env.hpp"
#include "tests/support/special_files.hpp"
#include "platform/path_text.hpp"

namespace zorv::project {
namespace {

namespace fs = std::filesystem;
using zorv::testing::read_text;
using zorv::testing::TempDir;
using zorv::testing::write_text;

using zorv::testing::ScopedEnv;

// Every entry gets the same activity time and command, so entries built here differ only in id,
// name and path; the path defaults to "/p".
RegistryEntry entry(std::string id, std::string name, std::string path = "/p") {
    return {std::move(id), std::move(name), std::move(path), "2026-03-05T14:07:09+00:00", "scan"};
}

// `registry` as it reads back: paths with the system's separators (on Windows
// a "/" an older version wrote is read as "\\").
Registry with_native_paths(Registry registry) {
    // Only the path is rewritten, so equality checks against this copy still compare ids, names,
    // times and commands as they were written.
    for (auto& entry : registry.projects) entry.path = platform::native_separators(entry.path);
    return registry;
}

TEST(RegistryFileTest, WritesExactTextAndReadsItBack) {
    Registry reg{{
        {"a1b2c3", "Demo \"uno\"", "/tmp/x y\\z", "2026-03-05T14:07:09.123456700+00:00", "scan"},
        {"ff", "ñandú\ttab\x01\x7f\n", "/p", "2026-03-05T14:07:09+00:00", "init"},
    }};
    // Each entry is a [[projects]] table with its fields in struct order. Tables are separated by
    // one blank line, and none follows the last.
    const std::string golden =
        "[[projects]]\n"
        "id = \"a1b2c3\"\n"
        "name = \"Demo \\\"uno\\\"\"\n"
        "path = \"/tmp/x y\\\\z\"\n"
        "last_activity = \"2026-03-05T14:07:09.123456700+00:00\"\n"
        "last_command = \"scan\"\n"
        "\n"
        "[[projects]]\n"
        "id = \"ff\"\n"
        "name = \"ñandú\\ttab\\u0001\\u007F\\n\"\n"
        "path = \"/p\"\n"
        "last_activity = \"2026-03-05T14:07:09+00:00\"\n"
        "last_command = \"init\"\n";
    EXPECT_EQ(registry_to_toml(reg), golden);

    TempDir dir;
    write_text(dir.path() / "registry.toml", golden);
    // The golden text, read from a file, gives back the registry it was written from once paths
    // are in native form, so writing and reading agree.
    EXPECT_EQ(read_registry(dir.path() / "registry.toml"), with_native_paths(reg));
}

TEST(RegistryFileTest, EmptyForms) {
    TempDir dir;
    // An empty registry is written as an explicit empty array, not as zero [[projects]] tables.
    EXPECT_EQ(registry_to_toml(Registry{}), "projects = []\n");
    // Missing file, a folder in its place, no `projects` key, an empty array.
    EXPECT_TRUE(read_registry(dir.path() / "registry.toml").projects.empty());
    // A folder standing in the file's place reads like a missing file, as an empty registry and
    // not as an error.
    fs::create_directory(dir.path() / "folder.toml");
    EXPECT_TRUE(read_registry(dir.path() / "folder.toml").projects.empty());
    // Empty text, a document without the projects key and an explicit empty array all read as no
    // entries.
    for (const char* text : {"", "title = \"x\"\n", "projects = []\n"}) {
        write_text(dir.path() / "r.toml", text);
        EXPECT_TRUE(read_registry(dir.path() / "r.toml").projects.empty()) << text;
    }
}

// One array may mix both entry forms: a positional list of the five fields in struct order, and an
// inline table whose unknown keys (x here) are ignored.
TEST(RegistryFileTest, AcceptsArrayFormAndIgnoresUnknownKeys) {
    TempDir dir;
    auto file = dir.path() / "registry.toml";
    write_text(
        file,
        "other = 1\n"
        "projects = [\n"
        "  [\"i1\", \"n1\", \"/a\", \"t1\", \"c1\"],\n"
        "  { id = \"i2\", name = \"n2\", path = \"/b\", last_activity = \"t2\", last_command = \"c2\", x = 3 },\n"
        "]\n");
    Registry expected = with_native_paths({{{"i1", "n1", "/a", "t1", "c1"}, {"i2", "n2", "/b", "t2", "c2"}}});
    EXPECT_EQ(read_registry(file), expected);

    // The extra key is dropped at the next write.
    update_registry_file(file, [](Registry&) {});
    // The no-op update rewrote the whole file from the parsed registry. So the unknown top-level
    // key and the entry's extra key are both gone, while the entries read back the same.
    auto text = read_text(file);
    EXPECT_EQ(text.find("x = 3"), std::string::npos);
    EXPECT_EQ(text.find("other"), std::string::npos);
    EXPECT_EQ(read_registry(file), expected);
}

// Every damaged text must raise a platform::Error whose chain has exactly two links: a fixed
// message naming the file, then the parser's cause, which is matched only as a substring.
TEST(RegistryFileTest, CorruptFilesNameTheProblem) {
    TempDir dir;
    auto file = dir.path() / "registry.toml";
    const std::string full = "id = \"a\"\nname = \"n\"\npath = \"/p\"\nlast_activity = \"t\"\nlast_command = \"c\"\n";
    // In the second case the cut entry lacks four fields, yet the cause names `name`, the first
    // missing field after id in struct order. "invalid length 4" is a positional entry one field
    // short of five.
    struct Case {
        std::string text;
        std::string cause;
    } cases[] = {
        {"[[projects]]\nid = \"a\"\nname = \"n\"\npath = \"/p\"\nlast_activity = \"t\"\n",
         "missing field `last_command`"},
        {"[[projects]]\n" + full + "\n[[projects]]\nid = \"b\"\n", "missing field `name`"},
        {"[[projects]]\nid = \"a\"\nname = 5\npath = \"/p\"\nlast_activity = \"t\"\nlast_command = \"c\"\n",
         "invalid type: integer `5`, expected a string"},
        {"[[projects]]\n" + full + "id = \"b\"\n", "duplicate field `id`"},
        {"projects = [{ id = \"a\", name = \"n\", name = \"m\" }]\n", "duplicate field `name`"},
        {"projects = 5\n", "invalid type: integer `5`, expected a sequence"},
        {"projects = [[\"a\", \"b\", \"c\", \"d\"]]\n", "invalid length 4"},
        {"projects = [\"a\"]\n", "expected struct RegistryEntry"},
        {"[other]\nid = 1\nid = 2\n", "cannot redefine"},
        {"projects = [\n", "TOML parse error at line"},
    };
    for (const auto& c : cases) {
        write_text(file, c.text);
        try {
            read_registry(file);
            ADD_FAILURE() << "no error for: " << c.text;
        } catch (const platform::Error& e) {
            // ASSERT rather than EXPECT, so chain()[1] is never read when the chain is shorter.
            ASSERT_EQ(e.chain().size(), 2u) << c.text;
            EXPECT_EQ(e.chain()[0], "registro global corrupto: " + file.string());
            EXPECT_NE(e.chain()[1].find(c.cause), std::string::npos) << e.chain()[1];
        }
    }
}

// Invalid UTF-8, even inside a TOML comment, fails as a CoreError of kind Io rather than as a
// corrupt registry.
TEST(RegistryFileTest, InvalidUtf8IsAnIoError) {
    TempDir dir;
    auto file = dir.path() / "registry.toml";
    write_text(file, "projects = []\n# \xff\n");
    try {
        read_registry(file);
        FAIL();
    } catch (const CoreError& e) {
        EXPECT_EQ(e.kind(), CoreErrorKind::Io);
    }
}

// A fraction is printed with the fewest of 3, 6 or 9 digits that hold it exactly, and with none
// when it is zero. For example, 250 ms gives .250, 123456 µs gives .123456, and 1500 ns needs nine
// digits, .000001500. Every case here ends in +00:00.
TEST(RegistryTimeTest, FractionDigits) {
    using namespace std::chrono;
    const auto base = sys_days{year{2026} / 3 / 5} + hours{14} + minutes{7} + seconds{9};
    struct Case {
        nanoseconds sub;
        const char* text;
    } cases[] = {
        {nanoseconds{0}, "2026-03-05T14:07:09+00:00"},
        {milliseconds{250}, "2026-03-05T14:07:09.250+00:00"},
        {milliseconds{1}, "2026-03-05T14:07:09.001+00:00"},
        {microseconds{123456}, "2026-03-05T14:07:09.123456+00:00"},
        {nanoseconds{1500}, "2026-03-05T14:07:09.000001500+00:00"},
        {nanoseconds{123456700}, "2026-03-05T14:07:09.123456700+00:00"},
        {nanoseconds{1}, "2026-03-05T14:07:09.000000001+00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_registry_time(time_point_cast<system_clock::duration>(base + c.sub)), c.text);
    }
    // The clock's epoch has no fraction, so it gets none.
    EXPECT_EQ(format_registry_time(system_clock::time_point{}), "1970-01-01T00:00:00+00:00");
}

// An exact id or name wins over a prefix: "a1" is a prefix of two ids but the exact name of zz,
// and finds zz. A prefix finds an entry only when it is unique, and matching is case sensitive, so
// "A1" finds nothing.
TEST(RegistryLookupTest, ExactBeforeUniquePrefix) {
    Registry reg{{entry("a1b2c3", "uno"), entry("a1ff00", "dos"), entry("zz", "a1")}};
    struct Case {
        const char* key;
        const char* id;  // nullptr: none
    } cases[] = {
        {"a1", "zz"},         {"a1b", "a1b2c3"}, {"a1f", "a1ff00"}, {"uno", "a1b2c3"},
        {"a1ff00", "a1ff00"}, {"A1", nullptr},   {"x", nullptr},
    };
    for (const auto& c : cases) {
        auto found = find_registry_entry(reg, c.key);
        if (c.id) {
            ASSERT_TRUE(found) << c.key;
            EXPECT_EQ(found->id, c.id) << c.key;
        } else {
            EXPECT_FALSE(found) << c.key;
        }
    }
    // With zz gone, "a1" is a prefix of two ids and no entry's name, so the lookup finds nothing.
    reg.projects.pop_back();
    EXPECT_FALSE(find_registry_entry(reg, "a1"));  // ambiguous prefix
    // The empty key is a prefix of every id. It finds an entry only when the registry holds a
    // single entry, or when one entry's empty name matches it exactly, as the next two checks
    // show.
    EXPECT_FALSE(find_registry_entry(reg, ""));
    Registry one{{entry("abc", "n")}};
    EXPECT_EQ(find_registry_entry(one, "")->id, "abc");
    Registry unnamed{{entry("abc", "n"), entry("def", "")}};
    EXPECT_EQ(find_registry_entry(unnamed, "")->id, "def");
}

TEST(RegistryUpsertTest, UpdatesInPlaceOrAppends) {
    TempDir dir;
    fs::create_directories(dir.path() / "real");
    if (!testing::make_directory_symlink(dir.path() / "real", dir.path() / "link"))
        GTEST_SKIP() << testing::kNoSymlinks;
    // The id "one" appears twice so that the test can show that only the first match is changed.
    Registry reg{{entry("one", "a"), entry("two", "b"), entry("one", "dup")}};

    // The path goes through a symlink, so the stored path must be the resolved real folder.
    upsert_registry_entry(reg, "two", "nuevo", dir.path() / "link", "plan");
    ASSERT_EQ(reg.projects.size(), 3u);
    const auto& e = reg.projects[1];
    EXPECT_EQ(e.id, "two");
    EXPECT_EQ(e.name, "nuevo");
    EXPECT_EQ(e.path, (dir.path() / "real").string());
    EXPECT_EQ(e.last_command, "plan");
    // 25 is the length of a timestamp with no fraction: ten date characters, 'T', eight time
    // characters and the six-character +00:00 offset.
    ASSERT_GE(e.last_activity.size(), 25u);
    EXPECT_EQ(e.last_activity.substr(e.last_activity.size() - 6), "+00:00");
    EXPECT_EQ(e.last_activity[10], 'T');

    // Only the first entry with a matching id changes.
    upsert_registry_entry(reg, "one", "x", dir.path() / "real", "scan");
    EXPECT_EQ(reg.projects[0].name, "x");
    EXPECT_EQ(reg.projects[2].name, "dup");

    // A new id goes to the end; a folder that cannot be resolved is kept as given.
    upsert_registry_entry(reg, "three", "c", dir.path() / "gone" / "..", "init");
    ASSERT_EQ(reg.projects.size(), 4u);
    EXPECT_EQ(reg.projects[3].id, "three");
    // The ".." stays in the stored text because the missing folder cannot be resolved.
    EXPECT_EQ(reg.projects[3].path, (dir.path() / "gone" / "..").string());
    EXPECT_EQ(reg.projects[3].last_command, "init");
}

// Only paths that are folders survive, and a symlink to a folder counts as one. The missing path
// and the regular file are removed and returned in their original order, and the kept entries keep
// their relative order.
TEST(RegistryPruneTest, RemovesEntriesWithoutAFolder) {
    TempDir dir;
    fs::create_directories(dir.path() / "kept1");
    fs::create_directories(dir.path() / "kept2");
    write_text(dir.path() / "file", "x");
    if (!testing::make_directory_symlink(dir.path() / "kept2", dir.path() / "link"))
        GTEST_SKIP() << testing::kNoSymlinks;
    Registry reg{{
        entry("1", "a", (dir.path() / "kept1").string()),
        entry("2", "b", (dir.path() / "missing").string()),
        entry("3", "c", (dir.path() / "link").string()),
        entry("4", "d", (dir.path() / "file").string()),
    }};
    auto removed = prune_registry(reg);
    ASSERT_EQ(removed.size(), 2u);
    EXPECT_EQ(removed[0].id, "2");
    EXPECT_EQ(removed[1].id, "4");
    ASSERT_EQ(reg.projects.size(), 2u);
    EXPECT_EQ(reg.projects[0].id, "1");
    EXPECT_EQ(reg.projects[1].id, "3");
}

TEST(RegistryDiscoverTest, FindsProjectFoldersInATree) {
    TempDir dir;
    const auto root = dir.path() / "root";
    // The tree covers the rules that the expected list checks: skipped folder names, a hidden
    // folder, the older project file name, nesting below a project, depth, a symlinked folder, a
    // broken symlink and a file that is not a project file.
    for (const char* rel : {"a/velmora-doc.toml", "a/sub/velmora-doc.toml", "b/c/d/e/velmora-doc.toml",
                            "f/1/2/3/4/velmora-doc.toml", "node_modules/p/velmora-doc.toml", "target/velmora-doc.toml",
                            ".hidden/velmora-doc.toml", "legacy/tarnel-doc.toml", "plain/readme.md"}) {
        write_text(root / rel, "");
    }
    fs::create_directories(root / "odd" / "velmora-doc.toml");  // a folder, not a project file
    if (!testing::make_directory_symlink(root / "a", root / "link")) GTEST_SKIP() << testing::kNoSymlinks;
    if (!testing::make_symlink(root / "nowhere", root / "broken")) GTEST_SKIP() << testing::kNoSymlinks;

    // At depth 4, a/sub is not reported because its parent is already a project, and f/1/2/3/4
    // lies five levels down. node_modules, target and .hidden are passed over. The link is
    // reported under its own name, and results come out in sorted order.
    auto found = discover_projects(root, 4);
    std::vector<fs::path> expected{root / "a", root / "b/c/d/e", root / "legacy", root / "link"};
    EXPECT_EQ(found, expected);

    // With a depth of 0, this tree yields nothing.
    EXPECT_TRUE(discover_projects(root, 0).empty());
    EXPECT_EQ(discover_projects(root, 5).size(), 5u);  // now also f/1/2/3/4
    // When the starting folder is itself a project, it is the only result; its nested a/sub is not
    // reported.
    EXPECT_EQ(discover_projects(root / "a", 4), std::vector<fs::path>{root / "a"});
    EXPECT_TRUE(discover_projects(root / "missing", 4).empty());
}

TEST(RegistryLockedUpdateTest, CreatesTheFileAndLeavesNoTemporary) {
    TempDir dir;
    auto file = dir.path() / "nested" / "cfg" / "registry.toml";
    update_registry_file(file, [&](Registry& r) { upsert_registry_entry(r, "id1", "uno", dir.path(), "add"); });
    auto reg = read_registry(file);
    ASSERT_EQ(reg.projects.size(), 1u);
    EXPECT_EQ(reg.projects[0].path, dir.path().string());
    // The lock file beside the registry stays after the update and is empty. The temporary file's
    // name carries this process's id, and that file must be gone once the rename is done.
    EXPECT_TRUE(fs::exists(dir.path() / "nested" / "cfg" / "registry.lock"));
    EXPECT_FALSE(fs::exists(file.parent_path() / fmt::format("registry.toml.{}.tmp", ::getpid())));
    EXPECT_EQ(read_text(file.parent_path() / "registry.lock"), "");
}

TEST(RegistryLockedUpdateTest, ErrorsLeaveTheFileAsItWas) {
    TempDir dir;
    // A registry that is a folder reads as empty and the write fails at the rename.
    auto folder = dir.path() / "a" / "registry.toml";
    fs::create_directories(folder);
    // The folder reads as empty and the body runs, but the rename onto the folder fails as a
    // CoreError, and the folder is left standing.
    EXPECT_THROW(update_registry_file(folder, [](Registry& r) { r.projects.push_back(entry("x", "y")); }), CoreError);
    EXPECT_TRUE(fs::is_directory(folder));

    // A corrupt registry is not rewritten.
    auto file = dir.path() / "b" / "registry.toml";
    write_text(file, "[[projects]]\nid = \"a\"\n");
    // Reading fails first, so the body never runs and the corrupt text stays byte for byte.
    EXPECT_THROW(update_registry_file(file, [](Registry&) {}), platform::Error);
    EXPECT_EQ(read_text(file), "[[projects]]\nid = \"a\"\n");
}

// Where the system has no atomic replace, a write cut short can leave no
// registry for a moment, the new text whole in its temporary file: readers
// take it from there (a cut one reads as nothing), and the next writer puts
// it back in place before changing it, so no project is forgotten.
TEST(RegistryLockedUpdateTest, AReplaceCutShortLeavesTheRegistryBeside) {
    TempDir dir;
    const fs::path file = dir.path() / "registry.toml";
    Registry two;
    two.projects = {entry("id1", "uno"), entry("id2", "dos")};
    // Both names follow the pattern registry.toml.<number>.tmp, so a reader treats them as
    // leftovers of a replace that was cut short.
    const fs::path whole = dir.path() / "registry.toml.999999.tmp";
    const fs::path cut = dir.path() / "registry.toml.999998.tmp";
    // The first 30 bytes are not a whole registry: with only this leftover present, the read gives
    // an empty registry and prints no warning.
    write_text(cut, registry_to_toml(two).substr(0, 30));

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(read_registry(file), Registry{});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    write_text(whole, registry_to_toml(two));
    ::testing::internal::CaptureStderr();
    // Once a whole leftover exists, its registry is returned, the warning names the missing file
    // and the file it came from, and the cut leftover is passed over.
    EXPECT_EQ(read_registry(file), with_native_paths(two));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              fmt::format("aviso: faltaba {}; se recuperó {}\n", file.string(), whole.string()));
    EXPECT_FALSE(fs::exists(file)) << "a reader writes nothing";

    // Said once in a command, however often the file is read.
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(read_registry(file), with_native_paths(two));
    // The update first puts the whole leftover back in place, then appends id3. The file then
    // holds three entries and the temporary file is gone.
    update_registry_file(file, [](Registry& r) { r.projects.push_back(entry("id3", "tres")); });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    Registry three = two;
    three.projects.push_back(entry("id3", "tres"));
    EXPECT_EQ(read_registry(file), with_native_paths(three));
    EXPECT_FALSE(fs::exists(whole));
}

TEST(RegistryDirTest, UsesTheConfiguredDirectoryWithoutLegacyMove) {
    TempDir dir;
    auto xdg = dir.path() / "xdg";
    write_text(xdg / "tarnel-doc" / "config" / "registry.toml", "projects = []\n");
    ScopedEnv env{{"VELMORA_DOC_CONFIG_DIR", (dir.path() / "cfg").string()},
                  {"HOME", (dir.path() / "home").string()},
                  {"XDG_CONFIG_HOME", xdg.string()}};
    // The explicit config variable wins over HOME and XDG_CONFIG_HOME, and the legacy folder under
    // XDG is left untouched.
    EXPECT_EQ(global_config_dir(), dir.path() / "cfg");
    EXPECT_EQ(registry_path(), dir.path() / "cfg" / "registry.toml");
    EXPECT_TRUE(fs::exists(xdg / "tarnel-doc" / "config" / "registry.toml"));
    // The configured registry does not exist yet, so loading it gives an empty registry even
    // though a legacy registry file is present.
    EXPECT_TRUE(load_registry().projects.empty());

    update_registry([&](Registry& r) { upsert_registry_entry(r, "i", "n", dir.path(), "add"); });
    EXPECT_EQ(load_registry().projects.size(), 1u);
}

TEST(RegistryDirTest, MovesTheLegacyFolderOnce) {
    TempDir dir;
    auto home = dir.path() / "home";
    auto legacy = dir.path() / "xdg" / "tarnel-doc" / "config";
    auto target = home / ".velmora-doc";
    fs::create_directories(home);
    write_text(legacy / "registry.toml", "projects = []\n");
    write_text(legacy / "trusted-adapters.toml", "legacy trust\n");
    ScopedEnv env{{"VELMORA_DOC_CONFIG_DIR", std::nullopt},
                  {"TARNEL_DOC_CONFIG_DIR", std::nullopt},
                  {"HOME", home.string()},
                  {"XDG_CONFIG_HOME", (dir.path() / "xdg").string()}};
    // This check runs after ScopedEnv, so it sees the XDG_CONFIG_HOME that the test set.
    if (platform::user_config_folder() != dir.path() / "xdg") {
        GTEST_SKIP() << "the system keeps per-user settings elsewhere than XDG_CONFIG_HOME (Windows)";
    }

    ::testing::internal::CaptureStderr();
    // The first call moves the legacy files to HOME/.velmora-doc, prints one line naming both
    // folders, and removes the legacy folder.
    EXPECT_EQ(global_config_dir(), target);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "configuración movida de " + legacy.string() + " a " + target.string() + "\n");
    EXPECT_FALSE(fs::exists(legacy));
    EXPECT_EQ(read_text(target / "registry.toml"), "projects = []\n");
    EXPECT_EQ(read_text(target / "trusted-adapters.toml"), "legacy trust\n");

    // A second call finds nothing to move and says nothing.
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(global_config_dir(), target);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(RegistryDirTest, LegacyMoveNeverOverwrites) {
    TempDir dir;
    auto home = dir.path() / "home";
    auto legacy = dir.path() / "xdg" / "tarnel-doc" / "config";
    auto target = home / ".velmora-doc";
    write_text(legacy / "registry.toml", "projects = []\n");
    write_text(legacy / "trusted-adapters.toml", "legacy trust\n");
    write_text(target / "trusted-adapters.toml", "current trust\n");
    ScopedEnv env{{"VELMORA_DOC_CONFIG_DIR", std::nullopt},
                  {"TARNEL_DOC_CONFIG_DIR", std::nullopt},
                  {"HOME", home.string()},
                  {"XDG_CONFIG_HOME", (dir.path() / "xdg").string()}};
    if (platform::user_config_folder() != dir.path() / "xdg") {
        GTEST_SKIP() << "the system keeps per-user settings elsewhere than XDG_CONFIG_HOME (Windows)";
    }

    ::testing::internal::CaptureStderr();
    // The target already holds trusted-adapters.toml, so that file is not overwritten, the legacy
    // copy stays where it was, and nothing is printed.
    EXPECT_EQ(global_config_dir(), target);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(read_text(target / "trusted-adapters.toml"), "current trust\n");
    EXPECT_EQ(read_text(legacy / "trusted-adapters.toml"), "legacy trust\n");
    // registry.toml, which the target lacked, is still moved out of the legacy folder.
    EXPECT_TRUE(fs::exists(target / "registry.toml"));
    EXPECT_FALSE(fs::exists(legacy / "registry.toml"));
}

// Width counts characters, not bytes: twenty accented letters take forty bytes yet fit a width of
// 20. Longer text keeps width minus one characters plus an ellipsis; for example, 25 letters at
// width 20 keep 19.
TEST(RegistryTextTest, FitColumnAndPathText) {
    struct Case {
        std::string text;
        std::size_t width;
        std::string expected;
    } cases[] = {
        {"abc", 5, "abc"},
        {"abcdefghijklmnopqrstuvwxy", 20, "abcdefghijklmnopqrs…"},
        {"abcdefghijklmnopqrst", 20, "abcdefghijklmnopqrst"},
        {"áéíóúáéíóúáéíóúáéíóú", 20, "áéíóúáéíóúáéíóúáéíóú"},
        {"áéíóúáéíóúáéíóúáéíóúñ", 20, "áéíóúáéíóúáéíóúáéíó…"},
        {"2026-03-05 14:07:09.123+00:00", 16, "2026-03-05 14:0…"},
        {"claude-code", 8, "claude-…"},
    };
    for (const auto& c : cases) EXPECT_EQ(fit_column(c.text, c.width), c.expected) << c.text;

    // The path cases need paths that hold arbitrary bytes, so the test skips where paths cannot.
    if (!zorv::testing::paths_keep_any_bytes()) GTEST_SKIP() << zorv::testing::kUtf16Paths;
    // Each byte that is not valid UTF-8 becomes one three-byte replacement sequence, and a
    // multibyte sequence cut off at the end becomes a single one.
    EXPECT_EQ(path_text(platform::path_from_utf8("/a/\xff\xfe/b")), "/a/\xEF\xBF\xBD\xEF\xBF\xBD/b");
    EXPECT_EQ(path_text(platform::path_from_utf8("/ñ/\xE2\x82")), "/ñ/\xEF\xBF\xBD");
}

}  // namespace
}  // namespace zorv::project
