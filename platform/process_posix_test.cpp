#include "platform/process.hpp"

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <set>
#include <sstream>
#include <thread>

#include "platform/lock.hpp"
#include "platform/process_test_child.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/env.hpp"
#include "tests/support/time_out_race.hpp"

namespace zorv::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A script run by /bin/sh (tests only: the runner itself never adds a shell).
ProcessOptions sh(const std::string& script) {
    ProcessOptions o;
    o.program = "sh";
    o.args = {"-c", script};
    // A safety net so a broken runner fails the test instead of hanging it.
    o.timeout = 60s;
    return o;
}

using testing::ScopedEnv;

}  // namespace

ProcessOptions child_doing(std::vector<std::string> steps) {
    // Each step as /bin/sh does it; texts go through printf's %s unchanged.
    auto quoted = [](const std::string& text) {
        std::string out = "'";
        for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out + "'";
    };
    std::string script;
    for (const auto& step : steps) {
        const auto colon = step.find(':');
        const std::string verb = step.substr(0, colon);
        const std::string arg = colon == std::string::npos ? "" : step.substr(colon + 1);
        if (!script.empty()) script += "; ";
        if (verb == "print") {
            script += "printf %s " + quoted(arg);
        } else if (verb == "eprint") {
            script += "printf %s " + quoted(arg) + " >&2";
        } else if (verb == "out") {
            script += "head -c " + arg + " /dev/zero";
        } else if (verb == "both") {
            // Both at the same time, neither waiting for the other.
            script += "head -c " + arg + " /dev/zero | tr '\\0' e >&2 & ";
            script += "head -c " + arg + " /dev/zero | tr '\\0' o; wait";
        } else if (verb == "cat") {
            script += "cat";
        } else if (verb == "sleep") {
            const int ms = std::stoi(arg);
            script += "sleep " + std::to_string(ms / 1000) + "." + std::to_string(1000 + ms % 1000).substr(1);
        } else if (verb == "exit") {
            script += "exit " + arg;
        } else {
            ADD_FAILURE() << "unknown step " << step;
        }
    }
    return sh(script);
}

namespace {

class ScopedCwd {
public:
    explicit ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
    ~ScopedCwd() { fs::current_path(old_); }

private:
    fs::path old_;
};

TEST(RunProcessTest, StdinPipeToChildThatNeverReads) {
    // SIGPIPE is left at its default here: a write to a closed pipe must not kill us.
    auto old = std::signal(SIGPIPE, SIG_DFL);
    for (const char* script : {"exec 0<&-; sleep 0.2; echo fin", "sleep 0.2; echo fin", "echo fin"}) {
        SCOPED_TRACE(script);
        auto o = sh(script);
        o.stdin_mode = StdinMode::Pipe;
        o.stdin_data = std::string(4'000'000, 'x');
        auto r = run_process(o);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.stdout_bytes, "fin\n");
    }
    sigset_t pending;
    sigemptyset(&pending);
    ASSERT_EQ(::sigpending(&pending), 0);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    sigset_t mask;
    ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &mask), 0);
    EXPECT_EQ(sigismember(&mask, SIGPIPE), 0);
    std::signal(SIGPIPE, old);
}

TEST(RunProcessTest, TimeoutKillsChildThatIgnoresTerm) {
    // Until the child's line came before the time-out: what it wrote is kept.
    testing::until_announced_before_time_out(500ms, [](std::chrono::milliseconds limit) {
        auto o = sh("trap '' TERM; echo empezó; sleep 300");
        o.timeout = limit;
        auto begin = Clock::now();
        auto r = run_process(o);
        auto elapsed = Clock::now() - begin;
        EXPECT_TRUE(r.timed_out);
        EXPECT_FALSE(r.exit_code.has_value());
        EXPECT_GE(r.duration, limit);
        EXPECT_LT(elapsed, limit + 120s);  // far below the child's own 300 s
        if (r.stdout_bytes.empty()) return false;
        EXPECT_EQ(r.stdout_bytes, "empezó\n");
        return true;
    });
}

