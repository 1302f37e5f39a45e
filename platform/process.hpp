#pragma once
// Starting outside programs. Always an argument vector, never a shell; the
// program is found on PATH (empty or relative PATH entries are skipped); the
// child runs in its own process group and is killed when we end, even by
// SIGKILL; every descriptor of ours is close-on-exec.
// On Windows the child and all it starts are held in a job object that ends
// with us (its "group" below); it inherits only its own three handles; a
// name without an extension stands for ".exe", or where no ".exe" of that
// name is found (on the whole search path), for ".cmd", then ".bat"; a batch
// file (.bat, .cmd) runs through cmd.exe, and an argument cmd.exe would read
// as syntax is a start failure. The stop signals are the console's Ctrl-C, Ctrl-Break and close.
// The functions here are each system's own (process_posix.cpp,
// process_windows.cpp), on the portable parts of process_steps.hpp.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"

namespace zorv::platform {

class FileLock;

enum class StdinMode { Null, Pipe, Inherit };
enum class OutputMode { Capture, Inherit, Null };

struct ProcessOptions {
    std::string program;            // a bare name is searched on PATH; a name with '/' is used as is
    std::vector<std::string> args;  // arguments after the program name
    std::optional<std::filesystem::path> cwd;
    std::map<std::string, std::string> env;  // added to (or replacing) our environment, in key order
    std::vector<std::string> env_remove;     // variables removed from the child's environment (wins over `env`)
    StdinMode stdin_mode = StdinMode::Null;
    // Written to the child when stdin_mode is Pipe, then closed. A child that
    // stops reading (or exits) simply gets no more; that is not an error.
    std::string stdin_data;
    OutputMode stdout_mode = OutputMode::Capture;
    OutputMode stderr_mode = OutputMode::Capture;
    std::size_t capture_limit = SIZE_MAX;  // bytes kept per captured stream; the rest is read and dropped
    // Once it has passed (checked at each poll), the child's whole process group
    // is killed (SIGKILL) and the child reaped. A child seen to have exited is
    // never timed out. Absent: no time-out.
    std::optional<std::chrono::milliseconds> timeout;
    std::chrono::milliseconds poll_interval{25};  // how often the child is polled while waiting
    // Once the child has exited, whatever is left of its process group (a
    // background grandchild, say) is killed before the child is reaped, so
    // nothing it started outlives the run; if we are killed first, a small
    // process of ours left in the group kills the group.
    bool kill_group_on_exit = false;
    // A lock file held for as long as the child's group may live: taken
    // before the start (held elsewhere: a start failure, EBUSY) and let go
    // only once the group has been killed or the run is over, also when we
    // ourselves are killed first. Another run waiting for this lock knows
    // that nothing of this one is left. Implies the group is killed if we die.
    // On POSIX the file names the group while it may live (emptied at the
    // end of the run), so that one who takes the lock can still see a group
    // that outlived every process holding it (recorded_group_alive).
    std::optional<std::filesystem::path> group_lock;
    // While the child runs, SIGINT, SIGTERM or SIGHUP sent to us kills and
    // reaps the child's whole group, then ends this process by the same
    // signal. The child has its own group, so a terminal's Ctrl-C never
    // reaches it; without this it would run on alone. A signal we ignore
    // stays ignored. Meant for one such run at a time.
    bool stop_with_us = false;
    // Instead of stop_with_us (and winning over it): those signals are passed
    // on to the child's group, so it can end in its own way. If it has not
    // ended `stop_grace` after the first of them, its group is killed. Once
    // it is reaped, whatever is left of its group is killed too and
    // `Interrupted` is thrown. For the main thread, one run at a time.
    bool forward_signals = false;
    std::chrono::milliseconds stop_grace{5000};
    // With stdin_mode Inherit: when our standard input is a terminal whose
    // foreground group is ours, the child's group becomes the foreground for
    // the run (so it may read the terminal and Ctrl-C reaches it directly);
    // the terminal and its modes are taken back afterwards. A child stopped
    // there (Ctrl-Z) stops us with it.
    bool foreground_terminal = false;
    // Called once the child has started (a program that cannot be started
    // never gets here), before it is waited for and, with
    // foreground_terminal, before the terminal is handed to it: for what is
    // said only about a program that did start.
    std::function<void()> on_start;
};

// A run with `forward_signals` was stopped by a signal: one that reached us
// and was passed on, or a Ctrl-C typed at the terminal the child held (SIGINT
// to its group), whether the child died of it or exited in its own way (a
// server that exits 1 on SIGINT). So is a child that held the terminal in a
// mode where Ctrl-C is a key it reads, not a signal (ISIG off; on Windows
// processed input off), and then exited with 1 or 130, as VitePress does on
// that key: a program in that mode ends so when the user stops it. The entry ends the process with
// 128 + `signal`, silently.
// Not a std::exception, so handlers of ordinary failures let it through.
struct Interrupted {
    int signal = 0;
};

struct ProcessResult {
    // The exit code; 128+N for death by signal N; absent when killed at the time-out.
    std::optional<int> exit_code;
    bool timed_out = false;
    std::string stdout_bytes;
    std::string stderr_bytes;
    bool stdout_truncated = false;
    bool stderr_truncated = false;
    std::chrono::milliseconds duration{0};
};

// The program could not be started (not found, not executable, bad folder).
// Kept apart from a child that started and failed.
class SpawnError : public IoError {
public:
    SpawnError(std::string program, IoError cause, bool refused = false)
        : IoError(std::move(cause)), program_(std::move(program)), refused_(refused) {}
    const std::string& program() const { return program_; }
    // Whether the start was refused for what it was given (an argument a
    // batch file cannot receive unchanged): the same start fails every time,
    // and the message says which argument and why.
    bool refused() const { return refused_; }

private:
    std::string program_;
    bool refused_ = false;
};

// Finds `program` on PATH (or checks it when it contains a '/'; on Windows
// also a backslash or a drive).
std::optional<std::filesystem::path> find_program(const std::string& program);

// Runs a program to its end (or its time-out) and returns how it ended.
// Output is read while the child runs, so it never blocks on a full pipe. Once
// the child is reaped, its output streams get a short grace (200 ms) to reach
// their end; after that whatever is buffered is taken and the pipes are
// closed, so a background process that keeps them open cannot hold us.
// `duration` runs from just before the start until the child was reaped.
// Throws SpawnError when it cannot be started (not found, not executable,
// bad folder, an argument with a NUL byte); IoError when the child's state
// cannot be queried.
ProcessResult run_process(const ProcessOptions& options);

// Asked by one who holds a run's `group_lock` (`lock`, from FileLock): whether
// the process group that run recorded there still has a process, which then
// outlived the run and everything of ours that held the lock. False when
// nothing is recorded (the run ended in order, or never started a child), and
// on Windows, where the group is a job object that ends with its last holder.
bool recorded_group_alive(const FileLock& lock);

// Called once at start-up: SIGPIPE is ignored in our process (children get the default back).
void ignore_sigpipe();

}  // namespace zorv::platform
