/*
 * Tests module grouping on small fixture trees and sub-folder listing on a real temporary folder.
 * Tree writes each file to disk with the given number of bytes and records a matching ScannedFile,
 * taking language and test flag from the classify helpers; group then runs group_modules from the
 * top at depth 0. Brief cuts each ModuleInfo down to name, path, file count and recursive flag so
 * expected lists stay short, and its printer shows them when an assertion fails.
 */
#include "scan/modules.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include "scan/classify.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/special_files.hpp"

namespace zorv::scan {
namespace {

namespace fs = std::filesystem;
using zorv::testing::TempDir;
using zorv::testing::write_text;

// A byte limit no fixture comes near, so only the file limit decides division.
constexpr std::uint64_t kBig = 1'000'000'000;

// Builds a fixture tree on disk and the records the walk would hand over.
class Tree {
public:
    void add(const std::string& rel, std::uint64_t size = 10) {
        write_text(dir_.path() / rel, std::string(size, 'x'));
        // The record's size equals the bytes written, keeping the byte-limit tests in step with
        // the files on disk.
        files_.push_back(ScannedFile{
            rel, size,
            language_for_path(rel) ? std::optional<std::string>(std::string(*language_for_path(rel))) : std::nullopt,
            is_test_file(rel)});
    }
    void add_many(const std::string& folder, int count, const std::string& ext = "py") {
        // Names run f000, f001 and so on; folder must be empty or end in "/" because it is joined
        // directly to the name.
        for (int i = 0; i < count; ++i) add(fmt::format("{}f{:03}.{}", folder, i, ext));
    }
    std::vector<scan::ModuleInfo> group(std::uint64_t file_limit, std::uint64_t byte_limit) const {
        // The pointers refer into files_, so they stay valid only while this Tree lives and no
        // file is added.
        std::vector<const ScannedFile*> refs;
        for (const auto& f : files_) refs.push_back(&f);
        std::vector<scan::ModuleInfo> out;
        group_modules("", refs, file_limit, byte_limit, 0, out);
        return out;
    }
    const fs::path& root() const { return dir_.path(); }

private:
    TempDir dir_;
    std::vector<ScannedFile> files_;
};

struct Brief {
    std::string name;
    std::string path;
    std::uint64_t files;
    bool recursive;

