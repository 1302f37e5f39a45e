/*
 * Table-driven gtest cases pin down each classifier in scan/classify. Most tests walk an array of
 * inputs and expected results and stream the input into the failure message, so a failing case
 * names itself. The cases favour the edges of the matching rules over typical paths: case
 * sensitivity, root anchoring, prefix versus whole-name comparison, and table order. Only
 * CountLines touches the file system, through a TempDir holding the files it writes.
 */
#include "scan/classify.hpp"

#include <gtest/gtest.h>

#include "tests/support/e2e.hpp"
#include "tests/support/special_files.hpp"

namespace zorv::scan {
namespace {

using Opt = std::optional<std::string_view>;

// Paths without a dot are looked up whole after lowering: "R" becomes "r" and gives R, while
// "src/c" keeps its folder and is not a key. "x.hxx", "x.bat" and "x.ipynb" have no table entries,
// and ".gitignore" gives the extension "gitignore", which is not listed either.
TEST(ClassifyTest, LanguageForPath) {
    const std::pair<const char*, Opt> cases[] = {
        {"src/lib.rs", "Rust"},
        {"src/lib.RS", "Rust"},
        {"x.Rs", "Rust"},
        {"a/b.pyi", "Python"},
        {"web/App.TSX", "TypeScript"},
        {"x.hpp", "C++"},
        {"x.h", "C"},
        {"t/page.jinja2", "Templates"},
        {"README.md", "Markdown"},
        {"x.hxx", std::nullopt},
        {"x.bat", std::nullopt},
        {"x.ipynb", std::nullopt},
        {".gitignore", std::nullopt},
        {"x.", std::nullopt},
        {"a.tar.gz", std::nullopt},        // only the last extension counts
        {"lib.old/readme", std::nullopt},  // the dot of the folder starts the extension
        {"c", "C"},
        {"h", "C"},
        {"r", "R"},
        {"R", "R"},
        {"go", "Go"},
        {"src/c", std::nullopt},
        {"x.\xC3\x89S", std::nullopt},  // only ASCII letters are lowered
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(language_for_path(path), expected) << path;
    }
}

// The non-code list is matched exactly, so lower-case "markdown" is treated as code, as are
// Templates and Terraform.
TEST(ClassifyTest, IsCodeLanguage) {
    for (const char* name : {"Markdown", "JSON", "YAML", "TOML", "HTML", "XML", "CSS"}) {
        EXPECT_FALSE(is_code_language(name)) << name;
    }
    for (const char* name : {"Rust", "Templates", "Terraform", "SQL", "Shell", "markdown"}) {
        EXPECT_TRUE(is_code_language(name)) << name;
    }
}

// Each nullopt case differs from a listed name only in case or by an extra suffix, which shows
// that manifest_kind compares whole names exactly.
TEST(ClassifyTest, ManifestKind) {
    // clang-format off
    const std::pair<const char*, Opt> cases[] = {
        {"package.json", "npm"},    {"pnpm-lock.yaml", "npm"},
        {"Cargo.lock", "cargo"},    {"poetry.lock", "python"},
        {"build.gradle.kts", "gradle"}, {"Package.swift", "spm"},
        {"docker-compose.yaml", "docker"}, {"makefile", "make"},
        {"Makefile", "make"},       {"CMakeLists.txt", "cmake"},
        {"cargo.toml", std::nullopt}, {"Package.json", std::nullopt},
        {"dockerfile", std::nullopt}, {"requirements-dev.txt", std::nullopt},
    };
    // clang-format on
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(manifest_kind(name), expected) << name;
    }
}

// "web/package.json" expects React, VitePress, Vite: that is table order, not text order, and the
// closing quote keeps "vite" from matching inside "vitepress". In Cargo.toml, "wasm-bindgen"
// yields wasm after Tokio, again by table order. setup.py and Pipfile are manifests whose text is
// never searched.
TEST(ClassifyTest, DetectFrameworks) {
    using List = std::vector<std::string_view>;
    struct Case {
        const char* path;
        std::optional<std::string_view> text;
        List expected;
    } cases[] = {
        {"package.json", R"({"devDependencies": {"vitepress": "1"}})", {"VitePress"}},
        {"web/package.json", R"({"vite": "5", "vitepress": "1", "react": "18"})", {"React", "VitePress", "Vite"}},
        {"package.json", R"({"name": "reactive"})", {}},  // quotes are part of the search
        {"package.json", R"({"@angular/core": "17", "jest": "1"})", {"Angular", "Jest"}},
        {"Cargo.toml", "[dependencies]\nwasm-bindgen = \"0.2\"\ntokio = \"1\"\n", {"Tokio", "wasm"}},
        {"Cargo.toml", "TOKIO = \"1\"", {}},
        {"requirements.txt", "Django==5.0\nNumPy\n", {"Django", "NumPy"}},
        {"pyproject.toml", "dependencies = [\"FastAPI\", \"SQLAlchemy\"]", {"FastAPI", "SQLAlchemy"}},
        {"setup.py", "Django", {}},
        {"Pipfile", "django", {}},
        {"package.json", std::nullopt, {}},
        {"Cargo.toml", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detect_frameworks(c.path, c.text), c.expected) << c.path << " " << c.text.value_or("<none>");
    }
}

// "main.h" and "app/main.kt" pass only through the "main." prefix. "Main.kt" fails because
// "Main.java" is the only capitalised entry and the prefix check is case-sensitive. "domain.rs"
// fails because whole names are compared.
TEST(ClassifyTest, IsEntryPoint) {
    // clang-format off
    const std::pair<const char*, bool> cases[] = {
        {"src/main.rs", true},  {"x/Procfile", true},   {"main.h", true},
        {"app/main.kt", true},  {"web/index.ts", true}, {"src/cli/main.rs", true},
        {"Main.java", true},    {"manage.py", true},
        {"MAIN.rs", false},     {"Main.kt", false},     {"index.tsx", false},
        {"app.ts", false},      {"server.py", false},   {"src/bin/tool.rs", false},
        {"main", false},        {"domain.rs", false},
    };
    // clang-format on
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(is_entry_point(path), expected) << path;
    }
}

