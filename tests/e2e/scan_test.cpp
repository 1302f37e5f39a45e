/*
 * End-to-end tests of the scan command, each in a throwaway sandbox repository. They run the built
 * binary and check the stdout summary or --json document, the notices on stderr, and which files
 * in the repository and the per-user folder get written or left alone. Helpers write the config,
 * find the inventory.json that the scan stores in the per-user folder, and snapshot modification
 * times so a test can prove a run touched nothing. Tests that need POSIX tools such as prlimit or
 * script skip elsewhere.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/path_text.hpp"
#include "project/config.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/golden.hpp"
#include "tests/support/special_files.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Saves a fresh default config named demo at the repository root. An empty exclude list keeps
// whatever exclusions the default config has.
void write_config(const Sandbox& sb, const std::vector<std::string>& exclude = {}) {
    project::VelmoraConfig config = project::new_project_config();
    config.project.name = "demo";
    if (!exclude.empty()) config.paths.exclude = exclude;
    project::save_config(config, sb.repo / "velmora-doc.toml");
}

// inventory.json somewhere in the per-user directory, if written.
std::optional<fs::path> find_inventory(const Sandbox& sb) {
    // The error_code overload makes a missing config folder return nullopt instead of throwing.
    // Otherwise the result is the first inventory.json that the walk meets.
    std::error_code ec;
    if (!fs::exists(sb.config, ec)) return std::nullopt;
    for (const auto& e : fs::recursive_directory_iterator(sb.config)) {
        if (e.path().filename() == "inventory.json") return e.path();
    }
    return std::nullopt;
}

// Modification times of every file under the repository, outside .git.
std::map<std::string, std::int64_t> file_times(const fs::path& repo) {
    std::map<std::string, std::int64_t> out;
    // An explicit iterator is needed because disable_recursion_pending must be called on it to
    // skip the .git folder's contents.
    for (auto it = fs::recursive_directory_iterator(repo); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path().filename() == ".git") {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file()) continue;
        // Keys are paths relative to the repository and values are raw clock ticks. Two equal maps
        // mean no file outside .git was added, removed or given a new time.
        out[fs::relative(it->path(), repo).string()] = fs::last_write_time(it->path()).time_since_epoch().count();
    }
    return out;
}

// The first commit has app.py and package.json and the second adds a test file: 3 files, two of
// them Python, in 2 commits by one author.
TEST(ScanCommand, SummaryJsonAndWhatItWrites) {
    Sandbox sb;
    write_config(sb);
    write_text(sb.repo / "src/app.py", "def main():\n    pass  # TODO: split\n");
    write_text(sb.repo / "package.json", R"({"dependencies": {"react": "18"}})");
    sb.git_init_and_commit("uno");
    write_text(sb.repo / "tests/test_app.py", "def test_main():\n    pass\n");
    sb.git_commit_all("dos");

    // Text summary on stdout, notices on stderr.
    auto r = sb.zorv({"scan"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("Inventario (")) << r.out;
    EXPECT_TRUE(contains(r.out, "\n  archivos:     3\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "\n  lenguajes:    Python(2) JSON(1)\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "\n  git:          2 commits analizados, 1 autores\n")) << r.out;
    EXPECT_TRUE(r.out.ends_with("\nSiguiente paso: `zorv plan` para generar las tareas.\n")) << r.out;
    const fs::path note = sb.repo / "knowledge" / "00-overview.md";
    EXPECT_TRUE(contains(r.err, "escrito " + note.string() + "\n")) << r.err;
    EXPECT_TRUE(contains(r.err, "actualizado AGENTS.md\n")) << r.err;
    const std::string note_text = read_text(note);
    EXPECT_TRUE(contains(note_text, "<!-- velmora-doc:begin inventory -->\n## Resumen\n\n- Archivos: 3 (0.0 MB)\n"))
        << note_text;
    EXPECT_TRUE(contains(note_text, "- `src` — 1 archivos")) << note_text;
    // No module notes exist yet, so the scan writes no index page for them.
    EXPECT_FALSE(fs::exists(sb.repo / "knowledge" / "modules" / "index.md"));  // no notes, no index pages

    // A second scan, as JSON: stdout holds only the document, which is
    // exactly inventory.json; nothing generated in the repository changes.
    const auto times = file_times(sb.repo);
    r = sb.zorv({"scan", "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(contains(r.err, "escrito")) << r.err;
    EXPECT_FALSE(contains(r.err, "actualizado")) << r.err;
    const json doc = json::parse(r.out);  // throws on anything but the document
    EXPECT_TRUE(r.out.ends_with("}\n"));
    EXPECT_EQ(doc["total_files"], 3);
    EXPECT_EQ(doc["git"]["commits_analyzed"], 2);
    EXPECT_EQ(doc["frameworks"], json::array({"React"}));
    EXPECT_EQ(doc["markers"][0]["text"], "pass  # TODO: split");
    const auto inventory = find_inventory(sb);
    ASSERT_TRUE(inventory);
    // stdout is inventory.json plus exactly one trailing newline.
    EXPECT_EQ(read_text(*inventory) + "\n", r.out);
    EXPECT_EQ(file_times(sb.repo), times);

    // --no-git leaves the history out.
    r = sb.zorv({"scan", "--no-git", "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(json::parse(r.out)["git"].is_null());
    // Pins the printed form: keys indented by two spaces and git written as null rather than left
    // out.
    EXPECT_TRUE(contains(r.out, "\n  \"git\": null,\n"));
}

// A scan killed while it replaced the context files leaves their temporaries
// at the root; the next scan neither counts them nor leaves them. Other files
// named like a temporary are the user's and stay counted.
TEST(ScanCommand, LeftoversOfAKilledScanAreNotCounted) {
    // The pid of a process that has ended, so the leftovers look like temporaries of a scan that
    // died.
    const std::string dead = std::to_string(finished_process_id());
    Sandbox sb;
    write_config(sb);
    write_text(sb.repo / "src/app.py", "x = 1\n");
    // A first scan writes the real context files, so the leftovers sit beside them as after a
    // killed replace.
    ASSERT_EQ(sb.zorv({"scan"}).exit_code, 0);
    const std::vector<std::string> leftovers{"AGENTS.md.tmp." + dead, "CLAUDE.md.tmp." + dead, "llms.txt.tmp." + dead,
                                             ".github/copilot-instructions.md.tmp." + dead,
                                             ".cursor/rules/velmora-doc.mdc.tmp." + dead};
    for (const auto& rel : leftovers) write_text(sb.repo / rel, "a medias");
    // Same kind of suffix, but not a context file's name, so it is the user's file and must
    // survive.
    write_text(sb.repo / ("notas.txt.tmp." + dead), "mío\n");

    const auto r = sb.zorv({"scan", "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Only src/app.py and the notas file are counted. The leftovers are not, and neither are the
    // files the first scan wrote.
    EXPECT_EQ(json::parse(r.out)["total_files"], 2) << r.out;
    for (const auto& rel : leftovers) EXPECT_FALSE(fs::exists(sb.repo / rel)) << rel;
    EXPECT_TRUE(fs::exists(sb.repo / ("notas.txt.tmp." + dead)));
}

// The marker files the site writes into its generated folders are the
// program's own: never among the documentation files that the plan hands to
// the overview and contradictions tasks.
TEST(ScanCommand, TheSiteMarkersAreNotDocumentation) {
    // Two marker files with different suffixes sit in generated folders under docs. Only guia.md
    // is reported as documentation, and the plan's T-001 task mentions it but neither marker.
    Sandbox sb;
    write_config(sb);
    write_text(sb.repo / "src/app.py", "x = 1\n");
    write_text(sb.repo / "docs/guia.md", "# Guía\n");
    write_text(sb.repo / "docs/specs/.generated-by-velmora-doc", "Carpeta generada por velmora-doc\n");
    write_text(sb.repo / "docs/wiki/.generated-by-tarnel-doc", "Carpeta generada por tarnel-doc\n");

    const auto r = sb.zorv({"scan", "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(json::parse(r.out)["doc_files"], json::array({"docs/guia.md"})) << r.out;
    ASSERT_EQ(sb.zorv({"plan"}).exit_code, 0);
    const auto inventory = find_inventory(sb);
    ASSERT_TRUE(inventory);
    // The task folder is found beside inventory.json in the workspace. T-001 is the task this test
    // reads as the overview.
    const std::string overview = read_text(inventory->parent_path() / "tasks" / "T-001.md");
    EXPECT_TRUE(contains(overview, "docs/guia.md")) << overview;
    EXPECT_FALSE(contains(overview, ".generated-by-")) << overview;
}

// The .gitignore sits one level above the repository root and no git repository exists, yet it
// still applies. "*.log" drops both run.log and sub/other.log, so only main.go is counted.
TEST(ScanCommand, IgnoreFileAboveTheRootWithoutRepository) {
    Sandbox sb;
    write_config(sb);
    write_text(sb.root() / ".gitignore", "*.log\n");
    write_text(sb.repo / "run.log", "x\n");
    write_text(sb.repo / "sub/other.log", "x\n");
    write_text(sb.repo / "main.go", "package main\n");
    auto r = sb.zorv({"scan", "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const json doc = json::parse(r.out);
    EXPECT_EQ(doc["total_files"], 1);
    EXPECT_TRUE(doc["git"].is_null());  // not a repository
    EXPECT_FALSE(contains(r.out, ".log"));
}

// require_case_sensitive_names is needed because .env and .ENV must exist as two files. The bytes
// add up as .ENV (5) + Server.PEM.c (2) + main.rs (13) = 20. So .env is left out entirely, while
// .ENV is counted but never named.
TEST(ScanCommand, SecretNamesAreCountedButNeverListed) {
    Sandbox sb;
    require_case_sensitive_names(sb.repo);
    write_config(sb);
    write_text(sb.repo / ".env", "A=1\n");            // excluded by the walk
    write_text(sb.repo / ".ENV", "B=22\n");           // other case: only in the totals
    write_text(sb.repo / "cfg/Server.PEM.c", "x\n");  // "*.pem" must match the whole name
    write_text(sb.repo / "main.rs", "fn main() {}\n");
    auto r = sb.zorv({"scan", "--no-git", "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const json doc = json::parse(r.out);
    EXPECT_EQ(doc["total_files"], 3);
    EXPECT_EQ(doc["total_bytes"], 5 + 2 + 13);
    EXPECT_FALSE(contains(r.out, ".ENV"));
    EXPECT_FALSE(contains(r.out, ".env"));
    EXPECT_EQ(doc["languages"]["C"]["files"], 1);
    EXPECT_EQ(doc["entrypoints"], json::array({"main.rs"}));
}

// "src/[ab" has an unclosed bracket. The scan fails with exit 1 and names the pattern before
// writing the note, the context files or inventory.json.
TEST(ScanCommand, InvalidExclusionFailsBeforeWritingAnything) {
    Sandbox sb;
    write_config(sb, {"src/[ab"});
    write_text(sb.repo / "src/a.c", "int x;\n");
    auto r = sb.zorv({"scan"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(contains(r.err, "Error: ")) << r.err;
    EXPECT_TRUE(contains(r.err, "src/[ab")) << r.err;
    EXPECT_FALSE(fs::exists(sb.repo / "knowledge"));
    EXPECT_FALSE(fs::exists(sb.repo / "AGENTS.md"));
    EXPECT_FALSE(find_inventory(sb));
}

// A note without the generated region keeps its own text and gets the region appended. A locked
// note is left untouched with a notice, while the rest of the output is still written.
TEST(ScanCommand, OverviewNoteKeepsEditsAndHonoursLock) {
    Sandbox sb;
    write_config(sb);
    write_text(sb.repo / "lib/a.py", "x = 1\n");
    const fs::path note = sb.repo / "knowledge" / "00-overview.md";

    // A note without the region gets it appended; the rest stays.
    write_text(note, "---\nid: overview\ntype: overview\n---\n\n# Mi resumen\n\nTexto propio.\n");
    auto r = sb.zorv({"scan", "--no-git"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string text = read_text(note);
    EXPECT_TRUE(text.starts_with("---\nid: overview\ntype: overview\n---\n\n# Mi resumen\n\nTexto propio.\n")) << text;
    EXPECT_TRUE(contains(text, "<!-- velmora-doc:begin inventory -->\n## Resumen\n")) << text;

    // A locked note is left byte for byte; the rest is still refreshed.
    const std::string locked = "---\nid: overview\nlocked: true\n---\n\nA mano.\n";
    write_text(note, locked);
    // Removing AGENTS.md makes its "actualizado" notice prove that the rest was refreshed while
    // the note was skipped.
    fs::remove(sb.repo / "AGENTS.md");
    r = sb.zorv({"scan", "--no-git"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.err, note.string() + " está bloqueada (locked); no se actualiza\n")) << r.err;
    EXPECT_FALSE(contains(r.err, "escrito")) << r.err;
    EXPECT_TRUE(contains(r.err, "actualizado AGENTS.md\n")) << r.err;
    EXPECT_EQ(read_text(note), locked);
}

TEST(ScanCommand, OverviewNoteBehindALinkIsSkippedUnread) {
    Sandbox sb;
    write_config(sb);
    write_text(sb.repo / "lib/a.py", "x = 1\n");
    const fs::path note = sb.repo / "knowledge" / "00-overview.md";
    const fs::path outside = sb.root() / "ajena.md";
    fs::create_directories(note.parent_path());
    // Platforms without symlink support skip the test instead of failing.
    if (!make_symlink(outside, note)) GTEST_SKIP() << kNoSymlinks;

    // Whatever the file behind the link holds, not UTF-8 or locked, it is
    // neither read nor written: the link is skipped with its notice.
    for (const std::string& text : {std::string("caf\xe9\n"), std::string("---\nlocked: true\n---\n")}) {
        write_text(outside, text);
        auto r = sb.zorv({"scan", "--no-git"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(contains(r.err, "aviso: se omite knowledge/00-overview.md: es un enlace simbólico\n")) << r.err;
        EXPECT_FALSE(contains(r.err, "bloqueada")) << r.err;
        EXPECT_FALSE(contains(r.err, "escrito")) << r.err;
        EXPECT_EQ(read_text(outside), text);
        EXPECT_TRUE(fs::is_symlink(note));
    }
}

// The whole inventory.json of a small repository that touches every field,
// compared byte for byte with tests/e2e/testdata/scan/inventory.json (the root
// folder and the time stamp are replaced by placeholders); with
// ZORV_UPDATE_GOLDEN set, the golden file is rewritten instead.
TEST(ScanCommand, InventoryMatchesGoldenFile) {
    // A fixed project id keeps the id field stable in the golden file. The fixed git dates keep
    // the commit hashes stable.
    Sandbox sb;
    project::VelmoraConfig config = project::new_project_config();
    config.project.id = "3f1c2a9e-0000-4000-8000-0000000000aa";
    config.project.name = "demo";
    project::save_config(config, sb.repo / "velmora-doc.toml");
    // A fixed id and fixed dates: the commit hashes, and so the last commit
    // line, never change.
    sb.env["GIT_AUTHOR_DATE"] = "2025-03-04T09:15:27+00:00";
    sb.env["GIT_COMMITTER_DATE"] = "2025-03-04T09:15:27+00:00";
    write_text(sb.repo / ".gitignore", "*.log\n");
    write_text(sb.repo / "build.log", "ignored\n");
    write_text(sb.repo / "README.md", "# Demo\n\nTODO: escribir la guía\n");
    write_text(sb.repo / "package.json", R"({"dependencies": {"react": "18", "express": "4"}})");
    write_text(sb.repo / "Cargo.toml", "[dependencies]\ntokio = \"1\"\nserde = \"1\"\n");
    write_text(sb.repo / "pyproject.toml", "[project]\ndependencies = [\"pytest\", \"django\"]\n");
    write_text(sb.repo / "src/main.rs", "fn main() {\n    // FIXME: handle errors\n}\n");
    write_text(sb.repo / "src/lib/ñandú.py", "x = \"a\\\\b\"\t# HACK: \"quoted\" \\ path\ny = 1  # todo is not one\n");
    write_text(sb.repo / "src/util/helpers.go",
               "package util\r\n\r\n// XXX: windows lines\r\n// Deprecated: use Other\r\nfunc F() {}\r\n");
    // The first line is over 180 characters, with multibyte UTF-8 near its end. The second line
    // holds a control byte.
    write_text(sb.repo / "src/long.c", "// TODO " + std::string(100, 'x') + std::string(80, 'y') +
                                           " \xc3\xa9\xc3\xa9 end\n/* XXX \x01 ctrl */\n");
    write_text(sb.repo / "web/app.js", "const a = 1; // DEPRECATED\n");
    write_text(sb.repo / "web/app.test.js", "test.skip('later', () => {});\n");
    write_text(sb.repo / "tests/test_app.py", "import pytest\n\n@pytest.mark.skip\ndef test_x():\n    pass\n");
    write_text(sb.repo / ".github/workflows/ci.yml", "on: push\n# TODO: cache\n");
    write_text(sb.repo / "docs/guide.md", "# Guía\n");
    // The explicit length of 7 keeps the bytes after the leading NUL; without it the string would
    // be cut at the first byte.
    write_text(sb.repo / "data/image.bin", std::string("\x00\x01\x02TODO", 7));
    write_text(sb.repo / ".ENV", "SECRET=1\n");
    write_text(sb.repo / "openspec/specs/auth/spec.md", "# Auth\n");
    write_text(sb.repo / "openspec/changes/add-login/proposal.md", "# Add\n");
    write_text(sb.repo / "openspec/changes/archive/old/proposal.md", "# Old\n");
    sb.git_init_and_commit("primero");
    // Two later commits change main.rs and README.md, so the history holds three commits.
    write_text(sb.repo / "src/main.rs", "fn main() {\n    // FIXME: handle errors\n    run();\n}\n");
    write_text(sb.repo / "README.md", "# Demo\n\nTODO: escribir la guía\nMás texto.\n");
    sb.git_commit_all("segundo");
    write_text(sb.repo / "src/main.rs", "fn main() {\n    // FIXME: handle errors\n    run(); // HACK\n}\n");
    sb.git_commit_all("tercero");
    // This file is never committed, and its name contains a tab character.
    write_text(sb.repo / "notes/a\tb.md", "XXX: tab in the name\n");  // never committed

    auto r = sb.zorv({"scan", "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto inventory = find_inventory(sb);
    ASSERT_TRUE(inventory);
    EXPECT_EQ(read_text(*inventory) + "\n", r.out);

    std::string got = r.out;
    // The root as the system writes it, escaped as JSON text.
    const std::string root = "\"project_root\": " + nlohmann::json(platform::utf8_of(sb.repo)).dump();
    const auto at_root = got.find(root);
    ASSERT_NE(at_root, std::string::npos) << got;
    got.replace(at_root, root.size(), "\"project_root\": \"@ROOT@\"");
    const std::string stamp = "\"generated_at\": \"";
    const auto at_stamp = got.find(stamp);
    ASSERT_NE(at_stamp, std::string::npos) << got;
    // Finds the closing quote of the time stamp. Only the text between the quotes is replaced,
    // keeping the surrounding JSON intact.
    const auto stamp_end = got.find('"', at_stamp + stamp.size());
    got.replace(at_stamp + stamp.size(), stamp_end - at_stamp - stamp.size(), "@GENERATED_AT@");

    EXPECT_TRUE(matches_golden(got, "tests/e2e/testdata/scan/inventory.json"));
}

// With few file descriptors to spare, folders past the number the scan keeps
// open are read by path: every file still counts, with its lines and markers.
TEST(ScanCommand, FewFileDescriptorsLoseNothing) {
#ifdef _WIN32
    GTEST_SKIP() << "about POSIX: file descriptor limits (prlimit)";
#else
    if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "prlimit(1) is needed";
    Sandbox sb;
    write_config(sb);
    // 300 folders with two files each give 600 files. Each file holds one marker, so the scan must
    // find 600 markers even under the limit.
    for (int i = 0; i < 300; ++i) {
        const fs::path folder = sb.repo / "src" / ("m" + std::to_string(i));
        write_text(folder / "a.c", "int a;\n// TODO: uno\n");
        write_text(folder / "b.py", "# FIXME dos\nx = 1\n");
    }
    // Erases from the "generated_at" key up to its line's newline, leaving the newline in place.
    // Text without the key comes back unchanged.
    auto without_stamp = [](std::string text) {
        const auto at = text.find("\"generated_at\"");
        return at == std::string::npos ? text : text.erase(at, text.find('\n', at) - at);
    };
    const auto plain = sb.zorv({"scan", "--no-git", "--json"});
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    // prlimit sets both the soft and the hard limit on open files to 40 for the child scan only.
    std::vector<std::string> argv{"/usr/bin/prlimit", "--nofile=40:40", zorv_binary().string(), "scan",
                                  "--no-git",         "--json"};
    const auto limited = sb.run(argv);
    ASSERT_EQ(limited.exit_code, 0) << limited.err;
    // Apart from the time stamp, the limited scan's document must equal the unlimited one byte for
    // byte.
    EXPECT_EQ(without_stamp(limited.out), without_stamp(plain.out));
    const json doc = json::parse(limited.out);
    EXPECT_EQ(doc["total_files"], 600);
    EXPECT_EQ(doc["markers"].size(), 600u);
    EXPECT_EQ(doc["languages"]["C"]["lines"], 300 * 3);
#endif
}

TEST(ScanCommand, NoSpinnerWhenProgressIsOff) {
#ifdef _WIN32
    GTEST_SKIP() << "no pseudo-terminal on Windows (script(1))";
#else
    // Without script(1) there is no terminal to test against.
    if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "script(1) is needed for a terminal";
    Sandbox sb;
    write_config(sb);
    write_text(sb.repo / "a.c", "int x;\n");
    // Run under a pseudo-terminal so that standard error is a terminal.
    const std::string command = "'" + zorv_binary().string() + "' scan --no-git >/dev/null";
    auto r = sb.run({"script", "-qec", command, "/dev/null"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(contains(r.out, "Escaneando")) << r.out;
    EXPECT_TRUE(contains(r.out, "actualizado AGENTS.md")) << r.out;  // the terminal output was captured

    Sandbox with_progress;
    // Erasing ZORV_NO_PROGRESS from this second sandbox's environment turns progress back on, so
    // the spinner text "Escaneando" now appears.
    with_progress.env.erase("ZORV_NO_PROGRESS");
    write_config(with_progress);
    r = with_progress.run({"script", "-qec", command, "/dev/null"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "Escaneando")) << r.out;
#endif
}

}  // namespace
}  // namespace zorv::testing
