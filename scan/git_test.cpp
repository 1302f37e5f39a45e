#include "scan/git.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>
#include <fstream>
#include <stdexcept>

#include "tests/support/e2e.hpp"
#include "tests/support/env.hpp"
#include "tests/support/special_files.hpp"
#include "tests/support/time_out_race.hpp"

namespace zorv::scan {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::Pair;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_text;

std::string lines(int from, int to) {
    std::string s;
    for (int i = from; i <= to; ++i) s += "línea " + std::to_string(i) + "\n";
    return s;
}

std::string fmt_name(int i) { return (i < 10 ? "f0" : "f") + std::to_string(i) + ".txt"; }

// A temporary repository made with the real git, with a temporary HOME and no
// system configuration, so the user's settings never take part.
class GitTest : public ::testing::Test {
protected:
    GitTest()
        : env_({"HOME", "XDG_CONFIG_HOME", "GIT_CONFIG_NOSYSTEM", "GIT_CONFIG_GLOBAL", "GIT_DIR", "GIT_WORK_TREE",
                "GIT_CEILING_DIRECTORIES", "GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_AUTHOR_DATE",
                "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL", "GIT_COMMITTER_DATE", "PATH"}),
          repo(tmp_.path() / "repo") {
        fs::create_directories(tmp_.path() / "home");
        fs::create_directories(repo);
        ScopedEnv::set("HOME", (tmp_.path() / "home").string());
        ScopedEnv::set("XDG_CONFIG_HOME", (tmp_.path() / "home" / ".config").string());
        ScopedEnv::set("GIT_CONFIG_NOSYSTEM", "1");
        ScopedEnv::set("GIT_CONFIG_GLOBAL", std::nullopt);
        ScopedEnv::set("GIT_DIR", std::nullopt);
        ScopedEnv::set("GIT_WORK_TREE", std::nullopt);
        ScopedEnv::set("GIT_CEILING_DIRECTORIES", tmp_.path().string());
        ScopedEnv::set("GIT_COMMITTER_NAME", "Robot");
        ScopedEnv::set("GIT_COMMITTER_EMAIL", "robot@example.com");
    }

    // Runs git in `cwd` (default: the repository) and returns its output; throws when it fails.
    std::string git(const std::vector<std::string>& args, const std::optional<fs::path>& cwd = std::nullopt,
                    const std::string& stdin_data = "") {
        std::vector<std::string> argv{"git"};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = testing::run_command(argv, cwd.value_or(repo), std::nullopt, stdin_data);
        if (r.exit_code != 0) throw std::runtime_error("git failed: " + r.err);
        return r.out;
    }

    void SetUp() override {
        if (!testing::program_runs("git")) GTEST_SKIP() << testing::cannot_run("git");
    }

    void init() { git({"init", "-q", "-b", "main"}); }

    // Commits everything in the work tree as `author` at `date` (author and committer date).
    void commit(const std::string& message, const std::string& author, const std::string& date) {
        ScopedEnv::set("GIT_AUTHOR_NAME", author);
        ScopedEnv::set("GIT_AUTHOR_EMAIL", author == "Ana" ? "ana@example.com" : "bea@example.com");
        ScopedEnv::set("GIT_AUTHOR_DATE", date);
        ScopedEnv::set("GIT_COMMITTER_DATE", date);
        git({"add", "-A"});
        git({"commit", "-q", "-m", message});
    }

    void write(const std::string& rel, const std::string& content) { write_text(repo / rel, content); }

    TempDir tmp_;
    ScopedEnv env_;
    fs::path repo;
};

TEST_F(GitTest, HistoryStatsCountCommitsAuthorsAndHotspots) {
    init();
    write("a.txt", "1\n");
    write("b.txt", "1\n");
    write("sp ace.txt", "1\n");
    commit("primero", "Ana", "2024-01-01T10:00:00+00:00");
    write("a.txt", "2\n");
    write("q\"x.txt", "comillas\n");
    write("sub/s.txt", "1\n");
    commit("segundo", "Bea", "2024-01-02T10:00:00+00:00");
    write("a.txt", "3\n");
    write("b.txt", "3\n");
    commit("tercero | con barra", "Ana", "2024-01-03T11:30:00+02:00");
    std::string head = git({"rev-parse", "HEAD"});
    head.pop_back();

    auto stats = git_history_stats(repo);
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->commits_analyzed, 3u);
    EXPECT_EQ(stats->last_commit, head + "|2024-01-03T11:30:00+02:00|tercero | con barra");
    EXPECT_THAT(stats->authors, ElementsAre("2\tAna <ana@example.com>", "1\tBea <bea@example.com>"));
    // A name git prints quoted ('"' inside) is counted under its real name.
    EXPECT_THAT(stats->hotspots, ElementsAre(Pair("a.txt", 3u), Pair("b.txt", 2u), Pair("q\"x.txt", 1u),
                                             Pair("sp ace.txt", 1u), Pair("sub/s.txt", 1u)));

