/*
 * Exercises the whole repository scan on small trees written into a temporary folder. ScanTree
 * sets up a project named "demo" under "repo" with its own working area and config file, then
 * `scan` runs `scan_repository` with git history off. When asked, `scan` also records the per-file
 * progress events and the phase texts. Each test builds one tree, scans it and checks the
 * resulting inventory: markers, progress order, size limits, manifests, exclusions, OpenSpec
 * folders, modules and UTF-8 handling.
 */
#include "scan/scanner.hpp"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/special_files.hpp"
#include "platform/path_text.hpp"

namespace zorv::scan {
namespace {

namespace fs = std::filesystem;
using zorv::testing::TempDir;
using zorv::testing::write_text;

// ---------------------------------------------------------------------------
// Scans of small trees

struct ScanTree {
    TempDir tmp;
    fs::path root = tmp.path() / "repo";
    project::Project project;
    // Home and XDG paths inside the temporary folder, so the scan looks for user-wide git settings
    // only there.
    GitUserEnv env{tmp.path() / "home", tmp.path() / "xdg"};

    ScanTree() {
        fs::create_directories(root);
        fs::create_directories(tmp.path() / "home");
        project.root = root;
        project.config = project::new_project_config();
        project.config.project.name = "demo";
        project.workspace = tmp.path() / "work";
        fs::create_directories(project.workspace);
        // The project's own config file; the empty-repository test expects it to count as no file
        // at all.
        write_text(root / "velmora-doc.toml", "# config\n");
    }

    void file(const std::string& rel, const std::string& content) { write_text(root / rel, content); }