// Reaps orphans handed to us and waits until no process of the group is left
// (up to 60 s: the ends of killed processes may wait their turn on a loaded
// machine).
bool group_gone(pid_t pgid) {
    auto until = Clock::now() + 60s;
    while (Clock::now() < until) {
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        if (::kill(-pgid, 0) != 0 && errno == ESRCH) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

TEST(RunProcessTest, TimeoutKillsTheWholeGroup) {
    // Orphans come to this process, so their ends can be reaped and checked.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // Until the child has started its own and named the group before the time-out.
    testing::until_announced_before_time_out(500ms, [](std::chrono::milliseconds limit) {
        auto o = sh("sleep 300 & echo $$; wait");
        o.timeout = limit;
        auto begin = Clock::now();
        auto r = run_process(o);
        EXPECT_LT(Clock::now() - begin, limit + 120s);  // far below the child's own 300 s
        EXPECT_TRUE(r.timed_out);
        if (!r.stdout_bytes.ends_with("\n")) return false;
        pid_t pgid = std::stoi(r.stdout_bytes);
        EXPECT_GT(pgid, 1);
        EXPECT_TRUE(pgid > 1 && group_gone(pgid));
        return true;
    });
}

TEST(RunProcessTest, GrandchildOutsideTheGroupCannotHoldUsAfterTimeout) {
    // The grandchild leaves the group and keeps standard output open.
    // Until the grandchild had left and been named before the time-out (one
    // that had not started yet went with the group).
    testing::until_announced_before_time_out(500ms, [](std::chrono::milliseconds limit) {
        auto o = sh("setsid sleep 300 & echo $!; wait");
        o.timeout = limit;
        auto begin = Clock::now();
        auto r = run_process(o);
        EXPECT_LT(Clock::now() - begin, limit + 120s);  // far below the grandchild's own 300 s
        EXPECT_TRUE(r.timed_out);
        if (!r.stdout_bytes.ends_with("\n")) return false;
        pid_t escaped = std::stoi(r.stdout_bytes);
        EXPECT_GT(escaped, 1);
        if (escaped > 1) ::kill(escaped, SIGKILL);
        return true;
    });
}

TEST(RunProcessTest, ChildThatExitsLeavingAGrandchildOnItsOutput) {
    auto o = sh("sleep 30 & echo $$");
    o.timeout.reset();
    auto begin = Clock::now();
    auto r = run_process(o);
    EXPECT_LT(Clock::now() - begin, 5s);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0);
    pid_t pgid = std::stoi(r.stdout_bytes);
    ASSERT_GT(pgid, 1);
    EXPECT_EQ(r.stdout_bytes, std::to_string(pgid) + "\n");
    ::kill(-pgid, SIGKILL);
}

TEST(RunProcessTest, KillGroupOnExitEndsWhatTheChildLeftBehind) {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    auto o = sh("sleep 30 & echo $$");
    o.kill_group_on_exit = true;
    auto begin = Clock::now();
    auto r = run_process(o);
    EXPECT_LT(Clock::now() - begin, 15s);
    EXPECT_EQ(r.exit_code, 0);
    pid_t pgid = std::stoi(r.stdout_bytes);
    ASSERT_GT(pgid, 1);
    EXPECT_TRUE(group_gone(pgid));
}

// Whether `pid` is gone (reaping what comes to us), waiting up to 60 s.
bool process_gone(pid_t pid) {
    auto until = Clock::now() + 60s;
    while (Clock::now() < until) {
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// Runs `options` in a forked process and kills that process with SIGKILL
// once the child script has written its process ID to `marker`; returns
// the ID.
pid_t kill_runner_during(const ProcessOptions& options, const fs::path& marker) {
    pid_t runner = ::fork();
    if (runner == 0) {
        try {
            run_process(options);
        } catch (...) {
        }
        ::_exit(0);
    }
    auto until = Clock::now() + 60s;  // the announcement may wait its turn on a loaded machine
    while (!fs::exists(marker) && Clock::now() < until) std::this_thread::sleep_for(10ms);
    pid_t pid = std::stoi(testing::read_text(marker));
    ::kill(runner, SIGKILL);
    ::waitpid(runner, nullptr, 0);
    return pid;
}

TEST(RunProcessTest, ChildEndsWithUsEvenWhenWeAreKilled) {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    for (bool kill_group : {false, true}) {
        SCOPED_TRACE(kill_group);
        testing::TempDir tmp;
        const fs::path marker = tmp.path() / "pid";
        const fs::path lock = tmp.path() / "group.lock";
        auto o = sh("sleep 30 & echo $$ > '" + marker.string() + ".tmp'; mv '" + marker.string() + ".tmp' '" +
                    marker.string() + "'; wait");
        o.kill_group_on_exit = kill_group;
        if (kill_group) o.group_lock = lock;
        pid_t child = kill_runner_during(o, marker);
        ASSERT_GT(child, 1);
        // The child itself always goes with us; with kill_group_on_exit,
        // what it started in its group goes too, and only then the lock.
        EXPECT_TRUE(process_gone(child));
        if (kill_group) {
            EXPECT_TRUE(group_gone(child));
            EXPECT_TRUE(FileLock::lock_with_retry(lock, 20ms, 60s).has_value());
        }
        ::kill(-child, SIGKILL);
        EXPECT_TRUE(group_gone(child));
    }
}

TEST(RunProcessTest, GroupLockIsHeldWhileTheChildRuns) {
    testing::TempDir tmp;
    const fs::path lock = tmp.path() / "group.lock";
    auto o = sh("flock -n '" + lock.string() + "' true; echo $?");
    o.kill_group_on_exit = true;
    o.group_lock = lock;
    auto r = run_process(o);
    EXPECT_EQ(r.stdout_bytes, "1\n");  // busy for the child
    {
        // Free again once the run is over; a lock held elsewhere refuses the start.
        auto held = FileLock::try_lock(lock);
        ASSERT_TRUE(held);
        try {
            run_process(o);
            ADD_FAILURE() << "started";
        } catch (const SpawnError& e) {
            EXPECT_EQ(e.os_error(), EBUSY);
        }
    }
    EXPECT_EQ(run_process(o).stdout_bytes, "1\n");
}

// Runs `run_process` with stop_with_us in a forked process, sends it `sig`
// once the child script has started, and returns how the forked process ended
// together with the child's process group.
struct StoppedRun {
    int status = 0;
    pid_t pgid = 0;
};
StoppedRun stop_a_run_with(int sig, const fs::path& marker, bool ignore_hup = false) {
    pid_t runner = ::fork();
    if (runner == 0) {
        if (ignore_hup) std::signal(SIGHUP, SIG_IGN);
        auto o = sh("trap '' TERM INT HUP; sleep 30 & echo $$ > '" + marker.string() + ".tmp'; mv '" + marker.string() +
                    ".tmp' '" + marker.string() + "'; wait");
        o.stop_with_us = true;
        try {
            run_process(o);
        } catch (...) {
            ::_exit(90);
        }
        ::_exit(91);
    }
    StoppedRun out;
    auto until = Clock::now() + 60s;  // the announcement may wait its turn on a loaded machine
    while (!fs::exists(marker) && Clock::now() < until) std::this_thread::sleep_for(10ms);
    out.pgid = std::stoi(testing::read_text(marker));
    ::kill(runner, sig);
    if (ignore_hup) {
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(::waitpid(runner, &out.status, WNOHANG), 0) << "an ignored SIGHUP ended the run";
        ::kill(runner, SIGTERM);
    }
    ::waitpid(runner, &out.status, 0);
    return out;
}

TEST(RunProcessTest, StopSignalEndsTheChildGroupThenUsBySameSignal) {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        testing::TempDir tmp;
        auto run = stop_a_run_with(sig, tmp.path() / "started");
        EXPECT_TRUE(WIFSIGNALED(run.status)) << sig;
        if (WIFSIGNALED(run.status)) {
            EXPECT_EQ(WTERMSIG(run.status), sig);
        }
        EXPECT_TRUE(group_gone(run.pgid)) << sig;
    }
}

TEST(RunProcessTest, IgnoredStopSignalStaysIgnored) {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    testing::TempDir tmp;
    auto run = stop_a_run_with(SIGHUP, tmp.path() / "started", true);
    EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGTERM);
    EXPECT_TRUE(group_gone(run.pgid));
}

TEST(RunProcessTest, ChildRunsInItsOwnProcessGroup) {
    auto r = run_process(sh("ps -o pgid= -p $$ | tr -d ' '; echo $$"));
    std::istringstream lines(r.stdout_bytes);
    std::string pgid, pid;
    std::getline(lines, pgid);
    std::getline(lines, pid);
    EXPECT_EQ(pgid, pid);
    EXPECT_NE(pgid, std::to_string(::getpgrp()));
}

TEST(RunProcessTest, DeathBySignalIs128PlusN) {
    EXPECT_EQ(run_process(sh("kill -KILL $$")).exit_code, 128 + SIGKILL);
    EXPECT_EQ(run_process(sh("kill -TERM $$; sleep 5")).exit_code, 128 + SIGTERM);
}

TEST(RunProcessTest, ChildStartsWithDefaultSigpipeAndEmptyMask) {
    // Even when we ignore SIGPIPE and block SIGTERM, the child does not.
    auto old = std::signal(SIGPIPE, SIG_IGN);
    sigset_t term, saved;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &term, &saved), 0);

    auto r = run_process(sh("(yes; echo $? >&2) | head -n 1 >/dev/null"));
    EXPECT_EQ(r.stderr_bytes, std::to_string(128 + SIGPIPE) + "\n");
    EXPECT_EQ(run_process(sh("kill -TERM $$; sleep 5")).exit_code, 128 + SIGTERM);

    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    std::signal(SIGPIPE, old);
}

