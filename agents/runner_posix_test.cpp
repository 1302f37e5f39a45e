#include "agents/runner.hpp"

#include <sys/prctl.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "agents/adapter_command.hpp"
#include "platform/error.hpp"
#include "platform/lock.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/time_out_race.hpp"

// The agents of these tests are shell scripts, and their grandchildren are
// found and reaped as this process's own.
namespace zorv::agents {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kRunnerTask = "---\ntask_id: T-001\n---\n# Objetivo\nhola\n";

// An approved adapter that runs `script` with /bin/sh; `extra` follows as $0, $1, ...
project::AdapterConfig sh_adapter(const std::string& script, std::vector<std::string> extra = {}) {
    project::AdapterConfig a;
    a.command = "sh";
    a.args = {"-c", script};
    a.args.insert(a.args.end(), extra.begin(), extra.end());
    a.trusted = true;
    return a;
}

class RunnerTest : public ::testing::Test {
protected:
    AgentOutcome run(const project::AdapterConfig& adapter, std::uint64_t timeout_secs = 60) {
        return run_adapter(adapter, tmp.path() / "T-001.md", kRunnerTask, tmp.path(), timeout_secs);
    }
    std::string refusal(const project::AdapterConfig& adapter) {
        try {
            run(adapter);
        } catch (const platform::Error& e) {
            return platform::render_error_report(e);
        }
        return "no error";
    }
    testing::TempDir tmp;
};

TEST_F(RunnerTest, ExitCodeAndStreamsInOrder) {
    auto only_err = run(sh_adapter("printf 'falló\\n' >&2; exit 3"));
    EXPECT_EQ(only_err.exit_code, 3);
    EXPECT_EQ(only_err.output, "falló\n");

    // Standard error follows standard output directly, even without a line feed.
    auto both = run(sh_adapter("printf 'err' >&2; printf 'sin salto'"));
    EXPECT_EQ(both.exit_code, 0);
    EXPECT_EQ(both.output, "sin saltoerr");

    // Invalid UTF-8 becomes U+FFFD.
    EXPECT_EQ(run(sh_adapter("printf 'a\\377b'")).output, "a\uFFFDb");
}

TEST_F(RunnerTest, OutputPastTheCapKeepsItsHeadAndTheMarker) {
    // 8 MiB minus one byte of "x", then "é" whose second byte falls past the cap, then 2 MiB more.
    auto r =
        run(sh_adapter("head -c 8388607 /dev/zero | tr '\\0' x; printf '\\303\\251'; "
                       "head -c 2097152 /dev/zero | tr '\\0' y; printf 'fin' >&2; exit 4"));
    EXPECT_EQ(r.exit_code, 4);
    std::string want(8388607, 'x');
    want += "\uFFFD";
    want += kTruncationMarker;
    want += "fin";
    ASSERT_EQ(r.output.size(), want.size());
    EXPECT_TRUE(r.output == want);
}

TEST_F(RunnerTest, TimeOuts) {
    // 0 s: killed at the first poll, no exit code.
    auto begin = Clock::now();
    auto zero = run(sh_adapter("echo empezó; sleep 30"), 0);
    EXPECT_FALSE(zero.exit_code.has_value());
    EXPECT_LT(Clock::now() - begin, 5s);

    // A time-out that no clock can hold means no deadline, never an instant kill.
    auto huge = run(sh_adapter("sleep 0.3; echo listo"), UINT64_MAX);
    EXPECT_EQ(huge.exit_code, 0);
    EXPECT_EQ(huge.output, "listo\n");
    EXPECT_FALSE(agent_timeout(UINT64_MAX).has_value());
    EXPECT_EQ(agent_timeout(900), std::chrono::milliseconds(900'000));
}

TEST_F(RunnerTest, TimeOutEndsAnAgentThatIgnoresTermAndLeavesAGrandchildOnItsOutput) {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // Until the agent has named its grandchild before the time-out ended it.
    testing::until_announced_before_time_out(
        std::uint64_t{2},
        [&](std::uint64_t seconds) {
            auto begin = Clock::now();
            auto r = run(sh_adapter("trap '' TERM; sleep 300 & echo $!; sleep 300"), seconds);
            auto elapsed = Clock::now() - begin;
            EXPECT_FALSE(r.exit_code.has_value());
            EXPECT_GE(r.duration_ms, seconds * 1000);
            EXPECT_LT(elapsed, std::chrono::seconds(seconds) + 120s);  // far below the agent's own 300 s
            if (!r.output.ends_with("\n")) return false;
            pid_t grandchild = std::stoi(r.output);
            // The kill is delivered asynchronously: give the orphan time to die
            // (its turn may be long in coming on a loaded machine), reaping it.
            for (int i = 0; i < 1500 && ::kill(grandchild, 0) == 0; ++i) {
                ::waitpid(grandchild, nullptr, WNOHANG);
                std::this_thread::sleep_for(20ms);
            }
            EXPECT_NE(::kill(grandchild, 0), 0) << "the grandchild outlived the run";
            return true;
        },
        5);
}

TEST_F(RunnerTest, AnAgentThatExitsTakesItsGrandchildrenWithIt) {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    auto begin = Clock::now();
    auto r = run(sh_adapter("sleep 60 & echo $!; exit 0"));
    EXPECT_LT(Clock::now() - begin, 15s);
    EXPECT_EQ(r.exit_code, 0);
    pid_t grandchild = std::stoi(r.output);
    // Orphans come to this process: reap it if it is a zombie, then it must be gone.
    for (int i = 0; i < 50 && ::kill(grandchild, 0) == 0; ++i) {
        ::waitpid(grandchild, nullptr, WNOHANG);
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_NE(::kill(grandchild, 0), 0);
}

TEST_F(RunnerTest, DeathBySignalIsAnExitCode) { EXPECT_EQ(run(sh_adapter("kill -KILL $$")).exit_code, 128 + SIGKILL); }

TEST_F(RunnerTest, StandardInput) {
    // stdin true: the prompt, preamble included, then the end of input.
    auto fed = sh_adapter("cat");
    fed.prompt_on_stdin = true;
    EXPECT_EQ(run(fed).output, task_prompt(kRunnerTask));

    // stdin false: an agent that waits for input sees its end at once.
    auto begin = Clock::now();
    auto null = run(sh_adapter("cat; echo fin"));
    EXPECT_EQ(null.output, "fin\n");
    EXPECT_LT(Clock::now() - begin, 5s);

    // A prompt of more than 1 MiB that is never read: the run goes on to its end.
    auto never = sh_adapter("sleep 0.3; echo sin leer");
    never.prompt_on_stdin = true;
    project::AdapterConfig big = never;
    auto r = run_adapter(big, tmp.path() / "T-001.md", std::string(1'500'000, 'p'), tmp.path(), 60);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, "sin leer\n");

    // Reading only the start of it, then closing the input.
    auto part = sh_adapter("head -c 10 >/dev/null; exec 0<&-; sleep 0.2; echo leído");
    part.prompt_on_stdin = true;
    r = run_adapter(part, tmp.path() / "T-001.md", std::string(1'500'000, 'p'), tmp.path(), 60);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, "leído\n");
}

TEST_F(RunnerTest, CommandLineFolderAndEnvironment) {
    auto a = sh_adapter("printf '%s|' \"$0\" \"$1\" \"$PWD\" \"$ZORV_A\" \"$HOME\"", {"{prompt_file}", "{model}"});
    a.env = {{"ZORV_A", "uno dos"}, {"HOME", "/otra"}};
    a.model = "m1";
    auto r = run(a);
    EXPECT_EQ(r.output, (tmp.path() / "T-001.md").string() + "|m1|" + tmp.path().string() + "|uno dos|/otra|");
}

TEST_F(RunnerTest, RefusalsAndStartFailures) {
    project::AdapterConfig untrusted;
    untrusted.trusted = false;
    // Not approved comes first, even without a command.
    EXPECT_EQ(refusal(untrusted), "Error: " + std::string(kUnapprovedAdapterRefusal) + "\n");
    untrusted.command = "sh";
    EXPECT_EQ(refusal(untrusted), "Error: " + std::string(kUnapprovedAdapterRefusal) + "\n");

    project::AdapterConfig no_command;
    no_command.trusted = true;
    EXPECT_EQ(refusal(no_command), "Error: adaptador headless sin `command`\n");

    project::AdapterConfig empty = no_command;
    empty.command = "";
    EXPECT_EQ(refusal(empty),
              "Error: no se pudo lanzar ''\n\nCaused by:\n    No such file or directory (os error 2)\n");

    project::AdapterConfig missing = no_command;
    missing.command = "zorv-no-existe-este-agente";
    EXPECT_EQ(refusal(missing),
              "Error: no se pudo lanzar 'zorv-no-existe-este-agente'\n\nCaused by:\n"
              "    No such file or directory (os error 2)\n");
}

TEST_F(RunnerTest, AnAgentLockIsHeldWhileTheAgentRunsAndWaitedFor) {
    const fs::path lock = tmp.path() / "agent.lock";
    // The agent sees its own lock taken.
    auto outcome = run_adapter(sh_adapter("flock -n \"$0\" true; echo $?", {lock.string()}), tmp.path() / "T-001.md",
                               kRunnerTask, tmp.path(), 60, lock);
    EXPECT_EQ(outcome.output, "1\n");
    // Free once the run is over.
    wait_for_previous_agent(lock, 0ms);

    // An earlier agent still alive: waited for while it ends, refused while it lives on.
    auto held = platform::FileLock::try_lock(lock);
    ASSERT_TRUE(held);
    std::thread release([&] {
        std::this_thread::sleep_for(300ms);
        held->release();
    });
    EXPECT_NO_THROW(wait_for_previous_agent(lock, 10s));
    release.join();
    held = platform::FileLock::try_lock(lock);
    try {
        wait_for_previous_agent(lock, 100ms);
        ADD_FAILURE() << "not refused";
    } catch (const platform::Error& e) {
        EXPECT_EQ(platform::render_error_report(e), "Error: el agente de una ejecución anterior sigue activo (" +
                                                        lock.string() +
                                                        "); espera a que termine o detenlo y reintenta\n");
    }
}

}  // namespace
}  // namespace zorv::agents
