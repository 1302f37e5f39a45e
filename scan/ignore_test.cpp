#include "scan/ignore.hpp"

#include <gtest/gtest.h>

#include "platform/error.hpp"
#include "platform/os.hpp"
#include "platform/path_text.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/env.hpp"

namespace zorv::scan {
namespace {

using zorv::testing::TempDir;
using zorv::testing::write_text;

struct RuleCase {
    const char* lines;  // ignore-file text
    const char* path;   // relative to the file's folder
    bool is_dir;
    IgnoreMatch expected;
};

constexpr auto N = IgnoreMatch::None;
constexpr auto I = IgnoreMatch::Ignore;
constexpr auto W = IgnoreMatch::Whitelist;

TEST(IgnoreRules, PatternSemantics) {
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
        {"?.txt", "\xc3\xa9.txt", false, I},  // one character, not one byte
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
    for (const auto& c : cases) {
        IgnoreRules rules;
        rules.add_text(c.lines);
        EXPECT_EQ(rules.match(c.path, c.is_dir), c.expected) << "rules=" << c.lines << " path=" << c.path;
    }
}

TEST(IgnoreRules, MalformedLinesReported) {
    IgnoreRules rules;
    EXPECT_TRUE(rules.add_line("src/[abc").has_value());
    EXPECT_TRUE(rules.add_line("[z-a]").has_value());
    EXPECT_TRUE(rules.add_line("abc\\").has_value());
    EXPECT_FALSE(rules.add_line("# comment").has_value());
    EXPECT_TRUE(rules.empty());
}

TEST(IgnoreRules, ManyStarsStayFast) {
    IgnoreRules rules;
    rules.add_text("*a*a*a*a*a*a*a*a*b\nx/**/**/**/**/**/y/z");
    EXPECT_EQ(rules.match(std::string(20000, 'a'), false), N);
    std::string deep;
    for (int i = 0; i < 400; ++i) deep += "x/";
    EXPECT_EQ(rules.match(deep + "y/q", false), N);
    EXPECT_EQ(rules.match(deep + "y/z", false), I);
}

TEST(ExclusionSet, MatchesAndRejects) {
    ExclusionSet set;
    set.add("**/node_modules/**");
    set.add("/docs/.vitepress/");
    set.add(".git/");
    set.add("*.min.js");
    EXPECT_TRUE(set.excluded("node_modules/x.js", false));
    EXPECT_TRUE(set.excluded("a/node_modules/b/c.js", false));
    EXPECT_FALSE(set.excluded("node_modules", true));
    EXPECT_TRUE(set.excluded("docs/.vitepress", true));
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
    set.add("**/top");
    EXPECT_TRUE(set.excluded("x/top", false));
    EXPECT_TRUE(set.excluded("top", false));
    EXPECT_TRUE(set.excluded("a/b/c.min.js", false));

    try {
        set.add("build/[abc");
        FAIL() << "expected an error";
    } catch (const platform::Error& e) {
        EXPECT_EQ(std::string(e.what()), "patrón de exclusión no válido 'build/[abc': clase de caracteres sin cerrar");
    }
}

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
    };
    for (const auto& c : cases) EXPECT_EQ(parse_core_excludes_file(c.text), c.expected) << c.text;
}

TEST(GitConfig, GlobalExcludesLookupOrder) {
    TempDir tmp;
    const auto home = tmp.path() / "home";
    const auto xdg = tmp.path() / "xdg";
    GitUserEnv env{home, std::nullopt};
    EXPECT_EQ(global_excludes_file(env), home / ".config/git/ignore");
    env.xdg_config_home = xdg;
    EXPECT_EQ(global_excludes_file(env), xdg / "git/ignore");
    write_text(xdg / "git/config", "[core]\nexcludesfile = /from/xdg\n");
    EXPECT_EQ(global_excludes_file(env), std::filesystem::path("/from/xdg"));
    write_text(home / ".gitconfig", "[core]\nexcludesfile = ~/my-ignore\n");
    EXPECT_EQ(global_excludes_file(env), home / "my-ignore");
    EXPECT_EQ(global_excludes_file(GitUserEnv{}), std::nullopt);
}

TEST(GitConfig, UserEnvFromEnvironment) {
    struct Case {
        std::optional<std::string> home;
        std::optional<std::string> xdg;
        std::optional<std::string> expected_home;  // UTF-8
        std::optional<std::string> expected_xdg;
    };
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
    EXPECT_EQ(git_info_exclude_file(t / "plain"), std::nullopt);
    std::filesystem::create_directories(t / "repo/.git");
    EXPECT_EQ(git_info_exclude_file(t / "repo"), t / "repo/.git/info/exclude");
    write_text(t / "wt/.git", "gitdir: ../store/worktrees/wt\n");
    EXPECT_EQ(git_info_exclude_file(t / "wt"), t / "wt/../store/worktrees/wt/info/exclude");
    write_text(t / "store/worktrees/wt/commondir", "../..\n");
    EXPECT_EQ(git_info_exclude_file(t / "wt"), t / "wt/../store/worktrees/wt/../../info/exclude");
}

}  // namespace
}  // namespace zorv::scan