    // Either pointer may be null. The callback copies both pointers, sends Files events to
    // `events` as (path, files seen so far) and any other event to `phases` as its text.
    scan::Inventory scan(std::vector<std::pair<std::string, std::uint64_t>>* events = nullptr,
                         std::vector<std::string>* phases = nullptr) const {
        ScanOptions options;
        // With git history off, an empty tree reports no git data.
        options.git_history = false;
        if (events || phases) {
            options.progress = [=](const ScanProgress& p) {
                if (const auto* f = std::get_if<ScanProgress::Files>(&p.event)) {
                    if (events) events->emplace_back(std::string(f->path), f->seen);
                } else if (phases) {
                    phases->emplace_back(std::get<ScanProgress::Phase>(p.event).text);
                }
            };
        }
        return scan_repository(project, options, env);
    }
};

// Linear search; the lists checked are short.
bool has(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// ---------------------------------------------------------------------------
// Code markers

// The code markers a scan finds in each of `texts`, the whole content of one
// C file each, in line order: for each line, the first of TODO, FIXME, HACK,
// XXX, DEPRECATED (any letter case for the last) that stands between
// non-alphanumeric ASCII boundaries.
std::vector<std::vector<scan::Marker>> markers_of(const std::vector<std::string>& texts) {
    ScanTree t;
    for (std::size_t i = 0; i < texts.size(); ++i) t.file(fmt::format("m{:03}.c", i), texts[i]);
    const auto inv = t.scan();
    std::vector<std::vector<scan::Marker>> out(texts.size());
    for (const auto& marker : inv.markers) {
        // Names are "m" plus three digits, so "m007.c" gives substr "007" and index 7; the check
        // below guards that mapping.
        const std::size_t i = std::stoul(marker.path.substr(1, 3));
        EXPECT_EQ(marker.path, fmt::format("m{:03}.c", i));
        if (i < out.size()) out[i].push_back(marker);
    }
    return out;
}

struct MarkerCase {
    const char* line;
    const char* kind;  // nullptr: no marker
};

TEST(ScanMarkers, KeywordsAndBoundaries) {
    // Each row is one whole file; `kind` is the one marker expected, or none.
    const MarkerCase cases[] = {
        {"TODO: remove after FIXME", "TODO"},
        {"FIXME and then TODO", "TODO"},  // priority, not position
        {"TODOS", nullptr},
        {"XTODO", nullptr},
        {"todo: lower case", nullptr},
        {"TODO1", nullptr},
        {"_TODO", "TODO"},
        {"(TODO)", "TODO"},
        {"FIXME_later", "FIXME"},
        {"HACK", "HACK"},
        {"a XXX b", "XXX"},
        {"XXXX", nullptr},
        {"(deprecated)", "DEPRECATED"},
        {"Deprecated: use y", "DEPRECATED"},
        {"undeprecated", nullptr},
        {"é TODO é", "TODO"},    // non-ASCII bytes are boundaries
        {"TODOX TODO", "TODO"},  // the search goes on after a miss
        {"#define x dep", nullptr},
    };
    std::vector<std::string> texts;
    for (const auto& c : cases) texts.emplace_back(c.line);
    const auto found = markers_of(texts);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const auto& out = found[i];
        if (!c.kind) {
            EXPECT_TRUE(out.empty()) << c.line;
            continue;
        }
        ASSERT_EQ(out.size(), 1u) << c.line;
        EXPECT_EQ(out[0].kind, c.kind) << c.line;
        EXPECT_EQ(out[0].line, 1u);
    }
}

TEST(ScanMarkers, LinesNumbersTrimmingAndCut) {
    const std::string long_line = "  // TODO " + std::string(200, 'x') + "  ";
    std::string accented = "XXX ";
    for (int i = 0; i < 170; ++i) accented += "é";
    const std::string text = "int a;\r\n\t// HACK here \r\nplain\n" + long_line + "\n\n" + accented + "\nTODO last";
    // Long texts take the vectorised path; positions near the block edges too.
    std::vector<std::string> texts = {text};
    for (std::size_t pad = 0; pad < 40; ++pad) texts.push_back(std::string(pad, ' ') + "FIXME" + std::string(pad, ' '));
    const auto found = markers_of(texts);
    const auto& out = found[0];
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].kind, "HACK");
    EXPECT_EQ(out[0].line, 2u);
    EXPECT_EQ(out[0].text, "// HACK here");
    EXPECT_EQ(out[1].line, 4u);
    EXPECT_EQ(out[1].text, "// TODO " + std::string(152, 'x'));
    EXPECT_EQ(out[2].kind, "XXX");
    EXPECT_EQ(out[2].line, 6u);
    std::string expected = "XXX ";
    // The cut counts characters: "XXX " is 4, plus 156 two-byte "é" makes 160 characters, which is
    // 316 bytes.
    for (int i = 0; i < 156; ++i) expected += "é";  // 160 characters, not bytes
    EXPECT_EQ(out[2].text, expected);
    EXPECT_EQ(out[3].line, 7u);
    EXPECT_EQ(out[3].text, "TODO last");

    for (std::size_t pad = 0; pad < 40; ++pad) {
        ASSERT_EQ(found[pad + 1].size(), 1u) << pad;
        EXPECT_EQ(found[pad + 1][0].kind, "FIXME");
    }
}

TEST(ScanRepository, EmptyRepositoryHoldsNothing) {
    ScanTree t;
    std::vector<std::pair<std::string, std::uint64_t>> events;
    std::vector<std::string> phases;
    const auto inv = t.scan(&events, &phases);
    EXPECT_EQ(inv.version, 1u);
    EXPECT_EQ(inv.project_root, platform::utf8_of(t.root));
    EXPECT_EQ(inv.total_files, 0u);
    EXPECT_TRUE(inv.languages.empty());
    EXPECT_TRUE(inv.modules.empty());
    EXPECT_FALSE(inv.openspec);
    EXPECT_FALSE(inv.git);
    EXPECT_TRUE(events.empty());
    // The phase texts are compared exactly as the scan emits them; an empty tree still runs these
    // two phases.
    EXPECT_EQ(phases, (std::vector<std::string>{"detectando OpenSpec", "agrupando módulos"}));
}

