/*
 * Checks the ignore-pattern matcher and the git-settings lookups against fixed answers and, where
 * a `git` program can be run, against git itself. Rule tables go through expect_as_git, which asks
 * IgnoreRules for each path and then builds a throwaway repository with the same lines as its
 * `.gitignore` and asks `git check-ignore`. walk_ignores turns one path's decision into what a
 * folder walk would leave out, so that the two answers can be compared. The ExclusionSet tests
 * cover matching, repeated patterns and the exact error text for malformed patterns. The GitConfig
 * tests build home folders, settings files and repositories under a TempDir, then compare
 * global_excludes_file, GitUserEnv::from_environment and git_info_exclude_file with the file that
 * git reads.
 */
#include "scan/ignore.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/error.hpp"
#include "platform/os.hpp"
#include "platform/path_text.hpp"
#include "platform/system.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/env.hpp"

namespace zorv::scan {
namespace {

using zorv::testing::TempDir;
using zorv::testing::write_text;

// One table row: ignore-file text, a path, whether that path is a folder, and the decision that
// IgnoreRules::match must return for it.
struct RuleCase {
    // May hold several lines separated by "\n"; add_text reads them in order, so for a path that
    // several lines match, the later line decides.
    const char* lines;  // ignore-file text
    const char* path;   // relative to the file's folder
    bool is_dir;
    IgnoreMatch expected;
};

// One-letter aliases keep each case of the tables below on a single line.
constexpr auto N = IgnoreMatch::None;
constexpr auto I = IgnoreMatch::Ignore;
constexpr auto W = IgnoreMatch::Whitelist;

// What git says of `path` (made on disk, a folder when `is_dir`) under the
// ignore-file text `lines` or the user settings in `home`: whether
// `git check-ignore` finds it ignored. Nothing where git cannot be run.
std::optional<bool> git_ignores(const std::filesystem::path& repo, const std::string& path, bool is_dir,
                                const std::map<std::string, std::string>& extra_env = {}) {
    // Returns nothing rather than failing when git is missing, so callers still check their own
    // answers on machines without git.
    if (!testing::git_available()) return std::nullopt;
    // The UTF-8 case text is turned into a filesystem path through path_from_utf8, so names such
    // as the "é" cases reach the disk as the same bytes.
    const auto target = repo / platform::path_from_utf8(path);
    // The path is made on disk before git is asked, so that whether it is a file or a folder is
    // there for git to see, as folder-only lines like "build/" need.
    std::filesystem::create_directories(target.parent_path());
    if (is_dir) {
        std::filesystem::create_directories(target);
    } else {
        write_text(target, "");
    }
    // git needs PATH to find itself and its helpers; when PATH is unset, "/usr/bin:/bin" is used
    // instead.
    const char* system_path = std::getenv("PATH");
    // HOME points at a "git-home" folder beside the repository that nothing here creates, and
    // GIT_CONFIG_NOSYSTEM keeps the machine's settings out, so the tester's own settings and
    // global excludes file cannot change git's answer.
    std::map<std::string, std::string> env = {{"PATH", system_path ? system_path : "/usr/bin:/bin"},
                                              {"HOME", platform::utf8_of(repo.parent_path() / "git-home")},
                                              {"GIT_CONFIG_NOSYSTEM", "1"}};
    // Entries of extra_env replace or add to these defaults; a name given in both keeps the
    // extra_env value.
    for (const auto& [name, value] : extra_env) env[name] = value;
    // The caller has already written `.gitignore` into the folder; `git init` runs afterwards in
    // that same folder. A failed init gives nothing, so the comparison for that case is skipped.
    if (testing::run_command({"git", "init", "-q"}, repo, env).exit_code != 0) return std::nullopt;
    // With -q git prints nothing and answers by exit code (0 ignored, 1 not ignored); --no-index
    // makes the answer independent of the index, and "--" keeps a path such as "!keep" from being
    // read as an option.
    const auto r = testing::run_command({"git", "check-ignore", "-q", "--no-index", "--", path}, repo, env);
    // Any exit code other than 0 or 1 is a git error; its stderr is shown with the failure.
    EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.err;
    return r.exit_code == 0;
}

// Whether a walk leaves `path` out: the first of its folders that the rules
// ignore leaves out everything below it, as git never looks inside it.
bool walk_ignores(const IgnoreRules& rules, std::string_view path, bool is_dir) {
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
        if (rules.match(path.substr(0, slash), true) == I) return true;
    }
    // The path itself is matched with its own is_dir, so a folder-only line applies to it only
    // when it is a folder.
    return rules.match(path, is_dir) == I;
}

// Each case as ours reads it, and as `git check-ignore` does with the lines
// in a `.gitignore` (a whitelisted path is one git does not ignore; a path
// inside an ignored folder is ignored).
void expect_as_git(const RuleCase* begin, const RuleCase* end) {
    // Each case gets a fresh IgnoreRules and a fresh TempDir, so no line or file from an earlier
    // case carries over.
    for (const RuleCase* c = begin; c != end; ++c) {
        IgnoreRules rules;
        rules.add_text(c->lines);
        // This check runs on every machine; the comparison with git below runs only when git is
        // there.
        EXPECT_EQ(rules.match(c->path, c->is_dir), c->expected) << "rules=" << c->lines << " path=" << c->path;
        TempDir tmp;
        const auto repo = tmp.path() / "repo";
        // The trailing "\n" completes the last line of the file that git reads.
        write_text(repo / ".gitignore", std::string(c->lines) + "\n");
        if (auto git = git_ignores(repo, c->path, c->is_dir)) {
            // Git is compared with walk_ignores, not with match: git calls a whitelisted path not
            // ignored and a path under an ignored folder ignored. For "*.log\n!keep.log" and
            // "keep.log", match gives Whitelist, walk_ignores false, and git exits 1, also false.
            EXPECT_EQ(*git, walk_ignores(rules, c->path, c->is_dir))
                << "git, rules=" << c->lines << " path=" << c->path;
        }
    }
}

TEST(IgnoreRules, PatternSemantics) {
    // The cases cover anchoring, folder-only lines, "**", classes, escapes, trailing spaces,
    // "\r\n" ends, negation order and a byte order mark; the last two rows show that an unclosed
    // "[abc" drops only its own line, since "foo" on the next line still ignores.
    const RuleCase cases[] = {
        // plain names match at any depth, files and folders alike
        {"foo", "foo", false, I},
        {"foo", "a/b/foo", true, I},
        {"foo", "foobar", false, N},
        {"*.log", "x/y.log", false, I},
        {"*.log", "y.log.txt", false, N},
        {"*.log", ".log", false, I},
        // anchoring: leading or middle slash
        {"/foo", "foo", false, I},
        {"/foo", "a/foo", false, N},
        {"a/foo", "a/foo", false, I},
        {"a/foo", "b/a/foo", false, N},
        {"a/*.c", "a/x.c", false, I},
        {"a/*.c", "a/b/x.c", false, N},
        // folder-only
        {"build/", "build", true, I},
        {"build/", "build", false, N},
        {"build/", "x/build", true, I},
        {"/out/", "out", true, I},
        // "**"
        {"**/foo", "foo", false, I},
        {"**/foo", "a/b/foo", false, I},
        {"**/a/foo", "x/a/foo", false, I},
        {"**/a/foo", "a/foo", false, I},
        {"a/**", "a", true, N},
        {"a/**", "a/x", false, I},
        {"a/**", "a/x/y", false, I},
        {"a/**/b", "a/b", false, I},
        {"a/**/b", "a/x/y/b", false, I},
        {"a/**/b", "a/x/y/c", false, N},
        {"**", "anything/here", false, I},
        {"a**b", "axxb", false, I},  // not a whole component: like "*"
        {"a**b", "ax/xb", false, N},
        // "*" and "?" never cross "/"
        {"a*", "a/b", false, N},
        {"a?c", "abc", false, I},
        {"a?c", "a/c", false, N},
        // classes
        {"[a-c].txt", "b.txt", false, I},
        {"[a-c].txt", "d.txt", false, N},
        {"[!a-c].txt", "d.txt", false, I},
        {"[^a-c].txt", "a.txt", false, N},
        {"[]x].txt", "].txt", false, I},
        {"x[\\]]", "x]", false, I},
        // escapes, comments, spaces
        {"#foo", "#foo", false, N},
        {"\\#foo", "#foo", false, I},
        {"\\!keep", "!keep", false, I},
        {"\\*", "*", false, I},
        {"\\*", "x", false, N},
        {"foo   ", "foo", false, I},
        {"foo\\ ", "foo ", false, I},
        {"foo\\ ", "foo", false, N},
        {"foo\r\n", "foo", false, I},
        // negation: the last matching line wins
        {"*.log\n!keep.log", "keep.log", false, W},
        {"*.log\n!keep.log", "other.log", false, I},
        {"!keep.log\n*.log", "keep.log", false, I},
        {"\xEF\xBB\xBF"
         "bom",
         "bom", false, I},
        // malformed lines are left out
        {"[abc\nfoo", "[abc", false, N},
        {"[abc\nfoo", "foo", false, I},
    };
    // Every row is checked against match, and against git when git runs.
    expect_as_git(std::begin(cases), std::end(cases));
}

// Bracket expressions as git's wildmatch reads them: named classes (ASCII
// only), "]" first, "!" and "^", an unknown class that makes the pattern match
// nothing. Each case is also put to git.
TEST(IgnoreRules, BracketExpressionsAsGitReadsThem) {
    // clang-format off
    const RuleCase cases[] = {
        {"[[:digit:]].py",         "1.py",  false, I},
        {"[[:digit:]].py",         "a.py",  false, N},
        {"[[:digit:]].py",         "].py",  false, N},
        {"[[:alpha:]]x",           "bx",    false, I},
        {"[[:alpha:]]x",           "1x",    false, N},
        {"[[:alnum:]]x",           "Zx",    false, I},
        {"[[:alnum:]]x",           "_x",    false, N},
        {"[[:upper:]]x",           "Ax",    false, I},
        {"[[:upper:]]x",           "ax",    false, N},
        {"[[:lower:]]x",           "ax",    false, I},
        {"[[:lower:]]x",           "Ax",    false, N},
        {"[[:xdigit:]]x",          "fx",    false, I},
        {"[[:xdigit:]]x",          "gx",    false, N},
        {"[[:punct:]]x",           "_x",    false, I},
        {"[[:punct:]]x",           "~x",    false, I},
        {"[[:punct:]]x",           "ax",    false, N},
        {"[[:space:]]x",           " x",    false, I},
        {"[[:space:]]x",           "\tx",   false, I},
        {"[[:space:]]x",           "\vx",   false, N},
        {"[[:blank:]]x",           "\tx",   false, I},
        {"[[:blank:]]x",           "\rx",   false, N},
        {"[[:cntrl:]]x",           "\x01x", false, I},
        {"[[:cntrl:]]x",           " x",    false, N},
        {"[[:graph:]]x",           "~x",    false, I},
        {"[[:graph:]]x",           " x",    false, N},
        {"[[:print:]]x",           " x",    false, I},
        {"[[:print:]]x",           "\x01x", false, N},
        {"[![:digit:]]x",          "ax",    false, I},
        {"[^[:digit:]]x",          "1x",    false, N},
        {"[[:digit:][:upper:]]x",  "Qx",    false, I},
        {"[a[:digit:]]x",          "ax",    false, I},
        {"[[:digit:]-]x",          "-x",    false, I},
        {"[[:digit:]]",            "7",     true,  I},
        {"d[[:digit:]]/",          "d7",    true,  I},
        {"d[[:digit:]]/",          "d7",    false, N},
        // an unknown class, and a class left open, match nothing
        {"[[:foo:]]x",             "fx",    false, N},
        {"*x\n![[:foo:]]x",        "fx",    false, I},
        {"[[:digit:]x",            "1x",    false, N},
        // "[:" without ":]" before the next "]": the "[" is a member
        {"[[:digit]x",             "dx",    false, I},
        {"[[:digit]x",             "[x",    false, I},
        {"[[:digit]x",             "1x",    false, N},
        // "]" first is a member, also after "!"
        {"[]x]y",                  "]y",    false, I},
        {"[!]]y",                  "]y",    false, N},
        {"[!]]y",                  "ay",    false, I},
        // a range written backwards holds nothing, but its first character
        // was a member already and the line stays
        {"x[z-ab]",                "xb",    false, I},
        {"x[z-ab]",                "xz",    false, I},
        {"x[z-ab]",                "xa",    false, N},
        {"x*\n!x[z-ab]",           "xb",    false, W},
        {"x*\n!x[z-ab]",           "xc",    false, I},
        // "-" after a range is a member, and so is one last
        {"[a-c-e]x",               "-x",    false, I},
        {"[a-c-e]x",               "dx",    false, N},
        {"x[a-]",                  "x-",    false, I},
        // bytes, not characters: "?" and a class take one byte of "é"
        {"?.txt",                  "\xc3\xa9.txt", false, N},
        {"??.txt",                 "\xc3\xa9.txt", false, I},
        {"[\xc3\xa9].txt",          "\xc3\xa9.txt", false, N},
        {"*[\xc3\xa9]",              "a\xc3\xa9",    false, I},
        // a "\" at the end, or inside a class left open, matches nothing
        {"abc\\",                 "abc",   false, N},
        {"abc\\\nabc",            "abc",   false, I},
        {"[\\]",                   "]",     false, N},
    };
    // clang-format on
    expect_as_git(std::begin(cases), std::end(cases));
}

// Each pattern here is one that add_line quietly reads as matching nothing, yet ExclusionSet::add
// throws for it. "x[z-ab]" even stays a working line for IgnoreRules (it ignores "xb" and "xz"),
// so a backwards range is an error only for exclusions.
TEST(ExclusionSet, MalformedPatternsRejected) {
    const std::pair<const char*, const char*> cases[] = {
        {"src/[abc", "clase de caracteres sin cerrar"},
        {"x[z-ab]", "rango inválido en una clase de caracteres"},
        {"[[:foo:]]", "clase de caracteres desconocida '[:foo:]'"},
        {"abc\\", "barra invertida sin carácter que escapar al final"},
    };
    for (const auto& [pattern, reason] : cases) {
        // A fresh set for each pattern lets the empty() check below see only what this one failing
        // add left behind.
        ExclusionSet set;
        try {
            set.add(pattern);
            // Reached only when add returns normally instead of throwing.
            ADD_FAILURE() << "expected an error for " << pattern;
        } catch (const platform::Error& e) {
            // The whole message is compared: a fixed prefix, the pattern in quotes, then the
            // reason from the table.
            EXPECT_EQ(std::string(e.what()), fmt::format("patrón de exclusión no válido '{}': {}", pattern, reason));
        }
        // A rejected pattern leaves no rule in the set.
        EXPECT_TRUE(set.empty());
    }
}

// Patterns with many stars are matched against long paths; the test asserts results only, and
// finishing at all is the sign that matching does not blow up.
TEST(IgnoreRules, ManyStarsStayFast) {
    IgnoreRules rules;
    // Eight "a*" pieces before "b", and five "**" components between "x" and "y/z".
    rules.add_text("*a*a*a*a*a*a*a*a*b\nx/**/**/**/**/**/y/z");
    // 20000 'a' and no "b" anywhere, so the first line cannot match and the second needs slashes.
    EXPECT_EQ(rules.match(std::string(20000, 'a'), false), N);
    std::string deep;
    // 400 "x" folders, 800 bytes of path before the last two components.
    for (int i = 0; i < 400; ++i) deep += "x/";
    // "y/q" fails because the last component must be "z", so every split among the "**"s has to be
    // rejected.
    EXPECT_EQ(rules.match(deep + "y/q", false), N);
    // The leading "x" takes the first folder and the "**"s take the other 399 between them,
    // leaving "y/z".
    EXPECT_EQ(rules.match(deep + "y/z", false), I);
    // Double stars between lone ones, none of which can end the match.
    IgnoreRules many;
    std::string pattern;
    for (int i = 0; i < 32; ++i) pattern += "**/*/";
    many.add_text(pattern + "q\n" + pattern + "a");
    std::string path;
    // 60 folders: enough for the 32 single-star components, with 28 left for the double stars to
    // share in very many ways.
    for (int i = 0; i < 60; ++i) path += "a/";
    // The last name "b" is neither "q" nor "a", so no line matches however the folders are shared.
    EXPECT_EQ(many.match(path + "b", false), N);
    // The second line ends in "a", which matches the last name here.
    EXPECT_EQ(many.match(path + "a", false), I);
}

TEST(ExclusionSet, MatchesAndRejects) {
    ExclusionSet set;
    set.add("**/node_modules/**");
    set.add("/docs/.vitepress/");
    // Folder-only and unanchored, so a ".git" folder at any depth is excluded while a ".git" file
    // is not.
    set.add(".git/");
    set.add("*.min.js");
    EXPECT_TRUE(set.excluded("node_modules/x.js", false));
    EXPECT_TRUE(set.excluded("a/node_modules/b/c.js", false));
    // The folder itself is not excluded, though every entry below it is.
    EXPECT_FALSE(set.excluded("node_modules", true));
    EXPECT_TRUE(set.excluded("docs/.vitepress", true));
    // The leading "/" anchors the pattern at the walk root, so the same path one level down stays.
    EXPECT_FALSE(set.excluded("x/docs/.vitepress", true));
    EXPECT_TRUE(set.excluded("sub/.git", true));
    EXPECT_FALSE(set.excluded(".git", false));  // a .git file (submodule) stays
    EXPECT_TRUE(set.excluded("web/app.min.js", false));
    EXPECT_FALSE(set.excluded("web/app.js", false));
    // Repeated and equivalent patterns ("x", "**/x") change nothing; distinct ones still count.
    set.add("/top");
    set.add("*.min.js");
    set.add("**/*.min.js");
    EXPECT_FALSE(set.excluded("x/top", false));
    // A distinct unanchored pattern, which now also excludes "top" below the root.
    set.add("**/top");
    EXPECT_TRUE(set.excluded("x/top", false));
    EXPECT_TRUE(set.excluded("top", false));
    EXPECT_TRUE(set.excluded("a/b/c.min.js", false));

    try {
        // A malformed add after valid ones still throws, with the same message format as in
        // MalformedPatternsRejected.
        set.add("build/[abc");
        FAIL() << "expected an error";
    } catch (const platform::Error& e) {
        EXPECT_EQ(std::string(e.what()), "patrón de exclusión no válido 'build/[abc': clase de caracteres sin cerrar");
    }
}

// The section and key are matched without regard to case ("[Core]", "EXCLUDESFILE"), quotes are
// removed and a "# note" after the value is dropped; a subsection "[core \"x\"]" does not count; a
// bare key with no "=" gives nothing, unlike "\"\"", which gives an empty string; a "\" at a line
// end joins "/a" and "/b".
TEST(GitConfig, CoreExcludesFile) {
    struct Case {
        const char* text;
        std::optional<std::string> expected;
    } cases[] = {
        {"[core]\n\texcludesFile = ~/.gitignore_global\n", "~/.gitignore_global"},
        {"[user]\n\tname = x\n[Core]\n  EXCLUDESFILE=\"/a b/ignore\" # note\n", "/a b/ignore"},
        {"[user]\n\texcludesfile = /nope\n", std::nullopt},
        {"[core]\n\texcludesfile = /first\n\texcludesfile = /second\n", "/second"},
        {"[core] excludesfile = /inline\n", "/inline"},
        {"; only comments\n", std::nullopt},
        {"[core]\n\texcludesfile = \"\"\n", ""},  // set to nothing: no file
        {"[core \"x\"]\n\texcludesfile = /sub\n[core]\n\texcludesfile\n", std::nullopt},
        {"[core]\n\texcludesfile = /a\\\n/b\n", "/a/b"},
    };
    // Compared as optionals, so nothing and an empty string are different answers.
    for (const auto& c : cases) EXPECT_EQ(parse_core_excludes_file(c.text), c.expected) << c.text;
}

TEST(GitConfig, GlobalExcludesLookupOrder) {
    TempDir tmp;
    const auto home = tmp.path() / "home";
    const auto xdg = tmp.path() / "xdg";
    // Only the home folder is given; every other field is left empty.
    GitUserEnv env{home, std::nullopt};
    // No settings file exists yet, so the default under the home folder is returned.
    EXPECT_EQ(global_excludes_file(env), home / ".config/git/ignore");
    env.xdg_config_home = xdg;
    // With XDG_CONFIG_HOME set, the default moves under it.
    EXPECT_EQ(global_excludes_file(env), xdg / "git/ignore");
    write_text(xdg / "git/config", "[core]\nexcludesfile = /from/xdg\n");
    // The XDG settings file is read, and its absolute value is returned as written.
    EXPECT_EQ(global_excludes_file(env), std::filesystem::path("/from/xdg"));
    write_text(home / ".gitconfig", "[core]\nexcludesfile = ~/my-ignore\n");
    // ~/.gitconfig is read after the XDG file, so its value wins, and its "~/" is expanded to the
    // home folder.
    EXPECT_EQ(global_excludes_file(env), home / "my-ignore");
    // With no home folder known, nothing is returned.
    EXPECT_EQ(global_excludes_file(GitUserEnv{}), std::nullopt);
}

// Git for Windows's settings for all users are read before the machine's
// own, which win over them, as the user's win over both.
TEST(GitConfig, ProgramDataSettingsReadBeforeTheMachines) {
    TempDir tmp;
    const auto home = tmp.path() / "home";
    const auto program_data = tmp.path() / "ProgramData/Git/config";
    const auto machine = tmp.path() / "etc/gitconfig";
    GitUserEnv env{home, std::nullopt};
    // Both files are named but not written yet.
    env.program_data_config = program_data;
    env.system_config = machine;
    // Neither file there yet: the default.
    EXPECT_EQ(global_excludes_file(env), home / ".config/git/ignore");
    write_text(program_data, "[core]\n\texcludesFile = ~/para-todos\n");
    EXPECT_EQ(global_excludes_file(env), home / "para-todos");
    // A machine file without `core.excludesFile` leaves the value from the ProgramData file in
    // place.
    write_text(machine, "[user]\n\tname = x\n");
    EXPECT_EQ(global_excludes_file(env), home / "para-todos");
    write_text(machine, "[core]\n\texcludesFile = ~/maquina\n");
    // The machine's file is read after the ProgramData one, so its value wins.
    EXPECT_EQ(global_excludes_file(env), home / "maquina");
    write_text(home / ".gitconfig", "[core]\n\texcludesFile = ~/mio\n");
    // The user's settings are read after both machine files and win over them.
    EXPECT_EQ(global_excludes_file(env), home / "mio");
}

// Where git finds the user's excludes file when the settings name it through
// includes, conditional includes or $GIT_CONFIG_GLOBAL. Three candidate files
// each ignore a name of their own; ours must name the file git reads, and git
// must ignore that file's name and no other.
TEST(GitConfig, GlobalExcludesThroughIncludesAsGitFindsThem) {
    struct Case {
        const char* label;
        std::vector<std::pair<const char*, const char*>> files;  // under the home folder
        // Nothing leaves $GIT_CONFIG_GLOBAL unset; "" sets it to an empty path, so no user
        // settings file is read.
        std::optional<const char*> config_global;                // under the home folder; "" set to nothing
        const char* repo;                                        // under the home folder
        // A path among the three candidates below, relative to the home folder, or nothing when
        // global_excludes_file must return nothing.
        std::optional<const char*> expected;                     // a candidate, or none
        const char* repo_config = nullptr;                       // added to the repository's own settings
        // When null, git runs and the walk starts in the repository's top folder.
        const char* start = nullptr;          // where git runs and the walk starts, under the repository
        const char* config_system = nullptr;  // the machine's settings ($GIT_CONFIG_SYSTEM), under the home folder
    };
    // The three candidate excludes files, relative to the home folder; `xdg` is the default git
    // reads when no setting names a file and XDG_CONFIG_HOME is unset.
    const char* const all = "ignores/all";
    const char* const late = "late";
    const char* const xdg = ".config/git/ignore";
    // An include target that names the `all` candidate; the cases reach it by different include
    // routes.
    const std::pair<const char*, const char*> extra = {"conf/extra", "[core]\n\texcludesFile = ~/ignores/all\n"};
    // Order matters: in "include after the setting" the included value is read at the include and
    // wins over "~/late" set before it, while in "setting after the include" the later "~/late"
    // wins.
    const Case cases[] = {
        {"include, relative path", {{".gitconfig", "[include]\n\tpath = conf/extra\n"}, extra}, {}, "repo", all},
        {"include, home path", {{".gitconfig", "[include]\n\tpath = ~/conf/extra\n"}, extra}, {}, "repo", all},
        {"include after the setting",
         {{".gitconfig", "[core]\n\texcludesFile = ~/late\n[include]\n\tpath = conf/extra\n"}, extra},
         {},
         "repo",
         all},
        {"setting after the include",
         {{".gitconfig", "[include]\n\tpath = conf/extra\n[core]\n\texcludesFile = ~/late\n"}, extra},
         {},
         "repo",
         late},
        {"nested include, relative to the including file",
         {{".gitconfig", "[include]\n\tpath = conf/first\n"}, {"conf/first", "[include]\n\tpath = extra\n"}, extra},
         {},
         "repo",
         all},
        {"include of a missing file", {{".gitconfig", "[include]\n\tpath = conf/nothing\n"}}, {}, "repo", xdg},
        {"XDG file, then ~/.gitconfig",
         {{".config/git/config", "[core]\n\texcludesFile = ~/late\n"},
          {".gitconfig", "[include]\n\tpath = conf/extra\n"},
          extra},
         {},
         "repo",
         all},
        {"GIT_CONFIG_GLOBAL in place of ~/.gitconfig",
         {{".gitconfig", "[core]\n\texcludesFile = ~/late\n"},
          {"other/config", "[include]\n\tpath = ../conf/extra\n"},
          extra},
         "other/config",
         "repo",
         all},
        {"GIT_CONFIG_GLOBAL set to nothing", {{".gitconfig", "[core]\n\texcludesFile = ~/late\n"}}, "", "repo", xdg},
        {"set to nothing names no file", {{".gitconfig", "[core]\n\texcludesFile = \"\"\n"}}, {}, "repo", {}},
        {"includeIf gitdir, matching",
         {{".gitconfig", "[includeIf \"gitdir:~/work/\"]\n\tpath = conf/extra\n"}, extra},
         {},
         "work/repo",
         all},
        {"includeIf gitdir, not matching",
         {{".gitconfig", "[includeIf \"gitdir:~/work/\"]\n\tpath = conf/extra\n"}, extra},
         {},
         "play/repo",
         xdg},
        {"includeIf gitdir, relative pattern",
         {{".gitconfig", "[includeIf \"gitdir:repo/\"]\n\tpath = conf/extra\n"}, extra},
         {},
         "a/repo",
         all},
        {"includeIf gitdir/i",
         {{".gitconfig", "[includeIf \"gitdir/i:~/WORK/\"]\n\tpath = conf/extra\n"}, extra},
         {},
         "work/repo",
         all},
        {"includeIf onbranch",
         {{".gitconfig", "[includeIf \"onbranch:trunk\"]\n\tpath = conf/extra\n"}, extra},
         {},
         "repo",
         all},
        {"includeIf onbranch, another branch",
         {{".gitconfig", "[includeIf \"onbranch:main\"]\n\tpath = conf/extra\n"}, extra},
         {},
         "repo",
         xdg},
        {"the repository's settings win over the user's",
         {{".gitconfig", "[core]\n\texcludesFile = ~/late\n"}},
         {},
         "repo",
         all,
         "[core]\n\texcludesFile = ~/ignores/all\n"},
        {"the repository's settings alone", {}, {}, "repo", late, "[core]\n\texcludesFile = ~/late\n"},
        {"the repository's settings through an include beside them",
         {{"repo/.git/more", "[core]\n\texcludesFile = ~/ignores/all\n"}},
         {},
         "repo",
         all,
         "[include]\n\tpath = more\n"},
        {"a relative path from the top of the work tree",
         {{".gitconfig", "[core]\n\texcludesFile = ../ignores/all\n"}},
         {},
         "repo",
         all,
         nullptr,
         "sub/deeper"},
        {"a relative path in the repository's settings",
         {},
         {},
         "repo",
         late,
         "[core]\n\texcludesFile = ../late\n",
         "sub"},
        {"the machine's settings alone",
         {{"etc/gitconfig", "[core]\n\texcludesFile = ~/ignores/all\n"}},
         {},
         "repo",
         all,
         nullptr,
         nullptr,
         "etc/gitconfig"},
        {"the machine's settings through an include",
         {{"etc/gitconfig", "[include]\n\tpath = ../conf/extra\n"}, extra},
         {},
         "repo",
         all,
         nullptr,
         nullptr,
         "etc/gitconfig"},
        {"the user's settings win over the machine's",
         {{"etc/gitconfig", "[core]\n\texcludesFile = ~/ignores/all\n"},
          {".gitconfig", "[core]\n\texcludesFile = ~/late\n"}},
         {},
         "repo",
         late,
         nullptr,
         nullptr,
         "etc/gitconfig"},
        {"the repository's settings win over the machine's",
         {{"etc/gitconfig", "[core]\n\texcludesFile = ~/late\n"}},
         {},
         "repo",
         all,
         "[core]\n\texcludesFile = ~/ignores/all\n",
         nullptr,
         "etc/gitconfig"},
        {"the user's setting to nothing wins over the machine's",
         {{"etc/gitconfig", "[core]\n\texcludesFile = ~/late\n"}, {".gitconfig", "[core]\n\texcludesFile =\n"}},
         {},
         "repo",
         {},
         nullptr,
         nullptr,
         "etc/gitconfig"},
    };
    // Each candidate file ignores one name of its own, so which name git ignores shows which file
    // git read.
    const std::pair<const char*, const char*> candidates[] = {{all, "todo"}, {late, "tarde"}, {xdg, "xdg"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir tmp;
        const auto home = tmp.path() / "home";
        // All three candidates exist in every case, so the answer depends only on the settings.
        for (const auto& [file, text] : candidates) write_text(home / file, std::string(text) + "\n");
        for (const auto& [file, text] : c.files) write_text(home / file, text);
        const auto repo = home / c.repo;
        // The `.git` folder is made even without git, so that enclosing_repository finds a
        // repository either way.
        std::filesystem::create_directories(repo / ".git");
        GitUserEnv env{home, std::nullopt};
        // The first byte tells the two forms apart: a non-empty value becomes a path under the
        // home folder, an empty one becomes an empty path, meaning set to nothing.
        if (c.config_global) env.git_config_global = **c.config_global ? home / *c.config_global : "";
        const char* system_path = std::getenv("PATH");
        // HOME is the case's home folder, so git reads the settings files written there;
        // GIT_CONFIG_NOSYSTEM keeps the machine's own settings out.
        std::map<std::string, std::string> git_env = {{"PATH", system_path ? system_path : "/usr/bin:/bin"},
                                                      {"HOME", platform::utf8_of(home)},
                                                      {"GIT_CONFIG_NOSYSTEM", "1"}};
        // Git gets the same file, or the same empty value, as `env.git_config_global`.
        if (c.config_global) git_env["GIT_CONFIG_GLOBAL"] = platform::utf8_of(*env.git_config_global);
        if (c.config_system) {
            env.system_config = home / c.config_system;
            // GIT_CONFIG_NOSYSTEM is removed so that git reads the named machine file;
            // `env.system_config` names the same file for the code under test.
            git_env.erase("GIT_CONFIG_NOSYSTEM");
            git_env["GIT_CONFIG_SYSTEM"] = platform::utf8_of(*env.system_config);
        }
        const bool git = testing::git_available();
        if (git) {
            // Init runs before HEAD and config are written, so its own files do not replace them;
            // without git, those two are written by hand below.
            ASSERT_EQ(testing::run_command({"git", "init", "-q"}, repo, git_env).exit_code, 0);
        }
        // HEAD names the "trunk" branch, so "onbranch:trunk" holds and "onbranch:main" does not,
        // whatever branch init made.
        write_text(repo / ".git/HEAD", "ref: refs/heads/trunk\n");
        if (c.repo_config) {
            const auto config = repo / ".git/config";
            // Appends to any config that `git init` wrote, keeping its contents; without git the
            // file starts empty.
            write_text(config, (std::filesystem::exists(config) ? testing::read_text(config) : "") + c.repo_config);
        }
        const auto start = c.start ? repo / c.start : repo;
        std::filesystem::create_directories(start);

        // Found from `start`, which may lie below the repository top, so the search upward is
        // exercised.
        const auto found = enclosing_repository(start);
        ASSERT_TRUE(found.has_value());
        // Compared with canonical paths because enclosing_repository resolves links, and the
        // temporary folder may be reached through one.
        EXPECT_EQ(found->git_dir, std::filesystem::canonical(repo) / ".git");
        EXPECT_EQ(found->work_tree, std::filesystem::canonical(repo));
        env.git_dir = found->git_dir;
        // Set as from_environment(start) would set them, so relative values are read from the work
        // tree top.
        env.work_tree = found->work_tree;
        const auto got = global_excludes_file(env);
        if (c.expected) {
            ASSERT_TRUE(got.has_value());
            // Both sides are made weakly canonical, as a relative value such as "../ignores/all"
            // leaves ".." in the returned path.
            EXPECT_EQ(std::filesystem::weakly_canonical(*got), std::filesystem::weakly_canonical(home / *c.expected));
        } else {
            EXPECT_EQ(got, std::nullopt);
        }

        // Without git only our own answer has been checked.
        if (!git) continue;
        for (const auto& [file, name] : candidates) {
            // Run from `start`, where the walk begins, so git finds the repository from there as
            // the walk does.
            const auto r =
                testing::run_command({"git", "check-ignore", "-q", "--no-index", "--", name}, start, git_env);
            ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.err;
            // Git must ignore exactly the expected candidate's name, and none of the three when
            // nothing is expected.
            EXPECT_EQ(r.exit_code == 0, c.expected && std::string(*c.expected) == file) << "git, " << name;
        }
    }
}

// Which settings file of the machine is read, as git reads $GIT_CONFIG_SYSTEM
// and $GIT_CONFIG_NOSYSTEM.
TEST(GitConfig, SystemSettingsFromEnvironment) {
    struct Case {
        std::optional<std::string> nosystem;
        std::optional<std::string> system;
        std::optional<std::string> expected;  // UTF-8; "(default)": platform::system_git_config
    };
    // GIT_CONFIG_NOSYSTEM is read as a git boolean: "1", "true", "Yes", "on" and the number with
    // unit "2k" are true and drop the machine file; "0", "false", "no" and "" are false, leaving
    // GIT_CONFIG_SYSTEM or the default.
    const Case cases[] = {
        {std::nullopt, std::nullopt, "(default)"},
        {std::nullopt, "/x/máquina", "/x/máquina"},
#ifndef _WIN32
        {std::nullopt, "", ""},  // set to nothing: no file (Windows keeps no variable set to nothing)
#endif
        {"1", "/x/máquina", std::nullopt},
        {"true", std::nullopt, std::nullopt},
        {"Yes", std::nullopt, std::nullopt},
        {"on", std::nullopt, std::nullopt},
        {"2k", std::nullopt, std::nullopt},
        {"0", "/x/máquina", "/x/máquina"},
        {"false", "/x/máquina", "/x/máquina"},
        {"no", std::nullopt, "(default)"},
        {"", "/x/máquina", "/x/máquina"},
    };
    // PROGRAMDATA is fixed so the expected ProgramData settings path can be built below.
    const std::string program_data = "C:\\Datos de programas";
    for (const auto& c : cases) {
        testing::ScopedEnv env(
            {{"GIT_CONFIG_NOSYSTEM", c.nosystem}, {"GIT_CONFIG_SYSTEM", c.system}, {"PROGRAMDATA", program_data}});
        const auto got = GitUserEnv::from_environment();
        // No expected value means no machine file; "(default)" stands for
        // platform::system_git_config; anything else is the UTF-8 path.
        const auto expected = !c.expected                  ? std::nullopt
                              : *c.expected == "(default)" ? platform::system_git_config()
                                                           : std::optional(platform::path_from_utf8(*c.expected));
        const std::string label = c.nosystem.value_or("(unset)") + " / " + c.system.value_or("(unset)");
        EXPECT_EQ(got.system_config, expected) << label;
        // Git for Windows's settings for all users go with the default
        // machine settings only.
        const bool program_data_read =
            platform::current_os() == platform::OsKind::Windows && c.expected && *c.expected == "(default)";
        EXPECT_EQ(
            got.program_data_config,
            program_data_read ? std::optional(platform::path_from_utf8(program_data) / "Git" / "config") : std::nullopt)
            << label;
    }
#ifndef _WIN32
    // Off Windows the default machine file is "/etc/gitconfig", and there is no ProgramData file.
    EXPECT_EQ(platform::system_git_config(), std::filesystem::path("/etc/gitconfig"));
    EXPECT_EQ(platform::program_data_git_config(), std::nullopt);
#endif
}

TEST(GitConfig, UserEnvFromEnvironment) {
    struct Case {
        std::optional<std::string> home;
        std::optional<std::string> xdg;
        std::optional<std::string> expected_home;  // UTF-8
        std::optional<std::string> expected_xdg;
    };
    // A HOME or XDG_CONFIG_HOME set to nothing counts as unset, and UTF-8 folder names come back
    // unchanged.
    const Case cases[] = {
        {"/home/ana", "/home/ana/conf", "/home/ana", "/home/ana/conf"},
        {"/home/ñandú", "/tmp/configuración", "/home/ñandú", "/tmp/configuración"},
        {"/home/ana", "", "/home/ana", std::nullopt},  // set to nothing counts as unset
        {"/home/ana", std::nullopt, "/home/ana", std::nullopt},
        {"", "/x", std::nullopt, "/x"},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        testing::ScopedEnv env({{"HOME", c.home}, {"USERPROFILE", std::nullopt}, {"XDG_CONFIG_HOME", c.xdg}});
        const auto got = GitUserEnv::from_environment();
        const std::string label = c.home.value_or("(sin HOME)") + " / " + c.xdg.value_or("(sin XDG)");
        // Without HOME, Windows still knows the user's profile folder.
        if (c.expected_home || platform::current_os() != platform::OsKind::Windows) {
            EXPECT_EQ(got.home,
                      c.expected_home ? std::optional(platform::path_from_utf8(*c.expected_home)) : std::nullopt)
                << label;
        }
        EXPECT_EQ(got.xdg_config_home,
                  c.expected_xdg ? std::optional(platform::path_from_utf8(*c.expected_xdg)) : std::nullopt)
            << label;
    }
}

TEST(GitConfig, InfoExcludeThroughGitFolderOrFile) {
    TempDir tmp;
    const auto& t = tmp.path();
    // A folder with no `.git` gives nothing.
    EXPECT_EQ(git_info_exclude_file(t / "plain"), std::nullopt);
    std::filesystem::create_directories(t / "repo/.git");
    // A `.git` folder gives its `info/exclude`.
    EXPECT_EQ(git_info_exclude_file(t / "repo"), t / "repo/.git/info/exclude");
    write_text(t / "wt/.git", "gitdir: ../store/worktrees/wt\n");
    // A relative gitdir is joined to the work tree folder as written, so the result keeps its
    // "..".
    EXPECT_EQ(git_info_exclude_file(t / "wt"), t / "wt/../store/worktrees/wt/info/exclude");
    write_text(t / "store/worktrees/wt/commondir", "../..\n");
    // With `commondir`, `info/exclude` is read from the common git folder: "../.." is joined to
    // the worktree's git folder, again without being normalised.
    EXPECT_EQ(git_info_exclude_file(t / "wt"), t / "wt/../store/worktrees/wt/../../info/exclude");
}

}  // namespace
}  // namespace zorv::scan
