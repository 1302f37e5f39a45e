/*
 * Tests the repository walk and the exclusion-set builder. The main test lays out each fixture in
 * a fresh temporary folder, walks it, and compares the sorted paths with what ripgrep lists for
 * the same folder, exclusions and user settings folders. The other tests check walk order and
 * sizes, the open folders shared with each file, that exclusions beat re-including ignore lines,
 * that malformed patterns throw before any walk, and how git folders named by gitdir files and
 * repository settings are found. Each test passes a GitUserEnv under the temporary folder, or one
 * naming absent folders, so the real user's git settings never change a result.
 */
#include "scan/walker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>

#include "platform/error.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/special_files.hpp"
#include "platform/path_text.hpp"

namespace zorv::scan {
namespace {

namespace fs = std::filesystem;
using zorv::testing::run_command;
using zorv::testing::TempDir;
using zorv::testing::write_text;

// A fixture: files under a temporary folder laid out as
//   home/ and xdg/      the user's HOME and XDG_CONFIG_HOME
//   outer/              a folder above the walk root
//   outer/proj/         the walk root
// Paths below are relative to the temporary folder.
struct Fixture {
    // Given to SCOPED_TRACE, so a failed comparison names the fixture it came from.
    const char* name;
    // Pairs of path, relative to the temporary folder, and the text written there before the walk.
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::pair<std::string, std::string>> symlinks = {};  // link -> target
    // Added to the ExclusionSet as written and handed to ripgrep as negated globs, so both sides
    // apply the same set.
    std::vector<std::string> excludes = {};                          // exclusion patterns
};

// Copies each root-relative path into a string because the views in WalkedFile are valid only
// during the callback; sizes are read, since read_sizes keeps its default.
std::vector<std::string> walk_paths(const fs::path& root, const ExclusionSet& set, const GitUserEnv& env) {
    std::vector<std::string> out;
    walk_files(
        root, set, [&](const WalkedFile& f) { out.emplace_back(f.path); }, env);
    return out;
}

// --hidden walks hidden entries as the walk does, --no-require-git honours ignore files outside a
// repository, and --no-config keeps a user's ripgrep settings out; the environment points HOME and
// XDG_CONFIG_HOME at the fixture's folders.
std::vector<std::string> rg_paths(const fs::path& root, const fs::path& home, const fs::path& xdg,
                                  const std::vector<std::string>& excludes) {
    std::vector<std::string> argv = {"rg", "--files", "--hidden", "--no-require-git", "--no-config"};
    for (const auto& e : excludes) {
        // Each exclusion becomes "-g !pattern", a glob that leaves matching paths out.
        argv.push_back("-g");
        argv.push_back("!" + e);
    }
    // PATH is kept so rg can find what it needs, with "/usr/bin:/bin" when it is unset.
    const char* path = std::getenv("PATH");
    std::map<std::string, std::string> env = {
        {"PATH", path ? path : "/usr/bin:/bin"}, {"HOME", home.string()}, {"XDG_CONFIG_HOME", xdg.string()}};
    const auto r = run_command(argv, root, env);
    // Exit code 1 is accepted too, as ripgrep uses it when it finds nothing; any other code fails
    // and shows ripgrep's error output.
    EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.err;
    std::vector<std::string> out;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        // Drops a leading "./", e.g. "./a.log" becomes "a.log", so the lines compare with the
        // walk's root-relative paths.
        if (line.rfind("./", 0) == 0) line.erase(0, 2);
        // ripgrep lists what is inside .git folders; the walk never enters them.
        if (line.rfind(".git/", 0) == 0 || line.find("/.git/") != std::string::npos) continue;
        out.push_back(line);
    }
    // Sorted because ripgrep's order differs from the walk's; the test sorts the walk's list as
    // well before comparing.
    std::sort(out.begin(), out.end());
    return out;
}

// No expected lists are written: ripgrep's listing is the reference. In "nested negation",
// sub/.gitignore's "!*.log" brings back sub/b.log and sub/deeper/c.log that proj's "*.log" hid,
// but build/ is an ignored folder and is not entered, so its "!*" cannot bring out.bin back.
const Fixture kFixtures[] = {
    {"nested negation",
     {{"outer/proj/.gitignore", "*.log\n!keep.log\nbuild/\n"},
      {"outer/proj/a.log", ""},
      {"outer/proj/keep.log", ""},
      {"outer/proj/sub/.gitignore", "!*.log\nkeep.log\n"},
      {"outer/proj/sub/b.log", ""},
      {"outer/proj/sub/keep.log", ""},
      {"outer/proj/sub/deeper/c.log", ""},
      {"outer/proj/build/.gitignore", "!*\n"},
      {"outer/proj/build/out.bin", ""},
      {"outer/proj/src/main.c", ""}}},
    {"anchored and folder-only",
     {{"outer/proj/.gitignore", "/top.txt\ndocs/*.md\nout/\n/only-root/\n"},
      {"outer/proj/top.txt", ""},
      {"outer/proj/x/top.txt", ""},
      {"outer/proj/docs/a.md", ""},
      {"outer/proj/docs/deep/b.md", ""},
      {"outer/proj/x/docs/c.md", ""},
      {"outer/proj/out/o.txt", ""},
      {"outer/proj/x/out/o.txt", ""},
      {"outer/proj/y/out", "a file named like the folder pattern"},
      {"outer/proj/only-root/r.txt", ""},
      {"outer/proj/x/only-root/r.txt", ""}}},
    {"double star",
     {{"outer/proj/.gitignore", "**/gen/**\na/**/z.txt\n**/cache\nlib/**\n!lib/keep.txt\n"},
      {"outer/proj/gen/g.txt", ""},
      {"outer/proj/x/gen/y/g.txt", ""},
      {"outer/proj/a/z.txt", ""},
      {"outer/proj/a/b/c/z.txt", ""},
      {"outer/proj/b/a/z.txt", ""},
      {"outer/proj/cache/c.txt", ""},
      {"outer/proj/p/q/cache", ""},
      {"outer/proj/lib/l.txt", ""},
      {"outer/proj/lib/keep.txt", ""},
      {"outer/proj/lib/sub/k.txt", ""},
      {"outer/proj/genx/g.txt", ""}}},
    {"ignore files above the root, no repository",
     {{"outer/.gitignore", "*.bak\n/proj/top-anchored.txt\n"},
      {"outer/.ignore", "*.tmp\n"},
      {"outer/proj/a.bak", ""},
      {"outer/proj/b.tmp", ""},
      {"outer/proj/top-anchored.txt", ""},
      {"outer/proj/sub/top-anchored.txt", ""},
      {"outer/proj/c.txt", ""}}},
    {"info/exclude through a .git folder",
     {{"outer/.gitignore", "*.bak\n"},  // above the repository: not read
      {"outer/.ignore", "*.tmp\n"},     // .ignore files still are
      {"outer/proj/.git/info/exclude", "secret.txt\n/rooted.txt\n"},
      {"outer/proj/.git/HEAD", "ref: refs/heads/main\n"},
      {"outer/proj/secret.txt", ""},
      {"outer/proj/sub/secret.txt", ""},
      {"outer/proj/rooted.txt", ""},
      {"outer/proj/sub/rooted.txt", ""},
      {"outer/proj/a.bak", ""},
      {"outer/proj/b.tmp", ""}}},
    {"info/exclude through a gitdir file (linked worktree)",
     {{"outer/proj/.git", "gitdir: ../main/.git/worktrees/proj\n"},
      {"outer/main/.git/worktrees/proj/commondir", "../..\n"},
      {"outer/main/.git/worktrees/proj/HEAD", "ref: refs/heads/wt\n"},
      {"outer/main/.git/info/exclude", "*.private\n"},
      {"outer/proj/a.private", ""},
      {"outer/proj/b.public", ""}}},
    {"root inside a repository",
     {{"outer/.git/info/exclude", "*.ex\n"},
      {"outer/.gitignore", "*.o\n"},
      {"outer/proj/a.o", ""},
      {"outer/proj/b.ex", ""},
      {"outer/proj/c.c", ""}}},
    {"nested repository stops outer .gitignore",
     {{"outer/proj/.gitignore", "*.o\n"},
      {"outer/proj/.ignore", "*.tmp\n"},
      {"outer/proj/a.o", ""},
      {"outer/proj/vendored/.git/HEAD", ""},
      {"outer/proj/vendored/b.o", ""},
      {"outer/proj/vendored/c.tmp", ""}}},
    {"global excludes from core.excludesFile",
     {{"home/.gitconfig", "[user]\n\tname = t\n[core]\n\texcludesFile = ~/global-ignore\n"},
      {"home/global-ignore", "*.swp\n"},
      {"outer/proj/.gitignore", "!keep.swp\n"},
      {"outer/proj/a.swp", ""},
      {"outer/proj/keep.swp", ""},
      {"outer/proj/b.txt", ""}}},
    {"global excludes from the XDG ignore file",
     {{"xdg/git/ignore", ".DS_Store\n*.orig\n"},
      {"outer/proj/.DS_Store", ""},
      {"outer/proj/x/y.orig", ""},
      {"outer/proj/z.txt", ""}}},
    {"CRLF ignore files",
     {{"outer/proj/.gitignore", "*.log\r\n!keep.log\r\nbuild/\r\n\r\n# comment\r\n"},
      {"outer/proj/a.log", ""},
      {"outer/proj/keep.log", ""},
      {"outer/proj/build/x", ""},
      {"outer/proj/ok.txt", ""}}},
    {"escapes and trailing spaces",
     {{"outer/proj/.gitignore", "\\#hash.txt\n#comment.txt\n\\!bang.txt\ntrail.txt   \nsp\\ \n"},
      {"outer/proj/#hash.txt", ""},
      {"outer/proj/#comment.txt", ""},
      {"outer/proj/!bang.txt", ""},
      {"outer/proj/trail.txt", ""},
      {"outer/proj/sp ", ""},
      {"outer/proj/sp", ""}}},
    {"character classes",
     {{"outer/proj/.gitignore", "[a-c]*.dat\n[!x]y.txt\nfile[0-9].txt\n"},
      {"outer/proj/apple.dat", ""},
      {"outer/proj/cherry.dat", ""},
      {"outer/proj/date.dat", ""},
      {"outer/proj/ay.txt", ""},
      {"outer/proj/xy.txt", ""},
      {"outer/proj/file7.txt", ""},
      {"outer/proj/fileA.txt", ""}}},
    {".ignore wins over .gitignore",
     {{"outer/proj/.ignore", "!important.log\n"},
      {"outer/proj/sub/.gitignore", "*.log\n"},
      {"outer/proj/sub/important.log", ""},
      {"outer/proj/sub/other.log", ""}}},
    {"hidden entries, links and a .git file",
     {{"outer/proj/.hidden/h.txt", ""},
      {"outer/proj/.env", ""},
      {"outer/proj/mod/.git", "gitdir: ../../nowhere\n"},
      {"outer/proj/mod/m.txt", ""},
      {"outer/proj/real/r.txt", ""}},
     {{"outer/proj/link-to-file", "real/r.txt"}, {"outer/proj/link-to-dir", "real"}}},
    {"exclusion patterns",
     {{"outer/proj/.gitignore", "!vendor/\n"},
      {"outer/proj/vendor/v.go", ""},
      {"outer/proj/a/node_modules/m.js", ""},
      {"outer/proj/app.min.js", ""},
      {"outer/proj/app.js", ""},
      {"outer/proj/knowledge/n.md", ""},
      {"outer/proj/x/knowledge/n.md", ""},
      {"outer/proj/config/.env.local", ""},
      {"outer/proj/.aws/credentials", ""}},
     {},
     {"**/vendor/**", "**/node_modules/**", "*.min.js", "/knowledge/", ".env*", "**/.env*", ".aws/**", "**/.aws/**"}},
};

// Skipped when rg cannot run; every fixture gets its own temporary folder.
TEST(WalkFiles, SameFilesAsRipgrep) {
    if (!testing::program_runs("rg")) GTEST_SKIP() << testing::cannot_run("rg");
    for (const auto& fx : kFixtures) {
        SCOPED_TRACE(fx.name);
        TempDir tmp;
        const fs::path t = tmp.path();
        // The user folders always exist, even when a fixture writes nothing into them.
        fs::create_directories(t / "home");
        fs::create_directories(t / "xdg");
        fs::create_directories(t / "outer/proj");
        for (const auto& [p, content] : fx.files) write_text(t / p, content);
        for (const auto& [link, target] : fx.symlinks) {
            // GTEST_SKIP leaves the whole test, so a system without symbolic links skips the
            // fixtures after this one as well.
            if (!testing::make_symlink(target, t / link)) GTEST_SKIP() << testing::kNoSymlinks;
        }

        // Filled with add rather than build_exclusion_set, so none of the tool's own folders join
        // the set and ripgrep's globs match it exactly.
        ExclusionSet set;
        for (const auto& e : fx.excludes) set.add(e);
        const fs::path root = t / "outer/proj";
        auto ours = walk_paths(root, set, GitUserEnv{t / "home", t / "xdg"});
        std::sort(ours.begin(), ours.end());
        const auto theirs = rg_paths(root, t / "home", t / "xdg", fx.excludes);
        EXPECT_EQ(ours, theirs);
        // Guards against a pass where both tools list nothing.
        EXPECT_FALSE(ours.empty());
    }
}

// Needs a file system that tells "a.txt" from "A.txt". The root's entries sort byte-wise as
// "A.txt", "a", "a.txt", "b.txt"; the folder "a" is walked where it sorts, before "a.txt", and
// inside it "B.txt" (0x42) comes before "z.txt".
TEST(WalkFiles, DepthFirstByteOrderWithSizes) {
    TempDir tmp;
    const fs::path r = tmp.path();
    if (!testing::names_differ_by_case(r)) GTEST_SKIP() << testing::kCaseBlindNames;
    write_text(r / "b.txt", "12345");
    write_text(r / "a/z.txt", "");
    write_text(r / "a/B.txt", "xy");
    write_text(r / "a.txt", "1");
    write_text(r / "A.txt", "");
    std::vector<std::pair<std::string, std::uint64_t>> got;
    walk_files(
        r, ExclusionSet{},
        [&](const WalkedFile& f) {
            // Sizes are present since read_sizes defaults to true; each expected size is the byte
            // length of the written text, e.g. "12345" gives 5.
            ASSERT_TRUE(f.size.has_value());
            EXPECT_EQ(fs::path(std::string(f.full_path)), r / std::string(f.path));
            got.emplace_back(std::string(f.path), *f.size);
        },
        GitUserEnv{r / "nohome", r / "noxdg"});
    const std::vector<std::pair<std::string, std::uint64_t>> want = {
        {"A.txt", 0}, {"a/B.txt", 2}, {"a/z.txt", 0}, {"a.txt", 1}, {"b.txt", 5}};
    EXPECT_EQ(got, want);
}

TEST(WalkFiles, FilesComeWithTheirOpenFolder) {
    TempDir tmp;
    const fs::path r = tmp.path();
    write_text(r / "top.txt", "arriba");
    write_text(r / "a/b/deep.txt", "abajo");
    std::vector<std::shared_ptr<const WalkedFolder>> kept;
    std::vector<std::string> names;
    walk_files(
        r, ExclusionSet{},
        [&](const WalkedFile& f) {
            ASSERT_TRUE(f.folder);
            names.emplace_back(f.name);
            // name is the last component of full_path, and the folder's path ends in "/", so
            // joining the two gives full_path again.
            EXPECT_TRUE(f.full_path.ends_with("/" + std::string(f.name)));
            EXPECT_EQ(f.folder->path() + std::string(f.name), std::string(f.full_path));
            kept.push_back(f.folder);
        },
        GitUserEnv{r / "nohome", r / "noxdg"}, /*read_sizes=*/false);
    // "deep.txt" comes first because the folder "a" sorts before "top.txt".
    EXPECT_EQ(names, (std::vector<std::string>{"deep.txt", "top.txt"}));

    // Once the walk is over, the folders still open what they listed.
    ASSERT_EQ(kept.size(), 2u);
    // Filled by open_file with the size of the file it opens.
    std::uint64_t size = 0;
    for (const auto& folder : kept) ASSERT_TRUE(folder->folder().is_open());
    // Opened by name through a folder kept after the walk ended; 5 is the length of "abajo".
    const platform::FileDescriptor deep = kept[0]->folder().open_file("deep.txt", platform::Links::no_follow, &size);
    EXPECT_EQ(size, 5u);
    // kept[1] is the root's folder, whose path is its canonical form in generic UTF-8 with a
    // trailing "/".
    EXPECT_EQ(kept[1]->path(), platform::generic_utf8_of(fs::canonical(r)) + "/");
}

// The ignore files try to re-include everything, yet the expected list shows knowledge, every
// .env, openspec, the root's AGENTS.md, velmora-doc.toml and docs/.vitepress and docs/wiki still
// left out. src/AGENTS.md stays, and the ".git" file is yielded, as only folders of that name are
// skipped.
TEST(WalkFiles, ExclusionsWinOverIgnoreFiles) {
    TempDir tmp;
    const fs::path r = tmp.path();
    write_text(r / ".gitignore", "!*\n!knowledge/\n");
    write_text(r / ".ignore", "!.env\n");
    write_text(r / "knowledge/note.md", "");
    write_text(r / "docs/.vitepress/config.js", "");
    write_text(r / "docs/wiki/page.md", "");
    write_text(r / "docs/guide.md", "");
    write_text(r / "openspec/specs/a/spec.md", "");
    write_text(r / "sub/.env", "");
    write_text(r / ".env", "");
    write_text(r / "AGENTS.md", "");
    write_text(r / "velmora-doc.toml", "");
    write_text(r / "src/AGENTS.md", "");
    write_text(r / ".git", "gitdir: elsewhere\n");

    ExclusionInputs in;
    in.secrets_patterns = {".env"};
    // A trailing "/" on the knowledge folder still leaves it out.
    in.knowledge = "knowledge/";
    const GitUserEnv env{r / "nohome", r / "noxdg"};
    auto files = walk_paths(r, build_exclusion_set(in), env);
    std::sort(files.begin(), files.end());
    const std::vector<std::string> want = {".git", ".gitignore", ".ignore", "docs/guide.md", "src/AGENTS.md"};
    EXPECT_EQ(files, want);

    // With the whole docs folder excluded, docs/guide.md is gone as well.
    in.exclude_docs_folder = true;
    files = walk_paths(r, build_exclusion_set(in), env);
    EXPECT_EQ(std::count(files.begin(), files.end(), "docs/guide.md"), 0);
}

TEST(WalkFiles, InvalidExclusionFailsBeforeWalking) {
    ExclusionInputs in;
    // The first pattern is valid, so the error must name the second one.
    in.exclude = {"**/vendor/**", "src/[unclosed"};
    try {
        (void)build_exclusion_set(in);
        FAIL() << "expected an error";
    } catch (const platform::Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "patrón de exclusión no válido 'src/[unclosed': clase de caracteres sin cerrar");
    }
    in.exclude.clear();
    // A reversed range in a secret pattern and an unclosed class in the docs folder fail too:
    // every kind of input is checked.
    in.secrets_patterns = {"key[9-0]"};
    EXPECT_THROW((void)build_exclusion_set(in), platform::Error);
    in.secrets_patterns.clear();
    in.docs = "do[cs";
    EXPECT_THROW((void)build_exclusion_set(in), platform::Error);
}