TEST(RunProcessTest, StartFailuresAreSpawnErrors) {
    testing::TempDir tmp;
    auto plain = tmp.path() / "plain.txt";
    testing::write_text(plain, "texto\n");
    ::chmod(plain.c_str(), 0644);
    auto no_shebang = tmp.path() / "raw";
    testing::write_text(no_shebang,
                        "\x7f"
                        "ELF garbage");
    ::chmod(no_shebang.c_str(), 0755);

    struct Case {
        std::string program;
        std::optional<fs::path> cwd;
        int errno_value;
    } cases[] = {
        {"zorv-no-such-program-3f9a", std::nullopt, ENOENT},
        {"/nonexistent/zorv-program", std::nullopt, ENOENT},
        {"", std::nullopt, ENOENT},
        {plain.string(), std::nullopt, EACCES},
        {tmp.path().string(), std::nullopt, EACCES},
        {no_shebang.string(), std::nullopt, ENOEXEC},
        {"true", tmp.path() / "missing", ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        ProcessOptions o;
        o.program = c.program;
        o.cwd = c.cwd;
        try {
            run_process(o);
            ADD_FAILURE() << "started";
        } catch (const SpawnError& e) {
            EXPECT_EQ(e.program(), c.program);
            EXPECT_EQ(e.os_error(), c.errno_value);
        }
    }

    // Starting and failing is not a start failure.
    ProcessOptions fails;
    fails.program = "false";
    EXPECT_EQ(run_process(fails).exit_code, 1);
}

TEST(RunProcessTest, EmptyAndRelativePathEntriesAreNotSearched) {
    testing::TempDir tmp;
    auto tool = tmp.path() / "bin" / "zorv-probe-tool";
    testing::write_text(tool, "#!/bin/sh\necho encontrado\n");
    ::chmod(tool.c_str(), 0755);
    ScopedCwd cwd(tmp.path());
    {
        ScopedEnv path{{"PATH", "bin::.:./bin:/usr/bin:/bin"}};
        EXPECT_FALSE(find_program("zorv-probe-tool").has_value());
        ScopedCwd inside(tmp.path() / "bin");
        EXPECT_FALSE(find_program("zorv-probe-tool").has_value());
        ProcessOptions o;
        o.program = "zorv-probe-tool";
        EXPECT_THROW(run_process(o), SpawnError);
    }
    {
        auto abs = (tmp.path() / "bin").string() + ":/usr/bin:/bin";
        ScopedEnv path{{"PATH", abs}};
        EXPECT_EQ(find_program("zorv-probe-tool"), tool);
        ProcessOptions o;
        o.program = "zorv-probe-tool";
        auto r = run_process(o);
        EXPECT_EQ(r.stdout_bytes, "encontrado\n");
    }
    // A name with '/' is used as given.
    EXPECT_EQ(find_program("./bin/zorv-probe-tool"), fs::path("./bin/zorv-probe-tool"));
}

TEST(RunProcessTest, EnvironmentAddedReplacedAndRemoved) {
    ScopedEnv env{{"ZORV_T_KEEP", "1"}, {"ZORV_T_DROP", "2"}, {"ZORV_T_REPLACE", "viejo"}};
    ProcessOptions o;
    o.program = "env";
    o.env = {{"ZORV_T_REPLACE", "nuevo"}, {"ZORV_T_ADDED", "a=b c"}};
    o.env_remove = {"ZORV_T_DROP", "ZORV_T_NOT_SET"};
    auto r = run_process(o);
    ASSERT_EQ(r.exit_code, 0);
    std::map<std::string, int> seen;
    std::map<std::string, std::string> values;
    std::istringstream lines(r.stdout_bytes);
    for (std::string line; std::getline(lines, line);) {
        auto eq = line.find('=');
        auto key = line.substr(0, eq);
        ++seen[key];
        values[key] = line.substr(eq + 1);
    }
    EXPECT_EQ(values["ZORV_T_KEEP"], "1");
    EXPECT_EQ(seen.count("ZORV_T_DROP"), 0u);
    EXPECT_EQ(seen["ZORV_T_REPLACE"], 1);
    EXPECT_EQ(values["ZORV_T_REPLACE"], "nuevo");
    EXPECT_EQ(values["ZORV_T_ADDED"], "a=b c");
}

TEST(RunProcessTest, RunsInTheGivenFolder) {
    testing::TempDir tmp;
    fs::create_directories(tmp.path() / "sub dir");
    ProcessOptions o;
    o.program = "pwd";
    o.cwd = tmp.path() / "sub dir";
    auto r = run_process(o);
    EXPECT_EQ(r.stdout_bytes, fs::canonical(tmp.path() / "sub dir").string() + "\n");
}

TEST(RunProcessTest, ArgumentsAreNotInterpreted) {
    ProcessOptions o;
    o.program = "printf";
    o.args = {"%s|", "$HOME", "a b", "*", "; echo no", ""};
    auto r = run_process(o);
    EXPECT_EQ(r.stdout_bytes, "$HOME|a b|*|; echo no||");
}

TEST(RunProcessTest, OurDescriptorsAreNotInherited) {
    testing::TempDir tmp;
    auto held = FileLock::try_lock(tmp.path() / "held.lock");
    ASSERT_TRUE(held);
    // ls lists its own descriptors: only the standard ones may be pipes, and
    // nothing of ours (the lock file, the other pipe ends) may be there.
    ProcessOptions o;
    o.program = "ls";
    o.args = {"-l", "/proc/self/fd"};
    o.stdin_mode = StdinMode::Pipe;
    o.stdin_data = "x";
    // Descriptors this test process itself inherited without close-on-exec
    // pass on to the child too; they are not ours.
    std::set<std::string> inherited;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        auto target = fs::read_symlink(entry.path(), ec);
        if (!ec) inherited.insert(entry.path().filename().string() + " " + target.string());
    }
    auto r = run_process(o);
    ASSERT_EQ(r.exit_code, 0);
    std::istringstream lines(r.stdout_bytes);
    for (std::string line; std::getline(lines, line);) {
        // "lrwx------ 1 root root 64 ... 3 -> /path"
        auto arrow = line.find(" -> ");
        if (arrow == std::string::npos) continue;
        auto space = line.rfind(' ', arrow - 1);
        int fd = std::stoi(line.substr(space + 1, arrow - space - 1));
        auto target = line.substr(arrow + 4);
        line = std::to_string(fd) + " " + target;
        EXPECT_EQ(target.find("held.lock"), std::string::npos) << line;
        if (target.rfind("pipe:", 0) == 0 && inherited.count(line) == 0) {
            EXPECT_LE(fd, 2) << line;
        }
    }
}