    // A sub-folder counts only the commits that touch it, with paths relative
    // to it; the newest commit and the authors are those of the whole repository.
    auto sub = git_history_stats(repo / "sub");
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->commits_analyzed, 1u);
    EXPECT_EQ(sub->last_commit, stats->last_commit);
    EXPECT_EQ(sub->authors, stats->authors);
    EXPECT_THAT(sub->hotspots, ElementsAre(Pair("s.txt", 1u)));

    // A folder no commit touches.
    fs::create_directories(repo / "vacío");
    auto empty = git_history_stats(repo / "vacío");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->commits_analyzed, 0u);
    EXPECT_EQ(empty->last_commit, stats->last_commit);
    EXPECT_TRUE(empty->hotspots.empty());
}

TEST_F(GitTest, HotspotsKeepTheFiftyMostChangedThenPathOrder) {
    init();
    for (int i = 0; i < 60; ++i) write(fmt_name(i), "1\n");
    write("zz.txt", "1\n");
    commit("muchos", "Ana", "2024-01-01T10:00:00+00:00");
    write("zz.txt", "2\n");
    commit("otra vez zz", "Ana", "2024-01-02T10:00:00+00:00");

    auto stats = git_history_stats(repo);
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->commits_analyzed, 2u);
    ASSERT_EQ(stats->hotspots.size(), 50u);
    EXPECT_EQ(stats->hotspots.at("zz.txt"), 2u);
    // Equal counts keep path order: f00 … f48 stay, f49 … f59 drop out.
    EXPECT_EQ(stats->hotspots.begin()->first, "f00.txt");
    EXPECT_TRUE(stats->hotspots.count("f48.txt"));
    EXPECT_FALSE(stats->hotspots.count("f49.txt"));
}

TEST_F(GitTest, HistoryReadsOnlyTheNewestFiveHundredCommits) {
    init();
    // 501 commits, each changing f.txt, in one fast-import stream.
    std::string stream;
    for (int i = 1; i <= 501; ++i) {
        std::string content = std::to_string(i) + "\n";
        std::string message = "c" + std::to_string(i) + "\n";
        stream += "commit refs/heads/main\n";
        stream += "committer Robot <robot@example.com> " + std::to_string(1700000000 + i) + " +0000\n";
        stream += "data " + std::to_string(message.size()) + "\n" + message;
        stream += "M 100644 inline f.txt\n";
        stream += "data " + std::to_string(content.size()) + "\n" + content + "\n";
    }
    git({"fast-import", "--quiet"}, std::nullopt, stream);
    git({"reset", "-q", "--hard", "main"});

    auto stats = git_history_stats(repo);
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->commits_analyzed, 500u);
    EXPECT_THAT(stats->hotspots, ElementsAre(Pair("f.txt", 500u)));
    EXPECT_THAT(stats->authors, ElementsAre("501\tRobot <robot@example.com>"));
}

TEST_F(GitTest, RepositoryWithoutCommits) {
    init();
    write("a.txt", "1\n");
    auto stats = git_history_stats(repo);
    ASSERT_TRUE(stats);
    EXPECT_EQ(*stats, GitHistory{});

    // Inside the git folder itself git is not in a work tree.
    EXPECT_FALSE(git_history_stats(repo / ".git"));
}

TEST_F(GitTest, NotARepositoryGivesNone) {
    write("a.txt", "1\n");
    EXPECT_FALSE(git_show_prefix(repo));
    EXPECT_FALSE(git_changed_files(repo));
    EXPECT_FALSE(git_diff_names(repo, "HEAD"));
    EXPECT_FALSE(git_history_stats(repo));
    // Nor a folder that does not exist.
    EXPECT_FALSE(git_history_stats(repo / "no-existe"));
}