TEST(WalkFiles, InfoExcludeOfSubmoduleGitdir) {
    // A submodule's .git file names its git folder directly (no commondir).
    TempDir tmp;
    const fs::path t = tmp.path();
    write_text(t / "super/.git/modules/sub/info/exclude", "*.private\n");
    // The gitdir is relative to the .git file's folder: super/sub plus "../.git/modules/sub" gives
    // super/.git/modules/sub, whose info/exclude hides a.private.
    write_text(t / "super/sub/.git", "gitdir: ../.git/modules/sub\n");
    write_text(t / "super/sub/a.private", "");
    write_text(t / "super/sub/b.public", "");
    const auto files = walk_paths(t / "super/sub", ExclusionSet{}, GitUserEnv{t / "nohome", t / "noxdg"});
    EXPECT_EQ(files, (std::vector<std::string>{".git", "b.public"}));
}

TEST(WalkFiles, ExcludesFileOfTheRepositoryAroundTheRoot) {
    // A walk that starts below the top of a repository reads the excludes
    // file that the repository's own settings name, relative to its top, as
    // git does there; the user's setting gives way to it.
    TempDir tmp;
    const fs::path t = tmp.path();
    write_text(t / "home/.gitconfig", "[core]\n\texcludesFile = de-usuario\n");
    write_text(t / "repo/.git/config", "[core]\n\texcludesFile = reglas\n");
    write_text(t / "repo/reglas", "arriba.txt\n");
    write_text(t / "repo/proj/reglas", "abajo.txt\n");
    write_text(t / "repo/de-usuario", "todo*\n");
    for (const char* name : {"arriba.txt", "abajo.txt", "todo.txt"}) write_text(t / "repo/proj" / name, "");
    const auto files = walk_paths(t / "repo/proj", ExclusionSet{}, GitUserEnv{t / "home", t / "noxdg"});
    EXPECT_EQ(files, (std::vector<std::string>{"abajo.txt", "reglas", "todo.txt"}));
}

TEST(WalkFiles, GeneratedDocsMarker) {
    TempDir tmp;
    // A missing marker is false, and a folder of that name is false as well.
    EXPECT_FALSE(generated_docs_marker(tmp.path()));
    fs::create_directories(tmp.path() / "generated-docs");
    EXPECT_FALSE(generated_docs_marker(tmp.path()));
    // The folder is removed so the link can take its name.
    fs::remove(tmp.path() / "generated-docs");
    write_text(tmp.path() / "real-marker", "");
    // A link to a regular file counts as the marker.
    if (!testing::make_symlink("real-marker", tmp.path() / "generated-docs")) GTEST_SKIP() << testing::kNoSymlinks;
    EXPECT_TRUE(generated_docs_marker(tmp.path()));
}

}  // namespace
}  // namespace zorv::scan