TEST(ScanRepository, ProgressEveryFiftyFilesAndWalkOrderAcrossBatches) {
    // Enough files for more batches of per-file work than may wait to be
    // folded in at once: the results must still come in walk order (byte-wise,
    // depth first).
    constexpr std::size_t kFolders = 40;
    // 40 folders of 240 files make 9600 files. Zero-padded names make byte-wise order match the
    // numeric order the expectations are built in.
    constexpr std::size_t kFiles = 240;
    ScanTree t;
    std::vector<std::string> expected_tests;
    for (std::size_t d = 0; d < kFolders; ++d) {
        for (std::size_t i = 0; i < kFiles; ++i) {
            const std::string rel = fmt::format("d{:02}/f{:03}_test.go", d, i);
            t.file(rel, i % 7 == 0 ? "// TODO x\n" : "package d\n");
            expected_tests.push_back(rel);
        }
    }
    std::vector<std::pair<std::string, std::uint64_t>> events;
    const auto inv = t.scan(&events);
    EXPECT_EQ(inv.total_files, expected_tests.size());
    EXPECT_EQ(inv.test_files, expected_tests);
    // One event per 50 files, the first before any are seen: (9600 + 49) / 50 = 192 events, event
    // k naming file k*50 with k*50 seen.
    ASSERT_EQ(events.size(), (expected_tests.size() + 49) / 50);
    for (std::size_t k = 0; k < events.size(); ++k) {
        EXPECT_EQ(events[k].second, k * 50);
        EXPECT_EQ(events[k].first, expected_tests[k * 50]);
    }
    ASSERT_FALSE(inv.markers.empty());
    EXPECT_TRUE(std::is_sorted(inv.markers.begin(), inv.markers.end(),
                               [](const auto& a, const auto& b) { return a.path < b.path; }));
    EXPECT_EQ(inv.markers.size(), kFolders * ((kFiles + 6) / 7));
    // Lines are counted as newlines plus one, so each one-line file with a final "\n" counts 2.
    EXPECT_EQ(inv.languages.at("Go").lines, expected_tests.size() * 2u);
}

TEST(ScanRepository, SizeLimits) {
    ScanTree t;
    // A 1 KiB limit, which here bounds line counting only; the marker search reads the 262144-byte
    // file but not the one a byte longer.
    t.project.config.scan.max_file_size_kb = 1;
    const std::string todo = "// TODO\n";
    t.file("src/at_limit.c", todo + std::string(262144 - todo.size(), ' '));
    t.file("src/over_limit.c", todo + std::string(262145 - todo.size(), ' '));
    t.file("lines/a.py", std::string(1023, 'a') + "\n");  // exactly 1 KiB: counted
    t.file("lines/b.py", std::string(1024, 'a') + "\n");  // one byte more: not counted
    const auto inv = t.scan();
    ASSERT_EQ(inv.markers.size(), 1u);
    EXPECT_EQ(inv.markers[0].path, "src/at_limit.c");
    const auto& py = inv.languages.at("Python");
    EXPECT_EQ(py.files, 2u);
    // Both Python files count in files and bytes, but only a.py's 2 lines are counted.
    EXPECT_EQ(py.bytes, 1024u + 1025u);
    EXPECT_EQ(py.lines, 2u);
}

TEST(ScanRepository, ManifestTextIsItsFirst64KiB) {
    ScanTree t;
    // The prefix makes both files valid manifests that name react as a dependency.
    const std::string head = R"({"dependencies": {"react": "18"}, "pad": ")";
    // 70,000 bytes; valid UTF-8 up to the cut.
    t.file("ok/package.json", head + std::string(70000 - head.size() - 2, 'a') + "\"}");
    // The 64 KiB cut falls inside a two-byte character.
    std::string cut = head + std::string(65535 - head.size(), 'a') + "é";
    cut += std::string(70000 - cut.size(), 'a');
    t.file("cut/package.json", cut);
    const auto inv = t.scan();
    // Both files are listed as manifests, sorted by path, but React comes only from the file whose
    // cut is clean.
    EXPECT_EQ(inv.manifests, (std::vector<std::string>{"cut/package.json (npm)", "ok/package.json (npm)"}));
    EXPECT_EQ(inv.frameworks, (std::vector<std::string>{"React"}));

    ScanTree only_cut;
    only_cut.file("package.json", cut);
    EXPECT_TRUE(only_cut.scan().frameworks.empty());
}