TEST_F(GitTest, GitMissingFromPathGivesNone) {
    init();
    write("a.txt", "1\n");
    commit("primero", "Ana", "2024-01-01T10:00:00+00:00");
    fs::create_directories(tmp_.path() / "bin-vacío");
    ScopedEnv::set("PATH", (tmp_.path() / "bin-vacío").string());
    EXPECT_FALSE(git_show_prefix(repo));
    EXPECT_FALSE(git_changed_files(repo));
    EXPECT_FALSE(git_diff_names(repo, "HEAD"));
    EXPECT_FALSE(git_history_stats(repo));
}

// Sets short deadlines for one test and puts the previous ones back.
class ShortDeadlines {
public:
    explicit ShortDeadlines(GitDeadlines d) : saved_(git_deadlines()) { set_git_deadlines(d); }
    ~ShortDeadlines() { set_git_deadlines(saved_); }

private:
    GitDeadlines saved_;
};

TEST_F(GitTest, RunPastItsDeadlineIsKilledAndCountsAsFailed) {
    init();
    write("a.txt", "1\n");
    commit("primero", "Ana", "2024-01-01T10:00:00+00:00");
    ShortDeadlines deadlines({std::chrono::milliseconds(200), std::chrono::milliseconds(300)});

    // A named pipe git reads as an ignore file blocks it until its deadline.
    if (!testing::make_fifo(repo / ".gitignore")) GTEST_SKIP() << testing::kNoFifos;
    EXPECT_FALSE(git_changed_files(repo));
    auto r = run_git(repo, {"status", "--porcelain"}, std::chrono::milliseconds(200));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->timed_out);
    EXPECT_EQ(r->exit_code, std::nullopt);

    // A git that never ends: each query gives none, and what it started ends
    // with it. (In a folder of its own: the repository's has expired.) The
    // first query that expires is the only one run in a folder; each attempt
    // takes a new one, until git had named its grandchild before its deadline.
    const fs::path bin = tmp_.path() / "bin-lento";
    const fs::path pid_file = tmp_.path() / "nieto.pid";
    write_text(bin / "git", "#!/bin/sh\n/bin/sleep 60 &\necho $! > '" + pid_file.string() + ".tmp'\n/bin/mv '" +
                                pid_file.string() + ".tmp' '" + pid_file.string() + "'\nwait\n");
    fs::permissions(bin / "git", fs::perms::owner_all);
    ScopedEnv::set("PATH", bin.string());
    int attempt = 0;
    testing::until_announced_before_time_out(std::chrono::milliseconds(1000), [&](std::chrono::milliseconds limit) {
        const fs::path other = tmp_.path() / ("otro-" + std::to_string(++attempt));
        fs::create_directories(other);
        fs::remove(pid_file);
        set_git_deadlines({limit, limit});
        EXPECT_FALSE(git_show_prefix(other));
        EXPECT_FALSE(git_diff_names(other, "HEAD"));
        EXPECT_FALSE(git_history_stats(other));
        if (!fs::exists(pid_file)) return false;
        // Killed with git's group; a moment may pass before it is reaped.
        const pid_t grandchild = std::stoi(testing::read_text(pid_file));
        auto alive = [&] {
            try {
                auto stat = testing::read_text("/proc/" + std::to_string(grandchild) + "/stat");
                auto state = stat.find(") ");
                return state != std::string::npos && stat[state + 2] != 'Z';
            } catch (const std::exception&) {
                return false;  // gone meanwhile
            }
        };
        // Up to 30 s: its end may wait its turn on a loaded machine.
        for (int i = 0; i < 1500 && fs::exists("/proc/" + std::to_string(grandchild)) && alive(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_FALSE(fs::exists("/proc/" + std::to_string(grandchild)) && alive())
            << "a process git started outlived the run";
        return true;
    });
}

// Puts a `git` first on PATH that notes the folder and arguments of each run
// in `log`, then runs the real git (or, with `body`, does that instead).
void wrap_git(const fs::path& bin, const fs::path& log, const std::string& body = "") {
    const auto real = platform::find_program("git");
    ASSERT_TRUE(real);
    write_text(bin / "git", "#!/bin/sh\necho \"$PWD $*\" >> '" + log.string() + "'\n" +
                                (body.empty() ? "exec '" + real->string() + "' \"$@\"\n" : body));
    fs::permissions(bin / "git", fs::perms::owner_all);
    ScopedEnv::set("PATH", bin.string());
}

TEST_F(GitTest, AfterAQueryExpiresNoneOfThatTreeWaitsAgain) {
    init();
    write("a.txt", "1\n");
    write("sub/b.txt", "1\n");
    commit("primero", "Ana", "2024-01-01T10:00:00+00:00");
    const fs::path elsewhere = tmp_.path() / "otro";
    fs::create_directories(elsewhere);
    git({"init", "-q", "-b", "main"}, elsewhere);
    if (!testing::make_fifo(repo / ".gitignore")) GTEST_SKIP() << testing::kNoFifos;
    const fs::path log = tmp_.path() / "git.log";
    wrap_git(tmp_.path() / "bin", log);
    ShortDeadlines deadlines({std::chrono::milliseconds(1000), std::chrono::milliseconds(1000)});
    auto runs = [&] { return fs::exists(log) ? testing::lines_of(testing::read_text(log)).size() : 0u; };

    // The status blocks on the ignore file until its deadline.
    EXPECT_FALSE(git_changed_files(repo));
    const auto first = runs();
    EXPECT_GE(first, 1u);  // the prefix, then the status that expires
    // Every later query there, above or below, is given up at once, git not run.
    EXPECT_FALSE(git_changed_files(repo));
    EXPECT_FALSE(git_show_prefix(repo / "sub"));
    EXPECT_FALSE(git_diff_names(repo / "sub", "HEAD"));
    EXPECT_FALSE(git_history_stats(repo));
    auto again = run_git(repo / "sub", {"status"}, std::chrono::milliseconds(1000));
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->timed_out);
    EXPECT_EQ(runs(), first);
    // Another tree is asked as before.
    EXPECT_EQ(git_show_prefix(elsewhere), "");
    EXPECT_EQ(runs(), first + 1);
}

