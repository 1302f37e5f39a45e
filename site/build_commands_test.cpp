/*
 * Checks detect_build_commands with a table of cases, each building files or folders in a fresh
 * temporary folder and comparing the whole ordered command list. Separate tests cover symbolic
 * links at manifest names, the duplicate rule of push_build_command and the UTF-8 check that
 * read_as_text relies on. Because expectations are whole vectors, any change of detector order,
 * command text or duplicate handling shows up here.
 */
#include "site/build_commands.hpp"
#include "util/utf8_text.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "tests/support/e2e.hpp"
#include "tests/support/special_files.hpp"

namespace zorv::site {
namespace {

namespace fs = std::filesystem;
using zorv::testing::TempDir;
using zorv::testing::write_text;

using Commands = std::vector<BuildCommand>;

// name feeds SCOPED_TRACE so a failing row can be identified; inventory is passed unchanged to
// detection.
struct Case {
    const char* name;
    // Files to create at the root; a value of nullptr makes a folder instead.
    std::map<std::string, const char*> files;
    BuildDetectInputs inventory;
    Commands expected;
};

// Compared by pointer, not content: a files entry holding this value makes a folder instead of a
// file.
const char* kFolder = nullptr;

// Rows cover cross-detector order, lock-file precedence, malformed or non-UTF-8 manifests and
// folders with manifest names contributing nothing, Python gating and Makefile matching. In the
// fixed-order row the JSON lists start before dev yet dev comes out first, the unknown key x adds
// nothing, and trailing whitespace after the JSON still parses. The Python rows show that an
// upper-case ".PY" test file does not count and that the language flag alone enables detection.
std::vector<Case> cases() {
    // clang-format off
    return {
        {"empty repository", {}, {}, {}},
        {"cargo and package.json",
         {{"Cargo.toml", "[package]\n"},
          {"package.json", R"({"scripts": {"test": "jest", "build": "tsc"}})"}},
         {},
         {{"build", "cargo build --workspace"},
          {"test", "cargo test --workspace"},
          {"lint", "cargo clippy --workspace --all-targets -- -D warnings"},
          {"format", "cargo fmt --all"},
          {"build", "npm run build"},
          {"test", "npm test"}}},
        {"all package scripts in fixed order",
         {{"package.json",
           R"({"scripts": {"start": "a", "dev": "b", "format": "c", "lint": "d", "x": "e"}})"
           "\n  \n"}},
         {},
         {{"lint", "npm run lint"},
          {"format", "npm run format"},
          {"run", "npm run dev"},
          {"run", "npm start"}}},
        {"pnpm wins over yarn",
         {{"package.json", R"({"scripts": {"test": 1, "build": null}})"},
          {"pnpm-lock.yaml", ""},
          {"yarn.lock", ""}},
         {},
         {{"build", "pnpm run build"}, {"test", "pnpm test"}}},
        {"yarn lock file",
         {{"package.json", R"({"scripts": {"test": "x"}})"}, {"yarn.lock", ""}},
         {},
         {{"test", "yarn test"}}},
        {"folder named like a lock file counts as absent",
         {{"package.json", R"({"scripts": {"test": "x"}})"}, {"yarn.lock", kFolder}},
         {},
         {{"test", "npm test"}}},
        {"folders named like manifests",
         {{"Cargo.toml", kFolder},
          {"go.mod", kFolder},
          {"package.json", kFolder},
          {"Makefile", kFolder},
          {"pom.xml", kFolder}},
         {},
         {}},
        {"package.json array", {{"package.json", R"([{"scripts": {"test": "x"}}])"}}, {}, {}},
        {"package.json scripts is a string",
         {{"package.json", R"({"scripts": "test"})"}},
         {},
         {}},
        {"package.json invalid json",
         {{"package.json", R"({"scripts": {"test": "x"}} trailing)"}},
         {},
         {}},
        {"package.json not utf-8",
         {{"package.json", "{\"scripts\": {\"test\": \"\xe9\"}}"}},
         {},
         {}},
        {"go, maven and gradle with wrapper",
         {{"go.mod", "module x\n"},
          {"pom.xml", "<project/>"},
          {"build.gradle.kts", ""},
          {"gradlew", ""}},
         {},
         {{"build", "go build ./..."},
          {"test", "go test ./..."},
          {"lint", "go vet ./..."},
          {"build", "mvn -q package"},
          {"test", "mvn test"},
          {"build", "./gradlew build"},
          {"test", "./gradlew test"}}},
        {"gradle without wrapper",
         {{"build.gradle.kts", ""}},
         {},
         {{"build", "gradle build"}, {"test", "gradle test"}}},
        {"python without python test files",
         {{"requirements.txt", "flask\n"}},
         {false, {"tests/test_a.PY", "tests/a_test.go"}, {}, {}},
         {}},
        {"python with pytest",
         {{"requirements.txt", "pytest\n"}},
         {false, {"tests/test_a.py", "tests/test_b.py"}, {}, {"pytest"}},
         {{"test", "pytest"}}},
        {"python by language, unittest",
         {},
         {true, {"t/test_a.py"}, {"django"}, {"unittest"}},
         {{"test", "python -m unittest discover"}}},
        {"python language key is case-sensitive", {}, {false, {"t/test_a.py"}, {}, {}}, {}},
        {"makefile targets",
         {{"Makefile", ".PHONY: build\n  build:\nlint :\ntest: deps\r\n\tgo test\n"}},
         {},
         {{"test", "make test"}}},
        {"makefile build after cargo is a new command",
         {{"Cargo.toml", ""}, {"Makefile", "build:\r\nlint:"}},
         {},
         {{"build", "cargo build --workspace"},
          {"test", "cargo test --workspace"},
          {"lint", "cargo clippy --workspace --all-targets -- -D warnings"},
          {"format", "cargo fmt --all"},
          {"build", "make build"},
          {"lint", "make lint"}}},
    };
    // clang-format on
}

// Each case gets its own TempDir, so files from one row never leak into the next.
TEST(BuildCommandsTest, DetectionTable) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Making folders at manifest names lets the table show that is_file rejects them.
        for (const auto& [name, content] : c.files) {
            if (content == kFolder) {
                fs::create_directories(dir.path() / name);
            } else {
                write_text(dir.path() / name, content);
            }
        }
        // Whole vectors are compared, so order and duplicates matter as well as content.
        EXPECT_EQ(detect_build_commands(dir.path(), c.inventory), c.expected);
    }
}