TEST(ScanRepository, SecretsLinksFifosAndOddFiles) {
    ScanTree t;
    t.file(".env", "KEY=1\n");        // excluded by the walk
    // A name that differs from ".env" only in case passes the walk and adds to the totals, yet
    // appears in no list and not in the serialized inventory.
    t.file(".ENV", "KEY=2\n");        // counted, listed nowhere
    t.file("conf/ID_RSA.py", "x\n");  // name looks like a secret in another case
    t.file("src/main.py", "print(1)\n");
    t.file("sub/.git", "gitdir: ../.git/modules/sub\n");  // a submodule's .git file
    t.file(".github/workflows/ci.yml", "on: push\n");
    // Without symlink support the test ends here; the FIFO may fail quietly and is reported only
    // after the checks.
    if (!testing::make_symlink(t.root / "src/main.py", t.root / "link.py")) GTEST_SKIP() << testing::kNoSymlinks;
    const bool fifo = testing::make_fifo(t.root / "pipe.py");

    const auto inv = t.scan();       // must not block on the FIFO
    EXPECT_EQ(inv.total_files, 5u);  // .ENV, ID_RSA.py, main.py, sub/.git, ci.yml
    // Bytes of .ENV 6, ID_RSA.py 2, main.py 9, the 28-byte sub/.git file and ci.yml 9; the link
    // and the FIFO add nothing.
    EXPECT_EQ(inv.total_bytes, 6u + 2u + 9u + 28u + 9u);
    EXPECT_EQ(inv.languages.at("Python").files, 1u);
    EXPECT_EQ(inv.entrypoints, (std::vector<std::string>{"src/main.py"}));
    EXPECT_EQ(inv.ci_files, (std::vector<std::string>{".github/workflows/ci.yml"}));
    ASSERT_EQ(inv.modules.size(), 1u);
    EXPECT_EQ(inv.modules[0].path, "src");
    const std::string json = scan::serialize_inventory(inv);
    EXPECT_EQ(json.find(".ENV"), std::string::npos);
    EXPECT_EQ(json.find("ID_RSA"), std::string::npos);
    EXPECT_EQ(json.find("link.py"), std::string::npos);
    EXPECT_EQ(json.find("pipe.py"), std::string::npos);
    // Placed last so the rest of the checks still run when FIFOs cannot be made.
    if (!fifo) GTEST_SKIP() << testing::kNoFifos;
}

TEST(ScanRepository, ExclusionsAndGeneratedDocs) {
    ScanTree t;
    // Excluded from the walk: "build/", the secret name at any depth, and the tool's own folders
    // (knowledge, docs/.vitepress, docs/wiki, openspec, AGENTS.md).
    t.project.config.paths.exclude = {"build/"};
    t.project.config.scan.secrets_patterns = {"conf/secret.txt"};
    t.file("build/out.c", "x");
    t.file("a/conf/secret.txt", "x");  // the "**/" form reaches below the root
    t.file("docs/guide.md", "# g\n");
    t.file("docs/.vitepress/config.ts", "x");
    t.file("docs/wiki/page.md", "x");
    t.file("knowledge/n.md", "x");
    t.file("openspec/specs/auth/spec.md", "x");
    t.file("AGENTS.md", "x");
    t.file("keep.c", "x");
    auto inv = t.scan();
    EXPECT_EQ(inv.total_files, 2u);
    EXPECT_EQ(inv.doc_files, (std::vector<std::string>{"docs/guide.md"}));
    ASSERT_TRUE(inv.openspec);
    // OpenSpec is still detected, though its folder is left out of the file walk.
    EXPECT_EQ(inv.openspec->capabilities, (std::vector<std::string>{"auth"}));

    // A regular file named generated-docs in the working area also drops the docs folder from the
    // walk, leaving only keep.c.
    write_text(t.project.workspace / "generated-docs", "");
    inv = t.scan();
    EXPECT_EQ(inv.total_files, 1u);
    EXPECT_TRUE(inv.doc_files.empty());
}

