/*
 * Classifies repository-relative paths and manifest text by matching them against fixed tables of
 * extensions, file names, prefixes, suffixes and substrings. lookup walks a pair table and returns
 * the value of the first equal key, and the any_of_* templates test one text against every entry
 * of a fixed array. Most path checks first lower the text with unicode_lower, but
 * language_for_path lowers ASCII letters only, and manifest_kind, is_entry_point and the Cargo
 * search compare case-sensitively. No function keeps state between calls, and count_lines is the
 * only one that reads the file system.
 */
#include "scan/classify.hpp"

#include <array>
#include <span>
#include <utility>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "project/generated_file.hpp"

namespace zorv::scan {

namespace {

using Pair = std::pair<std::string_view, std::string_view>;

// Extension -> language.
// clang-format off
constexpr Pair kLanguages[] = {
    {"rs", "Rust"},
    {"py", "Python"}, {"pyi", "Python"},
    {"js", "JavaScript"}, {"mjs", "JavaScript"}, {"cjs", "JavaScript"}, {"jsx", "JavaScript"},
    {"ts", "TypeScript"}, {"mts", "TypeScript"}, {"cts", "TypeScript"}, {"tsx", "TypeScript"},
    {"go", "Go"},
    {"java", "Java"},
    {"kt", "Kotlin"}, {"kts", "Kotlin"},
    {"c", "C"}, {"h", "C"},
    {"cc", "C++"}, {"cpp", "C++"}, {"cxx", "C++"}, {"hpp", "C++"}, {"hh", "C++"},
    {"cs", "C#"},
    {"rb", "Ruby"},
    {"php", "PHP"},
    {"swift", "Swift"},
    {"scala", "Scala"}, {"sc", "Scala"},
    {"ex", "Elixir"}, {"exs", "Elixir"},
    {"erl", "Erlang"}, {"hrl", "Erlang"},
    {"hs", "Haskell"},
    {"lua", "Lua"},
    {"r", "R"},
    {"jl", "Julia"},
    {"dart", "Dart"},
    {"vue", "Vue"},
    {"svelte", "Svelte"},
    {"sh", "Shell"}, {"bash", "Shell"},
    {"ps1", "PowerShell"}, {"psm1", "PowerShell"},
    {"sql", "SQL"},
    {"html", "HTML"}, {"htm", "HTML"},
    {"css", "CSS"}, {"scss", "CSS"}, {"sass", "CSS"}, {"less", "CSS"},
    {"json", "JSON"},
    {"yaml", "YAML"}, {"yml", "YAML"},
    {"toml", "TOML"},
    {"xml", "XML"},
    {"tf", "Terraform"}, {"tfvars", "Terraform"},
    {"ejs", "Templates"}, {"hbs", "Templates"}, {"handlebars", "Templates"}, {"pug", "Templates"},
    {"jade", "Templates"}, {"njk", "Templates"}, {"liquid", "Templates"}, {"mustache", "Templates"},
    {"twig", "Templates"}, {"erb", "Templates"}, {"j2", "Templates"}, {"jinja", "Templates"},
    {"jinja2", "Templates"}, {"astro", "Templates"},
    {"md", "Markdown"}, {"markdown", "Markdown"}, {"mdx", "Markdown"},
};
// clang-format on

constexpr std::string_view kNonCodeLanguages[] = {"Markdown", "JSON", "YAML", "TOML", "HTML", "XML", "CSS"};

// Manifest file name -> ecosystem.
// clang-format off
constexpr Pair kManifests[] = {
    {"package.json", "npm"}, {"package-lock.json", "npm"}, {"yarn.lock", "npm"},
    {"pnpm-lock.yaml", "npm"},
    {"Cargo.toml", "cargo"}, {"Cargo.lock", "cargo"},
    {"requirements.txt", "python"}, {"Pipfile", "python"}, {"pyproject.toml", "python"},
    {"setup.py", "python"}, {"setup.cfg", "python"}, {"poetry.lock", "python"},
    {"pom.xml", "maven"},
    {"build.gradle", "gradle"}, {"build.gradle.kts", "gradle"}, {"settings.gradle", "gradle"},
    {"composer.json", "composer"},
    {"go.mod", "go"}, {"go.sum", "go"},
    {"Gemfile", "bundler"},
    {"mix.exs", "mix"},
    {"pubspec.yaml", "pub"},
    {"Package.swift", "spm"},
    {"packages.config", "nuget"},
    {"Dockerfile", "docker"}, {"docker-compose.yml", "docker"}, {"docker-compose.yaml", "docker"},
    {"Makefile", "make"}, {"makefile", "make"},
    {"CMakeLists.txt", "cmake"},
};
// clang-format on

// package.json: package name (searched between double quotes) -> framework.
// clang-format off
constexpr Pair kNpmFrameworks[] = {
    {"react", "React"},       {"vue", "Vue"},           {"next", "Next.js"},
    {"express", "Express"},   {"@angular/core", "Angular"}, {"svelte", "Svelte"},
    {"vitepress", "VitePress"}, {"vite", "Vite"},       {"jest", "Jest"},
    {"vitest", "Vitest"},     {"mocha", "Mocha"},       {"fastify", "Fastify"},
    {"nestjs", "NestJS"},     {"electron", "Electron"},
};
// clang-format on

// Cargo.toml: keyword -> framework.
constexpr Pair kCargoFrameworks[] = {
    {"tokio", "Tokio"}, {"axum", "Axum"}, {"actix", "Actix"}, {"clap", "clap"},
    {"serde", "serde"}, {"wasm", "wasm"}, {"tauri", "Tauri"},
};

// pyproject.toml / requirements.txt (lowered): keyword -> framework.
// clang-format off
constexpr Pair kPythonFrameworks[] = {
    {"django", "Django"}, {"flask", "Flask"},   {"fastapi", "FastAPI"},
    {"pytest", "pytest"}, {"numpy", "NumPy"},   {"pandas", "pandas"},
    {"sqlalchemy", "SQLAlchemy"},
};
// clang-format on

constexpr std::string_view kEntryPointNames[] = {
    "main.rs", "main.py", "main.go",     "main.java", "Main.java", "main.c",   "main.cpp",
    "app.py",  "app.js",  "server.js",   "server.ts", "index.js",  "index.ts", "cli.py",
    "cli.rs",  "cli.ts",  "__main__.py", "worker.py", "worker.js", "Procfile", "manage.py",
};

// Each folder is wrapped in slashes so it matches a whole path segment; is_test_file prepends "/"
// so that a folder at the root also matches.
constexpr std::string_view kTestFolders[] = {"/test/", "/tests/", "/__tests__/", "/spec/"};

// These are matched as suffixes of the lowered file name, so "test.php" and "test.java" also
// accept names such as "contest.php".
constexpr std::string_view kTestSuffixes[] = {
    "_test.go", "_test.rs",  "_test.py", ".test.js", ".test.ts",  ".test.tsx",  ".spec.js",
    ".spec.ts", ".spec.tsx", "_spec.rb", "test.php", "test.java", "tests.java",
};

// Used only by test_framework_for. Because .jsx and .spec.tsx are absent, those endings are not
// reported as jest/vitest through this list.
constexpr std::string_view kJestSuffixes[] = {".test.js", ".spec.js", ".test.ts", ".test.tsx", ".spec.ts"};

// Matched with starts_with on the whole lowered path, so these count only at the repository root.
constexpr std::string_view kCiPrefixes[] = {
    ".github/workflows/", ".gitlab-ci", ".circleci/",          ".azure-pipelines",
    "azure-pipelines",    ".drone",     "bitbucket-pipelines",
};

// Matched against the start of the lowered file name, so "readme" also covers README.rst and
// "agents.md" covers AGENTS.md.bak.
constexpr std::string_view kDocNamePrefixes[] = {"readme",       "changelog", "contributing",
                                                 "architecture", "agents.md", "claude.md"};

// These are prefixes of the whole lowered path, so only top-level folders count, and the trailing
// slash keeps "docsx/" out.
constexpr std::string_view kDocFolderPrefixes[] = {"docs/", "doc/", "wiki/"};

// Raw, case-sensitive substrings with no word boundaries: "xit(" also matches inside "exit(", and
// "@pytest.mark.skip" also matches inside "skipif".
constexpr std::string_view kDisabledTestMarkers[] = {
    ".skip(",    "xit(",      "xdescribe(", "@pytest.mark.skip", "@unittest.skip", "@Ignore",
    "#[ignore]", "@Disabled", "test.skip",  "describe.skip",     "it.only(",
};

// Scans the table in order and returns the value of the first equal key, or nullopt when none
// matches. The returned view points into the constant table, not into key.
std::optional<std::string_view> lookup(std::span<const Pair> table, std::string_view key) {
    for (const auto& [k, v] : table) {
        if (k == key) return v;
    }
    return std::nullopt;
}

// Taking the array by reference lets N be deduced from the fixed tables above.
template <std::size_t N>
bool any_of_prefix(std::string_view text, const std::string_view (&prefixes)[N]) {
    for (auto p : prefixes) {
        if (text.starts_with(p)) return true;
    }
    return false;
}

template <std::size_t N>
bool any_of_suffix(std::string_view text, const std::string_view (&suffixes)[N]) {
    for (auto s : suffixes) {
        if (text.ends_with(s)) return true;
    }
    return false;
}

template <std::size_t N>
bool any_of_substring(std::string_view text, const std::string_view (&needles)[N]) {
    for (auto n : needles) {
        if (text.find(n) != std::string_view::npos) return true;
    }
    return false;
}

// Returns the text after the last '/', or the whole text when there is none. The result views the
// same buffer as path, so the caller's string must outlive it.
std::string_view file_name_of(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

}  // namespace

// The extension is everything after the last '.' anywhere in the path, folders included:
// "lib.old/readme" yields "old/readme", which no key matches. With no '.' the whole path is the
// key, so "c" gives C but "src/c" is not found. "x." gives an empty extension and therefore
// nullopt.
std::optional<std::string_view> language_for_path(std::string_view path) {
    const auto dot = path.rfind('.');
    std::string ext(dot == std::string_view::npos ? path : path.substr(dot + 1));
    if (ext.empty()) return std::nullopt;
    for (char& c : ext) {
        // Only A-Z are lowered and every other byte, including the bytes of multibyte characters,
        // is left unchanged; for example "App.TSX" becomes "tsx" and maps to TypeScript.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lookup(kLanguages, ext);
}

// The comparison is exact and case-sensitive, so any name not among the seven counts as code,
// including an unknown name or "markdown" in lower case.
bool is_code_language(std::string_view language) {
    for (auto name : kNonCodeLanguages) {
        if (name == language) return false;
    }
    return true;
}

// The match is exact and case-sensitive, so "cargo.toml" and "Package.json" give nullopt, while
// both "Makefile" and "makefile" are listed.
std::optional<std::string_view> manifest_kind(std::string_view file_name) { return lookup(kManifests, file_name); }

// Only the file name after the last '/' chooses the rule, so "web/package.json" is searched like a
// root one. Other manifests, such as setup.py or Pipfile, yield an empty list. Results follow
// table order, not the order in which names appear in the text.
std::vector<std::string_view> detect_frameworks(std::string_view path, std::optional<std::string_view> text) {
    std::vector<std::string_view> found;
    if (!text) return found;
    const std::string_view name = file_name_of(path);
    if (name == "package.json") {
        for (const auto& [package, framework] : kNpmFrameworks) {
            // Quoting the package name makes the match end at a quote, so "vite" does not match
            // inside "vitepress" and "react" does not match "reactive". The quoted name still
            // matches wherever it appears, as a key or as a value.
            std::string quoted;
            quoted.reserve(package.size() + 2);
            quoted += '"';
            quoted += package;
            quoted += '"';
            if (contains(*text, quoted)) found.push_back(framework);
        }
    } else if (name == "Cargo.toml") {
        // A plain case-sensitive substring search, so "wasm-bindgen" reports wasm while "TOKIO"
        // reports nothing.
        for (const auto& [keyword, framework] : kCargoFrameworks) {
            if (contains(*text, keyword)) found.push_back(framework);
        }
    } else if (name == "pyproject.toml" || name == "requirements.txt") {
        // The text is lowered with the full Unicode mapping before the search, so "Django==5.0"
        // matches "django".
        const std::string lowered = unicode_lower(*text);
        for (const auto& [keyword, framework] : kPythonFrameworks) {
            if (contains(lowered, keyword)) found.push_back(framework);
        }
    }
    return found;
}

// A name counts if it equals one of the listed names exactly (case-sensitive) or begins with
// "main." whatever its extension. "main.h" and "app/main.kt" qualify; "MAIN.rs", "Main.kt" and a
// bare "main" do not.
bool is_entry_point(std::string_view path) {
    const std::string_view name = file_name_of(path);
    for (auto entry : kEntryPointNames) {
        if (name == entry) return true;
    }
    return name.starts_with("main.");
}

bool is_test_file(std::string_view path) {
    // The leading '/' lets a top-level folder match the slash-wrapped folder names: "tests/a.c"
    // becomes "/tests/a.c". A bare "tests" becomes "/tests", which has no trailing slash and does
    // not match.
    std::string s = "/";
    s += unicode_lower(path);
    if (any_of_substring(s, kTestFolders)) return true;
    // name views into s, which stays alive until the function returns.
    const std::string_view name = file_name_of(s);
    return name.starts_with("test_") || any_of_suffix(name, kTestSuffixes);
}

// No '/' is prepended here, and the checks run in a fixed order where the first match wins. So
// "__tests__/a_test.go" gives go test rather than jest/vitest, and "__tests__/test_x.py" gives
// jest/vitest rather than pytest.
std::optional<std::string_view> test_framework_for(std::string_view path) {
    const std::string p = unicode_lower(path);
    const std::string_view name = file_name_of(p);
    if (p.ends_with("_test.go")) return "go test";
    if (any_of_suffix(p, kJestSuffixes) || contains(p, "__tests__")) return "jest/vitest";
    // A .py file counts if it sits under a top-level tests/ folder or if its name begins "test_"
    // at any depth, so "tests/conftest.py" and "src/test_x.py" both give pytest.
    if (p.ends_with(".py") && (p.starts_with("tests/") || contains(p, "/test_") || name.starts_with("test_"))) {
        return "pytest";
    }
    // Without a leading slash, a top-level "tests/a.rs" contains no "/tests/" and gives nullopt.
    if (p.ends_with("_test.rs") || (contains(p, "/tests/") && p.ends_with(".rs"))) {
        return "cargo test";
    }
    if (p.ends_with("test.java") || p.ends_with("tests.java")) return "junit";
    if (p.ends_with(".feature")) return "gherkin";
    return std::nullopt;
}

bool is_ci_file(std::string_view path) {
    const std::string p = unicode_lower(path);
    // The prefixes are anchored at the root, "jenkinsfile" may appear anywhere in the lowered
    // path, and ".travis.yml" must be the whole path.
    return any_of_prefix(p, kCiPrefixes) || contains(p, "jenkinsfile") || p == ".travis.yml";
}

bool is_doc_file(std::string_view path) {
    // The marker the site writes into the folders it generates is the program's, not the project's.
    const std::string_view name = file_name_of(path);
    // This is compared before lowering, so only the markers' exact names are excluded. A file
    // whose name merely extends a marker name still counts through the docs/ prefix.
    if (name == project::kGeneratedFolderMarker || name == project::kLegacyGeneratedFolderMarker) return false;
    const std::string p = unicode_lower(path);
    // The name test looks at the lowered file name and the folder test at the whole lowered path,
    // so "a/docs/b.md" is not documentation while "x/agents.md" is.
    return any_of_prefix(file_name_of(p), kDocNamePrefixes) || any_of_prefix(p, kDocFolderPrefixes);
}

bool has_disabled_tests(std::string_view text) { return any_of_substring(text, kDisabledTestMarkers); }

// An unreadable path gives 0, which no readable file can give because counting starts at 1. Only
// IoError is caught; any other exception passes through to the caller.
std::uint64_t count_lines(const std::filesystem::path& file) {
    std::string bytes;
    try {
        bytes = platform::read_file(file);
    } catch (const platform::IoError&) {
        return 0;
    }
    // Counting starts at one, so an empty file counts as 1 line and "one\n" as 2. Only '\n' is
    // counted, so "a\r\nb\r\n" gives 3 and "\r\r\r" gives 1.
    std::uint64_t lines = 1;
    for (char c : bytes) {
        if (c == '\n') ++lines;
    }
    return lines;
}

}  // namespace zorv::scan