// A dangling Cargo.toml link is not a file while a go.mod link to a regular file counts, so only
// the Go commands appear; the test skips where links cannot be made.
TEST(BuildCommandsTest, DanglingLinkCountsAsAbsentAndLinkedFileCounts) {
    TempDir dir;
    if (!testing::make_symlink(dir.path() / "missing", dir.path() / "Cargo.toml")) GTEST_SKIP() << testing::kNoSymlinks;
    write_text(dir.path() / "real.mod", "module x\n");
    if (!testing::make_symlink(dir.path() / "real.mod", dir.path() / "go.mod")) GTEST_SKIP() << testing::kNoSymlinks;
    Commands expected{{"build", "go build ./..."}, {"test", "go test ./..."}, {"lint", "go vet ./..."}};
    EXPECT_EQ(detect_build_commands(dir.path(), {}), expected);
}

// Only a repeat of both kind and command is dropped: the same command under another kind, or text
// differing by one space, is kept.
TEST(BuildCommandsTest, PushSkipsOnlyExactDuplicates) {
    Commands list;
    push_build_command(list, "test", "npm test");
    push_build_command(list, "test", "npm test");
    push_build_command(list, "run", "npm test");
    push_build_command(list, "test", "npm  test");
    Commands expected{{"test", "npm test"}, {"run", "npm test"}, {"test", "npm  test"}};
    EXPECT_EQ(list, expected);
}

// Exercises the validator that decides whether package.json or a Makefile is read at all.
TEST(BuildCommandsTest, Utf8Validation) {
    EXPECT_TRUE(util::is_valid_utf8(""));
    EXPECT_TRUE(util::is_valid_utf8("años — 𝄞"));
    EXPECT_FALSE(util::is_valid_utf8("\xe9"));
    EXPECT_FALSE(util::is_valid_utf8("\xc0\xaf"));          // overlong
    EXPECT_FALSE(util::is_valid_utf8("\xed\xa0\x80"));      // surrogate
    EXPECT_FALSE(util::is_valid_utf8("\xf4\x90\x80\x80"));  // above U+10FFFF
    EXPECT_FALSE(util::is_valid_utf8("\xe2\x82"));          // truncated
}

}  // namespace
}  // namespace zorv::site
