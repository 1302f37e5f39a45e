#pragma once
// A fake AI coding agent for tests that run the real `zorv`: the small program
// `zorv_fake_agent` (tests/support/fake_agent_main.cpp), copied into a
// `fakebin` folder under the program names of the predefined adapters
// (`claude`, `codex`, `agent`, ...; on Windows `claude.exe`, ...) or named as
// a user adapter's `command`; on Windows also called from a batch file.
//
// What it does is read from a plan file, one action per line:
//
//     TASK ATTEMPT ACTION [ARGS...]
//
// TASK is a task id ("T-001", "ASK-<slug>") or "*"; ATTEMPT is 1, 2, ... (the
// how-manieth call for that task id) or "*". Lines starting with "#" are
// comments. The matching lines run in file order:
//
//     stdout TEXT        TEXT on stdout (printf %b: "\n", "\t", "\303\251" work)
//     stderr TEXT        the same on stderr
//     produce [TYPE [SOURCE]]
//                        writes each output of the prompt's "# Produce": a note
//                        with front matter (id from the file name, TYPE or the
//                        task's type, status draft, confidence medium, SOURCE
//                        as its only source); an output ending in "/" gets
//                        "<task>.md" inside it
//     write PATH TEXT    writes TEXT (printf %b) to PATH, creating folders
//     sleep SECONDS
//     exit N
//     signal NAME        kills itself with that signal (KILL, TERM, SEGV, ...;
//                        on Windows it ends with the code such a crash gives)
//     grandchild SECONDS starts a copy of itself that sleeps SECONDS, holding
//                        stdout and stderr open; its pid is logged
//     ignore-term        ignores SIGTERM from here on (nothing on Windows)
//     stdin all|none|N   reads all of stdin, none of it, or its first N bytes
//                        (without such a line all of stdin is read first)
//     flood BYTES [stderr]
//                        prints BYTES bytes of "x" on stdout (or stderr)
//     question [TEXT]    ends the output with a question line
//
// TASK may also be "@NAME": the calls of the agent installed under NAME (its
// program file's name without extension: "@node", "@npm"), whatever their
// task; or "@NAME:ARG": those of them whose first argument is ARG
// ("@npm:root"). So one plan gives each stand-in program its own answers.
//
// The task id comes from an argument that holds the prompt or names the task
// file, else from the first lines of stdin (which then count as read).
//
// Each call logs, in its own folder under the log folder: argv (NUL-separated,
// argv[0] being the path of the program file that ran), the working folder,
// the chosen environment variables, the stdin bytes read, its pid and the pids
// of its grandchildren.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "project/adapter.hpp"
#include "tests/support/e2e.hpp"

namespace zorv::testing {

// One call of the fake agent, as logged.
struct FakeAgentCall {
    std::string task_id;
    int attempt = 0;
    std::vector<std::string> argv;  // argv[0] included
    std::filesystem::path cwd;
    std::map<std::string, std::string> env;  // the chosen variables that were set
    std::string stdin_bytes;
    std::int64_t pid = 0;
    std::vector<std::int64_t> grandchildren;
};

class FakeAgent {
public:
    // Lays out the agent, `fakebin/`, the plan and the log folder under `dir`.
    explicit FakeAgent(const std::filesystem::path& dir);

    // The agent itself (usable as an adapter's `command`).
    const std::filesystem::path& script() const { return script_; }
    // The folder to put first on PATH.
    const std::filesystem::path& bin_dir() const { return bin_; }
    // Installs the agent in `fakebin` under `name` (on Windows `name.exe`);
    // returns its path.
    std::filesystem::path install(const std::string& name) const;
#ifdef _WIN32
    // Installs `name.bat` in `fakebin`, a batch file that passes its
    // arguments on to the agent; returns its path.
    std::filesystem::path install_batch(const std::string& name) const;
    // Installs `name.cmd` in `fakebin`, a batch file that passes its
    // arguments on to a copy of the agent named `name.exe` kept outside
    // `fakebin` (so the calls show NAME, and "@NAME" in the plan finds
    // them); returns its path. npm is such a script on Windows.
    std::filesystem::path install_cmd(const std::string& name) const;
#endif

    // Replaces the plan with `text`.
    void set_plan(const std::string& text) const;
    // Appends one plan line.
    void add(const std::string& task, const std::string& attempt, const std::string& action) const;
    // Environment variables each call records (when set).
    void log_env(std::vector<std::string> names) { env_names_ = std::move(names); }

    // FAKE_AGENT_PLAN, FAKE_AGENT_LOG and FAKE_AGENT_ENV.
    std::map<std::string, std::string> env() const;
    // Puts `fakebin` first on the sandbox's PATH and adds env().
    void attach(Sandbox& sb) const;

    // The calls so far, in the order they started.
    std::vector<FakeAgentCall> calls() const;
    // The agents and grandchildren of the calls so far that are still running
    // after a short grace for a killed process to be gone ("agent 123",
    // "grandchild 456"). Empty when nothing outlived its run.
    std::vector<std::string> processes_left() const;

private:
    std::filesystem::path dir_, script_, bin_, plan_, log_;
    std::vector<std::string> env_names_;
};

// Whether a process exists and has not ended (a zombie counts as ended).
bool process_running(std::int64_t pid);

// Records an approval of `adapter` under `name` for the project at `root` in
// the trust store of the per-user directory `config_dir`, as `zorv agent
// trust` would (earlier approvals are kept).
void approve_adapter(const std::filesystem::path& config_dir, const std::filesystem::path& root,
                     const std::string& name, const project::AdapterConfig& adapter);

#ifndef _WIN32
// `zorv` started in the background with the sandbox's environment, its
// output going to files; for tests that signal it while it runs (POSIX only).
class BackgroundZorv {
public:
    BackgroundZorv(const Sandbox& sb, const std::vector<std::string>& args);
    ~BackgroundZorv();
    BackgroundZorv(const BackgroundZorv&) = delete;
    BackgroundZorv& operator=(const BackgroundZorv&) = delete;

    int pid() const { return pid_; }
    // Waits for it to end (at most `seconds`, then kills it); returns the wait status.
    int wait(int seconds = 30);
    std::string out() const;
    std::string err() const;

private:
    int pid_ = -1;
    bool waited_ = false;
    int status_ = 0;
    TempDir files_;
};

// Every process below `pid` (POSIX only, from /proc).
std::set<int> descendants(int pid);
// Whether a process is named like `name` as pkill sees it: in its name
// (comm) or, as `pkill -f` looks, in its command line.
bool named_like(int pid, const std::string& name);
#endif

// `text` written so that a plan's "stdout"/"stderr" action (printf %b)
// prints it as it is: its backslashes doubled.
std::string printed_as_is(const std::string& text);

// Waits up to `seconds` for `path` to exist.
bool wait_for_file(const std::filesystem::path& path, int seconds = 10);

}  // namespace zorv::testing