    bool operator==(const Brief&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Brief& b) {
    return os << "{" << b.name << ", " << b.path << ", " << b.files << ", " << b.recursive << "}";
}

std::vector<Brief> brief(const std::vector<scan::ModuleInfo>& modules) {
    std::vector<Brief> out;
    for (const auto& m : modules) out.push_back({m.name, m.path, m.files, m.recursive});
    return out;
}

TEST(ModulesTest, RootFilesThenSubfolder) {
    Tree tree;
    tree.add_many("", 10);
    tree.add_many("src/", 30);
    // The top is always divided, so its 10 direct files form the non-recursive "root" module; src
    // holds 30 files, under the limit of 40, and stays whole.
    EXPECT_EQ(brief(tree.group(40, kBig)), (std::vector<Brief>{{"root", ".", 10, false}, {"src", "src", 30, true}}));
}

TEST(ModulesTest, DividedFolderDepthFirst) {
    Tree tree;
    tree.add_many("src/", 5);
    tree.add_many("src/a/", 20);
    tree.add_many("src/a/x/", 20);
    tree.add_many("src/a/y/", 20);
    tree.add_many("src/b/", 40);
    // src holds 105 files and src/a holds 60, so both divide; modules come depth first, with
    // src/a's children before src/b.
    EXPECT_EQ(brief(tree.group(40, kBig)), (std::vector<Brief>{
                                               {"src", "src", 5, false},
                                               {"src-a", "src/a", 20, false},
                                               {"src-a-x", "src/a/x", 20, true},
                                               {"src-a-y", "src/a/y", 20, true},
                                               {"src-b", "src/b", 40, true},  // exactly at the limit
                                           }));
}

TEST(ModulesTest, ByteLimitDividesToo) {
    Tree tree;
    tree.add("lib/a.go", 60);
    tree.add("lib/x/b.go", 50);
    // lib holds 110 bytes in all: with a limit of 100 it divides, while with a limit of 110 it is
    // not over and stays whole with both files.
    EXPECT_EQ(brief(tree.group(40, 100)), (std::vector<Brief>{{"lib", "lib", 1, false}, {"lib-x", "lib/x", 1, true}}));
    EXPECT_EQ(brief(tree.group(40, 110)), (std::vector<Brief>{{"lib", "lib", 2, true}}));
}

TEST(ModulesTest, DeepFolderIsNeverDivided) {
    Tree tree;
    tree.add_many("a/b/c/d/e/f/", 250);
    tree.add_many("a/b/c/d/e/f/g/", 250);
    // a .. a/b/c/d/e (depths 1-5) are divided but hold no direct files;
    // a/b/c/d/e/f sits at depth 6 and stays whole.
    EXPECT_EQ(brief(tree.group(40, kBig)), (std::vector<Brief>{{"a-b-c-d-e-f", "a/b/c/d/e/f", 500, true}}));
}

TEST(ModulesTest, FolderAtDepthFiveIsStillDivided) {
    Tree tree;
    tree.add_many("a/b/c/d/e/", 30);
    tree.add_many("a/b/c/d/e/f/", 30);
    // a/b/c/d/e sits at depth 5 with 60 files, so it still divides into its 30 direct files and
    // the f sub-folder.
    EXPECT_EQ(brief(tree.group(40, kBig)), (std::vector<Brief>{
                                               {"a-b-c-d-e", "a/b/c/d/e", 30, false},
                                               {"a-b-c-d-e-f", "a/b/c/d/e/f", 30, true},
                                           }));
}

TEST(ModulesTest, DataOnlyFoldersGiveNoModule) {
    Tree tree;
    tree.add("README.md");
    tree.add("conf/a.json");
    tree.add("conf/b.yaml");
    tree.add_many("data/", 45, "json");
    tree.add_many("data/scripts/", 2, "sh");
    tree.add_many("src/", 3, "rs");
    // By the expected list, README.md, the conf files and the json files give no module; data
    // holds 47 files and divides, its direct json files are dropped, and only data/scripts comes
    // out of it.
    EXPECT_EQ(brief(tree.group(40, kBig)), (std::vector<Brief>{
                                               {"data-scripts", "data/scripts", 2, true},
                                               {"src", "src", 3, true},
                                           }));
}

TEST(ModulesTest, BuildModuleCountsAndLanguages) {
    Tree tree;
    tree.add("m/a.rs", 1);
    tree.add("m/b.rs", 2);
    tree.add("m/tests/c.rs", 3);
    tree.add("m/Cargo.toml", 4);
    tree.add("m/NOTES", 5);  // no language
    const auto modules = tree.group(40, kBig);
    ASSERT_EQ(modules.size(), 1u);
    // Bytes total 1+2+3+4+5 = 15; Rust with three files ranks ahead of TOML with one, NOTES adds
    // no language, and the file under tests/ sets the test flag.
    EXPECT_EQ(modules[0], (scan::ModuleInfo{"m", "m", 5, 15, {"Rust", "TOML"}, true, true, 3}));

    const ScannedFile go{"x/a.go", 1, "Go", false};
    const ScannedFile css{"x/a.css", 1, "CSS", false};
    const ScannedFile ts1{"x/a.ts", 1, "TypeScript", false};
    const ScannedFile ts2{"x/b.ts", 1, "TypeScript", false};
    // TypeScript leads with two files; CSS and Go tie at one and fall back to byte order, so CSS
    // comes before Go although Go was passed first.
    const auto m = build_module("x", {&go, &ts1, &css, &ts2}, false);
    EXPECT_EQ(m.languages, (std::vector<std::string>{"TypeScript", "CSS", "Go"}));
    EXPECT_EQ(m.code_files, 3u);
    EXPECT_FALSE(m.has_tests);
    EXPECT_EQ(build_module("", {&go}, false).name, "root");
    EXPECT_EQ(build_module("", {&go}, false).path, ".");
}

TEST(ModulesTest, SubfoldersInByteOrderAndDashNames) {
    Tree tree;
    tree.add("b/x.py");
    tree.add("a-b/x.py");
    tree.add("a/b/x.py");
    tree.add("a/c.py");
    tree.add("B/x.py");
    // Top-level groups sort by byte: "B" before "a", and "a" before "a-b" before "b". With a file
    // limit of 1, folder a divides, so a/b follows a and is also named "a-b", the same name as
    // folder a-b but with a different path.
    const auto modules = tree.group(1, kBig);
    EXPECT_EQ(brief(modules), (std::vector<Brief>{
                                  {"B", "B", 1, true},
                                  {"a", "a", 1, false},
                                  {"a-b", "a/b", 1, true},
                                  {"a-b", "a-b", 1, true},
                                  {"b", "b", 1, true},
                              }));
}

TEST(ModulesTest, LimitsOfOneDivideEverything) {
    Tree tree;
    tree.add("src/a.py", 1);
    tree.add("src/b.py", 1);
    tree.add("src/lib/c.py", 1);
    // src holds 3 files and divides; src/lib holds one file of one byte, not over either limit, so
    // it stays whole and recursive.
    EXPECT_EQ(brief(tree.group(1, 1)), (std::vector<Brief>{
                                           {"src", "src", 2, false},
                                           {"src-lib", "src/lib", 1, true},
                                       }));
}

TEST(ModulesTest, ListSubdirs) {
    TempDir dir;
    // A folder that does not exist gives an empty list.
    EXPECT_TRUE(list_subdirs(dir.path() / "missing").empty());
    fs::create_directories(dir.path() / "beta");
    fs::create_directories(dir.path() / "Alpha");
    fs::create_directories(dir.path() / ".hidden");
    write_text(dir.path() / "notes.txt", "x");
    // Without symlink support the test is skipped rather than failing.
    if (!testing::make_directory_symlink(dir.path() / "beta", dir.path() / "gamma"))
        GTEST_SKIP() << testing::kNoSymlinks;
    if (!testing::make_symlink(dir.path() / "nowhere", dir.path() / "broken")) GTEST_SKIP() << testing::kNoSymlinks;
    // The link to a folder and the hidden folder are listed, while the plain file and the dangling
    // link are not; byte order puts "." and upper case before lower case.
    EXPECT_EQ(list_subdirs(dir.path()), (std::vector<std::string>{".hidden", "Alpha", "beta", "gamma"}));
    // Listing a file rather than a folder gives an empty list too.
    EXPECT_TRUE(list_subdirs(dir.path() / "notes.txt").empty());

    const std::string bad = "bad\xFFname";
    fs::create_directories(dir.path() / bad);
    const auto names = list_subdirs(dir.path());
    // The invalid byte comes back as the UTF-8 replacement character.
    EXPECT_NE(std::find(names.begin(), names.end(), "bad\xEF\xBF\xBDname"), names.end());
}

}  // namespace
}  // namespace zorv::scan