TEST(ScanRepository, InvalidExclusionFailsBeforeTheWalk) {
    ScanTree t;
    // An unclosed "[" is rejected while the exclusions are built, before any phase or progress
    // event.
    t.project.config.paths.exclude = {"src/[ab"};
    t.file("a.c", "x");
    std::vector<std::pair<std::string, std::uint64_t>> events;
    std::vector<std::string> phases;
    EXPECT_THROW(t.scan(&events, &phases), platform::Error);
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(phases.empty());
}

TEST(ScanRepository, OpenSpecChanges) {
    ScanTree t;
    fs::create_directories(t.root / "openspec/changes/archive/x");
    fs::create_directories(t.root / "openspec/changes/.wip");
    fs::create_directories(t.root / "openspec/changes/add-login");
    t.file("openspec/changes/notes.md", "not a folder");
    auto inv = t.scan();
    ASSERT_TRUE(inv.openspec);
    EXPECT_EQ(inv.openspec->path, "openspec");
    EXPECT_TRUE(inv.openspec->capabilities.empty());
    // Every folder under changes except archive is active, hidden names included; plain files
    // there are skipped.
    EXPECT_EQ(inv.openspec->changes_active, (std::vector<std::string>{".wip", "add-login"}));
    EXPECT_EQ(inv.openspec->changes_archived, (std::vector<std::string>{"x"}));

    ScanTree empty;
    // Empty specs and changes folders are not enough for OpenSpec to be reported.
    fs::create_directories(empty.root / "openspec/specs");
    fs::create_directories(empty.root / "openspec/changes");
    EXPECT_FALSE(empty.scan().openspec);
}

TEST(ScanRepository, ModuleLimitsAndOrder) {
    ScanTree t;
    // Zero is taken as one file per task.
    t.project.config.plan.max_files_per_task = 0;  // taken as 1
    t.file("small/a.c", "x");
    t.file("big/a.c", std::string(100, 'x'));
    t.file("big/b.c", std::string(100, 'x'));
    t.file(".hidden/c.c", "x");
    const auto inv = t.scan();
    ASSERT_FALSE(inv.modules.empty());
    // Modules come in falling byte order, skip hidden folders and still include the one-file
    // folder.
    for (std::size_t i = 1; i < inv.modules.size(); ++i) EXPECT_GE(inv.modules[i - 1].bytes, inv.modules[i].bytes);
    for (const auto& m : inv.modules) EXPECT_EQ(m.path.find(".hidden"), std::string::npos) << m.path;
    EXPECT_TRUE(std::any_of(inv.modules.begin(), inv.modules.end(), [](const auto& m) { return m.path == "small"; }));
}

TEST(ScanRepository, TextScansNeedValidUtf8) {
    ScanTree t;
    t.file("tests/test_a.py", "import pytest\n@pytest.mark.skip\ndef test_a(): pass  # TODO\n");
    // The 0xFF byte makes this file invalid UTF-8, so it is not searched for markers or skipped
    // tests, though its lines are still counted.
    t.file("tests/test_b.py", "@pytest.mark.skip\n# TODO \xff\n");
    const auto inv = t.scan();
    EXPECT_EQ(inv.disabled_tests, (std::vector<std::string>{"tests/test_a.py"}));
    ASSERT_EQ(inv.markers.size(), 1u);
    EXPECT_EQ(inv.markers[0].path, "tests/test_a.py");
    // test_a.py has 3 newlines and test_b.py has 2, giving 4 + 3 lines.
    EXPECT_EQ(inv.languages.at("Python").lines, 4u + 3u);  // lines are counted either way
    EXPECT_TRUE(has(inv.test_frameworks, "pytest"));
}

}  // namespace
}  // namespace zorv::scan