// "x/test_" passes on the "test_" prefix alone, and "contest.php" passes through the "test.php"
// suffix. "src/attest.go" fails because the suffix is "_test.go", "testing/a.c" fails because
// "/testing/" is not a listed folder, and .jsx endings are not in the suffix table.
TEST(ClassifyTest, IsTestFile) {
    // clang-format off
    const std::pair<const char*, bool> cases[] = {
        {"tests/a.c", true},           {"src/Test/A.java", true},  {"a/__tests__/b.js", true},
        {"spec/a_spec.rb", true},      {"x/test_", true},          {"pkg/TEST_util.py", true},
        {"pkg/a_test.go", true},       {"web/a.spec.tsx", true},   {"UserTest.php", true},
        {"UserTests.java", true},      {"contest.php", true},      {"A.TEST.TS", true},
        {"a.test.jsx", false},         {"a.spec.jsx", false},      {"testing/a.c", false},
        {"src/latest/a.c", false},     {"src/attest.go", false},   {"tests", false},
    };
    // clang-format on
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(is_test_file(path), expected) << path;
    }
}

// Rules are tried in order, so the two "__tests__" cases are decided by the go and jest checks
// before pytest is reached. "a_test.py" fails every pytest condition, and "spec/a_spec.rb" and
// "test/a.php" match no rule at all.
TEST(ClassifyTest, TestFrameworkFor) {
    const std::pair<const char*, Opt> cases[] = {
        {"pkg/a_test.go", "go test"},
        {"__tests__/a_test.go", "go test"},
        {"__tests__/test_x.py", "jest/vitest"},
        {"web/a.test.tsx", "jest/vitest"},
        {"foo/test_bar.PY", "pytest"},
        {"tests/conftest.py", "pytest"},
        {"src/test_x.py", "pytest"},
        {"src/tests/a.rs", "cargo test"},
        {"src/a_test.rs", "cargo test"},
        {"tests/a.rs", std::nullopt},  // no leading "/" is added here
        {"src/UserTest.java", "junit"},
        {"features/login.feature", "gherkin"},
        {"a.spec.tsx", std::nullopt},
        {"a_test.py", std::nullopt},
        {"spec/a_spec.rb", std::nullopt},
        {"test/a.php", std::nullopt},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(test_framework_for(path), expected) << path;
    }
}

// Mixed case matches after lowering, but prefixes match only at the root, so the "a/" and "x/"
// variants fail. ".dron" is shorter than the ".drone" prefix, and ".travis.yaml" is not the exact
// name.
TEST(ClassifyTest, IsCiFile) {
    // clang-format off
    const std::pair<const char*, bool> cases[] = {
        {".github/workflows/ci.yml", true}, {".GitHub/Workflows/CI.yml", true},
        {".gitlab-ci.yml", true},           {".gitlab-ci/x.yml", true},
        {".circleci/config.yml", true},     {"azure-pipelines.yml", true},
        {"bitbucket-pipelines.yml", true},  {"Jenkinsfile", true},
        {"x/jenkinsfile", true},            {"ci/Jenkinsfile.groovy", true},
        {".drone", true},                   {".travis.yml", true},
        {".dron", false},                   {".travis.yaml", false},
        {"a/.gitlab-ci.yml", false},        {"x/.travis.yml", false},
        {"a/.github/workflows/ci.yml", false},
    };
    // clang-format on
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(is_ci_file(path), expected) << path;
    }
}