// Sends `sig` to this process as soon as `file` has content (the child wrote
// its process ID there), from a helper thread.
std::thread signal_when_written(const fs::path& file, int sig) {
    return std::thread([file, sig] {
        auto until = Clock::now() + 20s;
        std::error_code ec;
        while (Clock::now() < until && (!fs::exists(file, ec) || fs::file_size(file, ec) == 0)) {
            std::this_thread::sleep_for(5ms);
        }
        std::this_thread::sleep_for(50ms);
        ::kill(::getpid(), sig);
    });
}

pid_t first_pid_in(const fs::path& file) { return std::stoi(testing::read_text(file)); }

TEST(RunProcessTest, ForwardedSignalStopsTheChildsGroupAndInterrupts) {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        testing::TempDir tmp;
        fs::path ready = tmp.path() / "pid";
        // The background sleep ignores SIGINT (a shell's asynchronous command):
        // it is what is left of the group once the shell has gone.
        auto o = sh("sleep 30 & echo $$ > '" + ready.string() + "'; wait");
        o.forward_signals = true;
        auto sender = signal_when_written(ready, sig);
        auto begin = Clock::now();
        int caught = 0;
        try {
            run_process(o);
        } catch (const Interrupted& e) {
            caught = e.signal;
        }
        sender.join();
        EXPECT_EQ(caught, sig);
        EXPECT_LT(Clock::now() - begin, 4s);
        EXPECT_TRUE(group_gone(first_pid_in(ready)));
    }
}