TEST_F(GitTest, DiffAgainstARevisionHasTheLongDeadline) {
#ifdef _WIN32
    GTEST_SKIP() << "a shell script stands in for git";
#endif
    // A diff that takes longer than a folder query may, well within the long deadline.
    const fs::path log = tmp_.path() / "git.log";
    wrap_git(tmp_.path() / "bin", log, "/bin/sleep 1\nprintf 'a.txt\\000'\n");
    ShortDeadlines deadlines({std::chrono::milliseconds(200), std::chrono::milliseconds(20'000)});
    auto names = git_diff_names(repo, "HEAD");
    ASSERT_TRUE(names);
    EXPECT_THAT(*names, ElementsAre("a.txt"));
}

TEST_F(GitTest, ChangedFilesCoverEveryKindOfChange) {
    init();
    git({"config", "status.renames", "copies"});
    write("a.txt", lines(1, 100));
    write("c.txt", lines(200, 260));
    write("old.txt", lines(300, 400));
    write("del.txt", "borrar\n");
    write("mod.txt", "antes\n");
    write(" p/in.txt", "dentro\n");
    write("fuera.txt", lines(500, 600));
    commit("primero", "Ana", "2024-01-01T10:00:00+00:00");

    git({"mv", "a.txt", "b c.txt"});                 // staged rename: "R  b c.txt\0a.txt"
    fs::rename(repo / "old.txt", repo / "new.txt");  // work-tree rename: " R new.txt\0old.txt"
    git({"add", "-N", "new.txt"});
    fs::copy_file(repo / "c.txt", repo / "d.txt");  // staged copy: "C  d.txt\0c.txt"
    write("c.txt", lines(200, 261));
    git({"add", "c.txt", "d.txt"});
    fs::remove(repo / "del.txt");
    write("mod.txt", "después\n");
    write("new dir/deep/x.txt", "1\n");
    write("n\xE9.txt", "latin-1\n");
    write(" p/in.txt", "cambiado\n");
    write(" p/ü y.txt", "nuevo\n");
    git({"mv", "fuera.txt", " p/movido.txt"});  // renamed into the sub-folder

    // The status really holds both kinds of rename and a copy.
    std::string status = git({"-c", "core.quotePath=false", "status", "--porcelain", "-z"});
    ASSERT_NE(status.find(std::string("R  b c.txt\0a.txt\0", 17)), std::string::npos) << status;
    ASSERT_NE(status.find(std::string(" R new.txt\0old.txt\0", 19)), std::string::npos) << status;
    ASSERT_NE(status.find(std::string("C  d.txt\0c.txt\0", 15)), std::string::npos) << status;

    auto files = git_changed_files(repo);
    ASSERT_TRUE(files);
    // Both names of every rename and copy.
    EXPECT_EQ(*files, (std::set<std::string>{" p/in.txt", " p/movido.txt", " p/ü y.txt", "a.txt", "b c.txt", "c.txt",
                                             "d.txt", "del.txt", "fuera.txt", "mod.txt", "n\xE9.txt",
                                             "new dir/deep/x.txt", "new.txt", "old.txt"}));

    // A project in a sub-folder (whose name begins with a blank) sees only its
    // own files, relative to itself.
    EXPECT_EQ(git_show_prefix(repo / " p"), " p/");
    EXPECT_EQ(git_show_prefix(repo), "");
    auto inside = git_changed_files(repo / " p");
    ASSERT_TRUE(inside);
    // A rename from outside leaves out its old name.
    EXPECT_EQ(*inside, (std::set<std::string>{"in.txt", "movido.txt", "ü y.txt"}));
}

TEST_F(GitTest, CleanWorkTreeHasNoChangedFiles) {
    init();
    write("a.txt", "1\n");
    commit("primero", "Ana", "2024-01-01T10:00:00+00:00");
    auto files = git_changed_files(repo);
    ASSERT_TRUE(files);
    EXPECT_TRUE(files->empty());
}

TEST_F(GitTest, DiffNamesSinceARevision) {
    init();
    write("a.txt", "1\n");
    write("sub/b.txt", "1\n");
    write("sub/c d.txt", "1\n");
    commit("primero", "Ana", "2024-01-01T10:00:00+00:00");
    write("a.txt", "2\n");
    write("sub/\xE9.txt", "1\n");
    commit("segundo", "Ana", "2024-01-02T10:00:00+00:00");
    write("sub/c d.txt", "2\n");  // not committed: git diff REV compares with the work tree

    EXPECT_THAT(*git_diff_names(repo, "HEAD~1"), ElementsAre("a.txt", "sub/c d.txt", "sub/\xE9.txt"));
    EXPECT_THAT(*git_diff_names(repo / "sub", "HEAD~1"), ElementsAre("c d.txt", "\xE9.txt"));
    EXPECT_THAT(*git_diff_names(repo, "HEAD"), ElementsAre("sub/c d.txt"));

    // A revision that could be read as an option is refused before git runs:
    // were it run, "--output=" would make git write that file.
    fs::path out = tmp_.path() / "escrito.txt";
    for (const std::string& rev : std::vector<std::string>{"-x", "--output=" + out.string(), "-", "no-existe", ""}) {
        EXPECT_FALSE(git_diff_names(repo, rev)) << rev;
    }
    EXPECT_FALSE(fs::exists(out));
}

TEST(CommandOutputText, DecodesAndTrimsUnicodeWhiteSpace) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    // clang-format off
    const Case cases[] = {
        {"  hola\r\n", "hola"},
        {"\xC2\xA0\xE3\x80\x80" "a b\xE2\x80\xA8\n", "a b"},  // no-break space, ideographic space, line separator
        {"\xE9t\xE9", "\xEF\xBF\xBDt\xEF\xBF\xBD"},               // Latin-1 bytes become U+FFFD
        {"a\xE2\x82", "a\xEF\xBF\xBD"},                            // a cut sequence is one U+FFFD
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate: one per byte
        {"\n\t ", ""},
    };
    // clang-format on
    for (const auto& c : cases) {
        platform::ProcessResult r;
        r.stdout_bytes = c.bytes;
        EXPECT_EQ(command_output_text(r), c.text) << c.bytes;
    }
}

TEST(GitCommand, PreparesARunInTheFolder) {
    auto options = git_command("/algún/sitio");
    EXPECT_EQ(options.program, "git");
    EXPECT_THAT(options.args, ElementsAre("-c", "core.quotePath=false"));
    EXPECT_EQ(options.cwd, fs::path("/algún/sitio"));
    EXPECT_EQ(options.stdin_mode, platform::StdinMode::Null);
    EXPECT_EQ(options.stdout_mode, platform::OutputMode::Capture);
    EXPECT_EQ(options.stderr_mode, platform::OutputMode::Capture);
    EXPECT_FALSE(options.timeout);
}

}  // namespace
}  // namespace zorv::scan