// "wiki" without a slash and "docsx/a" miss the folder prefixes, and "documentation/a.md" is
// neither a listed folder nor a listed name. The last three cases check that only the exact marker
// file names are excluded.
TEST(ClassifyTest, IsDocFile) {
    // clang-format off
    const std::pair<const char*, bool> cases[] = {
        {"README", true},          {"src/README.rst", true},   {"x/CHANGELOG.txt", true},
        {"AGENTS.md.bak", true},   {"x/agents.md", true},      {"CLAUDE.md", true},
        {"docs/a.txt", true},      {"Wiki/x", true},           {"DOC/x", true},
        {"documentation/a.md", false}, {"docsx/a", false},     {"wiki", false},
        {"a/docs/b.md", false},    {"agents.txt", false},
        // The program's own marker files of the folders it generates.
        {"docs/specs/.generated-by-velmora-doc", false}, {"docs/wiki/.generated-by-tarnel-doc", false},
        {"docs/.generated-by-velmora-doc.md", true},
    };
    // clang-format on
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(is_doc_file(path), expected) << path;
    }
}

TEST(ClassifyTest, FullUnicodeLowercase) {
    // KELVIN SIGN (U+212A) lowers to ASCII "k" only under the full mapping.
    const std::string kelvin = "\xE2\x84\xAA";
    EXPECT_TRUE(is_ci_file("JEN" + kelvin + "INSFILE"));
    EXPECT_EQ(detect_frameworks("requirements.txt", "FLAS" + kelvin + "==3"), std::vector<std::string_view>{"Flask"});
    // Paths with other non-ASCII letters still match their ASCII parts.
    EXPECT_TRUE(is_doc_file("ÜBER/README"));
    EXPECT_TRUE(is_test_file("ÅRSRAPPORT/TESTS/x.c"));
    // unicode_lower also lowers letters outside ASCII, unlike the ASCII-only lowering in
    // language_for_path.
    EXPECT_EQ(unicode_lower("ÑANDÚ/Ärger"), "ñandú/ärger");
}

TEST(ClassifyTest, HasDisabledTests) {
    // Matching is case-sensitive, so "@ignore" and "#[IGNORE]" are not markers, and empty text
    // matches nothing.
    const std::pair<const char*, bool> cases[] = {
        {"it.skip('x')", true},
        {"xit('x')", true},
        {"process.exit(1)", true},  // no word boundaries
        {"xdescribe('a')", true},
        {"@pytest.mark.skipif(x)", true},
        {"@unittest.skip", true},
        {"@Ignore\nvoid t()", true},
        {"#[ignore]\nfn t()", true},
        {"@Disabled", true},
        {"test.skip(", true},
        {"describe.skip", true},
        {"it.only(", true},
        {"@ignore", false},
        {"#[IGNORE]", false},
        {"it('works')", false},
        {"", false},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(has_disabled_tests(text), expected) << text;
    }
}

// Expected counts are line feeds plus one: "" and "one" give 1, "a\r\nb\r\n" gives 3, and "\r\r\r"
// gives 1 because carriage returns are not counted.
TEST(ClassifyTest, CountLines) {
    zorv::testing::TempDir dir;
    // clang-format off
    const std::pair<std::string, std::uint64_t> cases[] = {
        {"", 1},
        {"one", 1},
        {"one\n", 2},
        {"a\nb\nc", 3},
        {"a\r\nb\r\n", 3},
        {"\r\r\r", 1},
    };
    // clang-format on
    for (const auto& [content, expected] : cases) {
        const auto path = dir.path() / "f.txt";
        zorv::testing::write_text(path, content);
        EXPECT_EQ(count_lines(path), expected) << content;
    }
    // A missing path and a folder both make count_lines return 0 instead of throwing.
    EXPECT_EQ(count_lines(dir.path() / "missing.txt"), 0u);
    EXPECT_EQ(count_lines(dir.path()), 0u);  // a folder cannot be read as a file
    const auto locked = dir.path() / "locked.txt";
    zorv::testing::write_text(locked, "a\nb\n");
    // This check runs only when deny_access reports success; otherwise the locked case is passed
    // over without a failure.
    if (zorv::testing::deny_access(locked)) {
        EXPECT_EQ(count_lines(locked), 0u);
    }
}

}  // namespace
}  // namespace zorv::scan