TEST(RunProcessTest, ChildThatIgnoresTheForwardedSignalIsKilledAfterTheGrace) {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    testing::TempDir tmp;
    fs::path ready = tmp.path() / "pid";
    auto o = sh("trap '' INT; echo $$ > '" + ready.string() + "'; sleep 30");
    o.forward_signals = true;
    o.stop_grace = 300ms;
    auto sender = signal_when_written(ready, SIGINT);
    auto begin = Clock::now();
    EXPECT_THROW(run_process(o), Interrupted);
    sender.join();
    EXPECT_LT(Clock::now() - begin, 5s);
    EXPECT_TRUE(group_gone(first_pid_in(ready)));
}

TEST(RunProcessTest, ForwardingLeavesNormalEndsAndOurHandlersAlone) {
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGINT, nullptr, &before), 0);
    auto o = sh("exit 3");
    o.forward_signals = true;
    EXPECT_EQ(run_process(o).exit_code, 3);
    struct sigaction after {};
    ASSERT_EQ(::sigaction(SIGINT, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    // Without a terminal on standard input nothing is handed over.
    o.foreground_terminal = true;
    o.stdin_mode = StdinMode::Inherit;
    EXPECT_EQ(run_process(o).exit_code, 3);
}

}  // namespace
}  // namespace zorv::platform
