#pragma once
// Inside the platform library only: the portable parts of running a program
// (process.cpp) that each system's runner (process_posix.cpp,
// process_windows.cpp) builds on. A system supplies the functions of
// process.hpp itself.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.hpp"

namespace zorv::platform::process_steps {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Size of one read from a captured stream and of one write to the child's input.
inline constexpr std::size_t kChunk = 64 * 1024;
// Asked-for size of the pipe of a captured stream.
inline constexpr std::size_t kCapturePipeSize = 1024 * 1024;
// Once the child has ended, how long the readers may still wait for the end of
// its output (a background grandchild can hold the pipes open forever).
inline constexpr milliseconds kExitGrace{200};
// Reads allowed in the final drain after the grace (the child's own output is
// at most what the pipe holds).
inline constexpr int kFinalDrainReads = 64;
// The longest single wait for the child, its streams or a stop signal.
inline constexpr milliseconds kLongestWait{60 * 60 * 1000};

bool has_nul(std::string_view text);

// Whether every text of `options` can reach a program: no NUL byte in the
// program, its arguments, the added variables or the folder, and every added
// variable named, without '='. (An empty program is the caller's to report.)
bool can_be_passed(const ProcessOptions& options);

// Whether the run catches the stop signals (stop_with_us or forward_signals).
inline bool catches_stop_signals(const ProcessOptions& options) {
    return options.forward_signals || options.stop_with_us;
}
// Whether the run hands our terminal (on Windows: our console) to the child
// for its length, where our standard input is one.
inline bool wants_terminal(const ProcessOptions& options) {
    return options.foreground_terminal && options.stdin_mode == StdinMode::Inherit;
}

// Whether a child that held the terminal (the console) and read Ctrl-C there
// as a key, not as a signal, ended the way such a program ends on that key:
// exit code 1 (VitePress) or 130 (128 + SIGINT, as a shell reports it).
inline bool ended_by_ctrl_c_key(int exit_code) { return exit_code == 1 || exit_code == 130; }

// The two deadlines of a run: its time-out, and the end of the grace of a
// child that was asked to stop (forward_signals).
class RunDeadlines {
public:
    RunDeadlines(const ProcessOptions& options, Clock::time_point start);

    // Whether the child was asked to stop.
    bool stopping() const { return stop_deadline_.has_value(); }
    // The child was asked to stop at `now`: its grace begins.
    void start_stop(Clock::time_point now) { stop_deadline_ = now + stop_grace_; }

    bool timed_out(Clock::time_point now) const { return deadline_ && now > *deadline_; }
    bool stop_due(Clock::time_point now) const { return stop_deadline_ && now >= *stop_deadline_; }
    // The earliest of `wake` and the moments a deadline passes; nothing when
    // there is none of them.
    std::optional<Clock::time_point> earliest(std::optional<Clock::time_point> wake) const;

private:
    // Nothing for no time-out (or one too long for the clock).
    std::optional<Clock::time_point> deadline_;
    milliseconds stop_grace_;
    std::optional<Clock::time_point> stop_deadline_;
};
// `wait` in whole milliseconds, within [0, kLongestWait].
long long wait_milliseconds(milliseconds wait);

inline milliseconds since(Clock::time_point start, Clock::time_point now) {
    return std::chrono::duration_cast<milliseconds>(now - start);
}

// Where the output of one captured stream goes: `bytes`, up to `limit` of them;
// `truncated` is set once anything beyond it was dropped.
struct OutputSink {
    std::string* bytes = nullptr;
    bool* truncated = nullptr;
    std::size_t limit = 0;

    void keep(const char* data, std::size_t n);
};

// Once the child has ended, its streams get a short grace (kExitGrace) to
// reach their end; then what is still buffered is taken and they are closed.
// `child` offers reading(), pump(wait) and final_drain().
template <class Child>
void finish_output(Child& child) {
    const auto grace_end = Clock::now() + kExitGrace;
    while (child.reading()) {
        const auto now = Clock::now();
        if (now >= grace_end) {
            child.final_drain();
            break;
        }
        child.pump(std::chrono::ceil<milliseconds>(grace_end - now));
    }
}

}  // namespace zorv::platform::process_steps
