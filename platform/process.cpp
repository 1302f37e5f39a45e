#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>
#include <string_view>

extern char** environ;

namespace zorv::platform {

void ignore_sigpipe() { std::signal(SIGPIPE, SIG_IGN); }

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Size of one read from a captured stream and of one write to the child's input.
constexpr std::size_t kChunk = 64 * 1024;
// Once the child is reaped, how long the readers may still wait for the end of
// its output (a background grandchild can hold the pipes open forever).
constexpr milliseconds kExitGrace{200};
// Reads allowed in the final drain after the grace (the child's own output is
// at most what the pipe holds).
constexpr int kFinalDrainReads = 64;
// Time-outs longer than this count as no time-out (the deadline would not fit the clock).
constexpr auto kLongestTimeout = std::chrono::hours(24 * 365 * 100);

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    bool open() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

[[noreturn]] void spawn_failed(const std::string& program, int err) {
    throw SpawnError(program, IoError(err));
}

struct Pipe {
    Fd read;
    Fd write;
};

Pipe make_pipe(const std::string& program) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) spawn_failed(program, errno);
    Pipe p{Fd(fds[0]), Fd(fds[1])};
    // Keep both ends above the standard descriptors, so that the child's dup2
    // onto 0, 1 or 2 never meets a descriptor already in place (which would
    // keep its close-on-exec flag) or one that another redirection replaces.
    for (Fd* end : {&p.read, &p.write}) {
        int fd = end->get();
        if (fd > STDERR_FILENO) continue;
        int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (dup < 0) spawn_failed(program, errno);
        *end = Fd(dup);
    }
    return p;
}

void set_nonblocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

bool is_executable_file(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) return false;
    return ::access(path.c_str(), X_OK) == 0;
}

// The environment of the child: ours, minus the replaced and removed
// variables, then the added ones in key order. Removal wins over addition.
std::vector<std::string> child_environment(const ProcessOptions& options) {
    std::set<std::string, std::less<>> removed(options.env_remove.begin(), options.env_remove.end());
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        auto eq = entry.find('=');
        std::string_view key = entry.substr(0, eq);
        if (removed.count(key) != 0) continue;
        if (options.env.find(std::string(key)) != options.env.end()) continue;
        out.emplace_back(entry);
    }
    for (const auto& [key, value] : options.env) {
        if (removed.count(key) != 0) continue;
        out.push_back(key + "=" + value);
    }
    return out;
}

// Blocks SIGPIPE in the calling thread while the child's input is written, so
// that a child that never reads its input cannot kill us even when SIGPIPE has
// not been ignored; a SIGPIPE raised by our own writes is consumed afterwards.
class SigpipeGuard {
public:
    SigpipeGuard() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        if (::sigpending(&pending) == 0) already_pending_ = sigismember(&pending, SIGPIPE) == 1;
        active_ = ::pthread_sigmask(SIG_BLOCK, &set, &old_) == 0;
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;
    ~SigpipeGuard() {
        if (!active_) return;
        if (raised_ && !already_pending_) {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGPIPE);
            struct timespec zero {};
            while (::sigtimedwait(&set, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    void note_epipe() { raised_ = true; }

private:
    sigset_t old_{};
    bool active_ = false;
    bool already_pending_ = false;
    bool raised_ = false;
};

// The stop signals of `stop_with_us` and `forward_signals`. The handler only
// records the signal and wakes the polling loop through a pipe; the loop does
// the rest.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
volatile std::sig_atomic_t g_stop_signal = 0;
int g_stop_wake[2] = {-1, -1};

extern "C" void on_stop_signal(int sig) {
    int saved = errno;
    g_stop_signal = sig;
    if (g_stop_wake[1] >= 0) {
        char c = 1;
        [[maybe_unused]] auto n = ::write(g_stop_wake[1], &c, 1);
    }
    errno = saved;
}

// Catches the stop signals for its lifetime and puts the previous handlers
// back. With `ends_process` (stop_with_us) a signal caught on the way out
// still ends the process; otherwise it is the caller's to act on.
class StopSignalScope {
public:
    explicit StopSignalScope(bool ends_process) : ends_process_(ends_process) {
        static const bool wake_ready = [] {
            if (::pipe2(g_stop_wake, O_CLOEXEC | O_NONBLOCK) != 0) return false;
            return true;
        }();
        if (wake_ready) {
            char buf[64];
            while (::read(g_stop_wake[0], buf, sizeof buf) > 0) {
            }
        }
        g_stop_signal = 0;
        for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
            struct sigaction old {};
            if (::sigaction(kStopSignals[i], nullptr, &old) != 0) continue;
            if (old.sa_handler == SIG_IGN) continue;  // nohup and the like: stays ignored
            struct sigaction sa {};
            sa.sa_handler = on_stop_signal;
            sigemptyset(&sa.sa_mask);
            sa.sa_flags = SA_RESTART;
            if (::sigaction(kStopSignals[i], &sa, nullptr) == 0) {
                old_[i] = old;
                installed_[i] = true;
            }
        }
    }
    StopSignalScope(const StopSignalScope&) = delete;
    StopSignalScope& operator=(const StopSignalScope&) = delete;
    // A stop signal caught on the way out (the start failed, or the child's
    // state could not be read) still ends the process.
    ~StopSignalScope() {
        if (ends_process_ && g_stop_signal != 0) end_by_caught_signal();
        restore();
        g_stop_signal = 0;
    }

    int wake_fd() const { return g_stop_wake[0]; }
    int caught() const { return g_stop_signal; }

    // Ends this process by the caught signal, as if it had never been handled.
    [[noreturn]] void end_by_caught_signal() {
        int sig = g_stop_signal;
        restore();
        std::fflush(stdout);
        std::fflush(stderr);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        ::sigaction(sig, &dfl, nullptr);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, sig);
        ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        ::raise(sig);
        ::_exit(128 + sig);
    }

private:
    void restore() {
        for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
            if (!installed_[i]) continue;
            ::sigaction(kStopSignals[i], &old_[i], nullptr);
            installed_[i] = false;
        }
    }

    bool ends_process_;
    struct sigaction old_[std::size(kStopSignals)] {};
    bool installed_[std::size(kStopSignals)] = {};
};

// Hands the terminal on our standard input to the child's group for one run,
// when we are its foreground group, and takes it back (with its modes) after.
class TerminalHandoff {
public:
    TerminalHandoff() = default;
    TerminalHandoff(const TerminalHandoff&) = delete;
    TerminalHandoff& operator=(const TerminalHandoff&) = delete;
    ~TerminalHandoff() { take_back(); }

    // Whether the terminal can be handed over: asked before the child starts.
    static bool possible() { return ::isatty(STDIN_FILENO) == 1 && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp(); }

    void hand_to(pid_t group) {
        group_ = group;
        have_modes_ = ::tcgetattr(STDIN_FILENO, &modes_) == 0;
        active_ = ::tcsetpgrp(STDIN_FILENO, group) == 0;
        // The child may have touched the terminal before it was its own and
        // been stopped for it (SIGTTIN/SIGTTOU): let it go on.
        ::kill(-group, SIGCONT);
    }
    bool active() const { return active_; }
    bool used() const { return group_ > 0; }

    // The child's group was stopped at the terminal (Ctrl-Z): take the
    // terminal back and stop our own group with it, as a shell's job would;
    // once continued, give the terminal to the child again and let it go on.
    void suspend() {
        take_back();
        ::kill(-::getpgrp(), SIGTSTP);
        if (possible()) {
            hand_to(group_);
        } else {
            ::kill(-group_, SIGCONT);
        }
    }

private:
    void take_back() {
        if (!active_) return;
        active_ = false;
        // Only while the child's group still has it (the shell may own it by now).
        if (::tcgetpgrp(STDIN_FILENO) != group_) return;
        // We are a background group now: SIGTTOU would stop us.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTTOU);
        sigset_t old;
        ::pthread_sigmask(SIG_BLOCK, &set, &old);
        ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
        if (have_modes_) ::tcsetattr(STDIN_FILENO, TCSADRAIN, &modes_);
        ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }

    pid_t group_ = 0;
    bool active_ = false;
    bool have_modes_ = false;
    struct termios modes_ {};
};

class SpawnAttrs {
public:
    SpawnAttrs() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnAttrs() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnAttrs(const SpawnAttrs&) = delete;
    SpawnAttrs& operator=(const SpawnAttrs&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
};

// A captured output stream.
struct Capture {
    Fd fd;
    std::string* bytes = nullptr;
    bool* truncated = nullptr;
    std::size_t limit = 0;

    // Reads what is available. Returns false once the stream has ended (or failed).
    bool read_some(char* buf) {
        while (true) {
            ssize_t n = ::read(fd.get(), buf, kChunk);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
                fd.reset();
                return false;
            }
            if (n == 0) {
                fd.reset();
                return false;
            }
            keep(buf, static_cast<std::size_t>(n));
            return true;
        }
    }

    void keep(const char* data, std::size_t n) {
        std::size_t room = bytes->size() < limit ? limit - bytes->size() : 0;
        std::size_t take = std::min(room, n);
        bytes->append(data, take);
        if (n > take) *truncated = true;
    }

    // After the grace: takes what is still buffered without waiting, then closes.
    void final_drain(char* buf) {
        for (int i = 0; i < kFinalDrainReads && fd.open(); ++i) {
            ssize_t n = ::read(fd.get(), buf, kChunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            keep(buf, static_cast<std::size_t>(n));
        }
        fd.reset();
    }
};

int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

milliseconds since(Clock::time_point start, Clock::time_point now) {
    return std::chrono::duration_cast<milliseconds>(now - start);
}

}  // namespace

std::optional<std::filesystem::path> find_program(const std::string& program) {
    if (program.empty() || has_nul(program)) return std::nullopt;
    if (program.find('/') != std::string::npos) {
        if (is_executable_file(program)) return std::filesystem::path(program);
        return std::nullopt;
    }
    std::string search;
    if (const char* path = std::getenv("PATH")) {
        search = path;
    } else {
        // No PATH at all: the system's default search path.
        std::size_t n = ::confstr(_CS_PATH, nullptr, 0);
        if (n > 0) {
            search.resize(n);
            ::confstr(_CS_PATH, search.data(), n);
            search.resize(n - 1);
        }
    }
    std::size_t start = 0;
    while (start <= search.size()) {
        auto colon = search.find(':', start);
        if (colon == std::string::npos) colon = search.size();
        std::string dir = search.substr(start, colon - start);
        start = colon + 1;
        // Empty and relative entries would search the current folder: skipped.
        if (dir.empty() || dir.front() != '/') continue;
        std::string candidate = dir;
        if (candidate.back() != '/') candidate += '/';
        candidate += program;
        if (is_executable_file(candidate)) return std::filesystem::path(candidate);
    }
    return std::nullopt;
}

ProcessResult run_process(const ProcessOptions& options) {
    const std::string& program = options.program;

    // Anything that cannot be passed to exec is a start failure.
    bool invalid = program.empty() || has_nul(program);
    for (const auto& a : options.args) invalid = invalid || has_nul(a);
    for (const auto& [k, v] : options.env) {
        invalid = invalid || k.empty() || has_nul(k) || k.find('=') != std::string::npos || has_nul(v);
    }
    if (options.cwd) invalid = invalid || has_nul(options.cwd->native());
    if (invalid) spawn_failed(program, program.empty() ? ENOENT : EINVAL);

    std::string exe;
    if (program.find('/') != std::string::npos) {
        exe = program;
    } else {
        auto found = find_program(program);
        if (!found) spawn_failed(program, ENOENT);
        exe = found->native();
    }

    SpawnAttrs spawn;
    Pipe in, out, err;
    static const char kNull[] = "/dev/null";
    auto check = [&](int rc) {
        if (rc != 0) spawn_failed(program, rc);
    };

    switch (options.stdin_mode) {
        case StdinMode::Null:
            check(posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, kNull, O_RDONLY, 0));
            break;
        case StdinMode::Pipe:
            in = make_pipe(program);
            check(posix_spawn_file_actions_adddup2(&spawn.actions, in.read.get(), STDIN_FILENO));
            break;
        case StdinMode::Inherit:
            break;
    }
    auto setup_output = [&](OutputMode mode, Pipe& p, int target) {
        switch (mode) {
            case OutputMode::Capture:
                p = make_pipe(program);
                check(posix_spawn_file_actions_adddup2(&spawn.actions, p.write.get(), target));
                break;
            case OutputMode::Null:
                check(posix_spawn_file_actions_addopen(&spawn.actions, target, kNull, O_WRONLY, 0));
                break;
            case OutputMode::Inherit:
                break;
        }
    };
    setup_output(options.stdout_mode, out, STDOUT_FILENO);
    setup_output(options.stderr_mode, err, STDERR_FILENO);
    if (options.cwd) check(posix_spawn_file_actions_addchdir_np(&spawn.actions, options.cwd->c_str()));

    // Own process group, SIGPIPE back to its default, nothing blocked.
    posix_spawnattr_setflags(&spawn.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                              POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&spawn.attr, 0);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&spawn.attr, &defaults);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&spawn.attr, &empty);

    std::vector<char*> argv;
    argv.reserve(options.args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    auto env_strings = child_environment(options);
    std::vector<char*> envp;
    envp.reserve(env_strings.size() + 1);
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::optional<SigpipeGuard> sigpipe_guard;
    if (options.stdin_mode == StdinMode::Pipe) sigpipe_guard.emplace();
    // Caught from before the start, so no signal can end us while the child runs on.
    std::optional<StopSignalScope> stop_scope;
    if (options.forward_signals || options.stop_with_us) stop_scope.emplace(!options.forward_signals);
    // Declared before the child exists, so the child is killed and reaped
    // (ChildGuard) before the terminal is taken back.
    TerminalHandoff terminal;
    const bool hand_terminal =
        options.foreground_terminal && options.stdin_mode == StdinMode::Inherit && TerminalHandoff::possible();

    auto start = Clock::now();
    pid_t pid = 0;
    // glibc starts the child with CLONE_VFORK and reports a failed chdir or
    // exec as the return value.
    int rc = ::posix_spawn(&pid, exe.c_str(), &spawn.actions, &spawn.attr, argv.data(), envp.data());
    in.read.reset();
    out.write.reset();
    err.write.reset();
    if (rc != 0) spawn_failed(program, rc);

    // From here on the child exists: if we leave early by an exception, its
    // group is killed and it is reaped.
    bool reaped = false;
    struct ChildGuard {
        pid_t pid;
        bool& reaped;
        bool armed = true;
        ~ChildGuard() {
            if (!armed || reaped) return;
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    } guard{pid, reaped};
    if (hand_terminal) terminal.hand_to(pid);

    ProcessResult result;
    Capture captures[2];
    captures[0] = Capture{std::move(out.read), &result.stdout_bytes, &result.stdout_truncated,
                          options.capture_limit};
    captures[1] = Capture{std::move(err.read), &result.stderr_bytes, &result.stderr_truncated,
                          options.capture_limit};
    for (auto& c : captures) {
        if (c.fd.open()) set_nonblocking(c.fd.get());
    }

    Fd input = std::move(in.write);
    std::string_view pending = options.stdin_data;
    if (input.open()) {
        if (pending.empty()) {
            input.reset();
        } else {
            set_nonblocking(input.get());
        }
    }

    std::optional<Clock::time_point> deadline;
    if (options.timeout) {
        auto t = std::max(*options.timeout, milliseconds(0));
        if (t <= kLongestTimeout) deadline = start + t;
    }
    auto interval = std::max(options.poll_interval, milliseconds(1));

    // forward_signals: set once a caught signal has been passed on; past it,
    // the group is killed.
    std::optional<Clock::time_point> stop_deadline;
    const auto stop_grace = std::clamp<milliseconds>(options.stop_grace, milliseconds(0), kLongestTimeout);
    // The child, holding the terminal, was ended by a Ctrl-C typed there.
    bool ctrl_c_at_terminal = false;

    std::vector<char> buffer(kChunk);
    auto next_check = start;
    // When an output stream ends the child is usually exiting: it is asked
    // again after 1, 2, 4, ... ms until the normal interval is reached.
    milliseconds quick{0};
    Clock::time_point grace_end{};

    while (true) {
        const int caught = stop_scope ? stop_scope->caught() : 0;
        if (caught != 0 && options.forward_signals) {
            if (!reaped && !stop_deadline) {
                ::kill(-pid, caught);
                stop_deadline = Clock::now() + stop_grace;
                next_check = Clock::now();
            }
        } else if (caught != 0) {
            if (!reaped) {
                ::kill(-pid, SIGKILL);
                ::kill(pid, SIGKILL);
                int status = 0;
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
                reaped = true;
            }
            stop_scope->end_by_caught_signal();
        }
        auto now = Clock::now();
        const bool stop_due = stop_deadline && now >= *stop_deadline;
        if (!reaped && (now >= next_check || (deadline && now > *deadline) || stop_due)) {
            int status = 0;
            pid_t r;
            bool stopped = false;
            if (options.kill_group_on_exit || terminal.used() || caught != 0) {
                // Look without reaping: while the child is a zombie its group
                // id cannot be reused, so the group can be killed safely.
                siginfo_t info{};
                int rc_wait;
                const int flags = WEXITED | WNOHANG | WNOWAIT | (terminal.used() ? WSTOPPED : 0);
                do {
                    rc_wait = ::waitid(P_PID, static_cast<id_t>(pid), &info, flags);
                } while (rc_wait < 0 && errno == EINTR);
                if (rc_wait < 0) {
                    guard.armed = false;
                    throw_errno();
                }
                r = 0;
                if (info.si_pid == pid && info.si_code == CLD_STOPPED) {
                    // Take the stop off the queue; the loop below follows it.
                    while (::waitpid(pid, &status, WUNTRACED | WNOHANG) < 0 && errno == EINTR) {
                    }
                    stopped = true;
                } else if (info.si_pid == pid) {
                    ctrl_c_at_terminal = terminal.used() && info.si_code == CLD_KILLED && info.si_status == SIGINT;
                    if (options.kill_group_on_exit || caught != 0 || ctrl_c_at_terminal) ::kill(-pid, SIGKILL);
                    do {
                        r = ::waitpid(pid, &status, 0);
                    } while (r < 0 && errno == EINTR);
                }
            } else {
                do {
                    r = ::waitpid(pid, &status, WNOHANG);
                } while (r < 0 && errno == EINTR);
            }
            if (r < 0) {
                // The child's state cannot be known: leave it alone.
                guard.armed = false;
                throw_errno();
            }
            if (stopped) {
                // Stopped at the terminal (Ctrl-Z): stop with it, as a shell's
                // job would, and carry on together when continued.
                terminal.suspend();
                next_check = Clock::now();
            } else if (r == pid) {
                reaped = true;
                now = Clock::now();
                result.exit_code = decode_status(status);
                result.duration = since(start, now);
                grace_end = now + kExitGrace;
            } else if (bool timed_out = deadline && now > *deadline; timed_out || stop_due) {
                // Time-out, or asked to stop and still running after the
                // grace: the whole group goes, the child is reaped.
                ::kill(-pid, SIGKILL);
                ::kill(pid, SIGKILL);
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
                reaped = true;
                now = Clock::now();
                if (timed_out) {
                    result.timed_out = true;
                } else {
                    result.exit_code = decode_status(status);
                }
                result.duration = since(start, now);
                grace_end = now + kExitGrace;
            } else {
                if (quick.count() > 0 && quick < interval) {
                    next_check = now + quick;
                    quick *= 2;
                } else {
                    next_check = now + interval;
                }
            }
            if (reaped) input.reset();
        }

        bool reading = captures[0].fd.open() || captures[1].fd.open();
        if (reaped) {
            if (!reading) break;
            if (now >= grace_end) {
                for (auto& c : captures) c.final_drain(buffer.data());
                break;
            }
        }

        auto wake = reaped ? grace_end : next_check;
        if (deadline && !reaped) wake = std::min(wake, *deadline + milliseconds(1));
        if (stop_deadline && !reaped) wake = std::min(wake, *stop_deadline);
        auto wait_ms = std::chrono::duration_cast<milliseconds>(wake - now).count();
        if (wake > now && wait_ms == 0) wait_ms = 1;
        wait_ms = std::clamp<long long>(wait_ms, 0, 60 * 60 * 1000);

        pollfd fds[4];
        int nfds = 0;
        int index[4];
        for (int i = 0; i < 2; ++i) {
            if (!captures[i].fd.open()) continue;
            fds[nfds] = pollfd{captures[i].fd.get(), POLLIN, 0};
            index[nfds++] = i;
        }
        if (input.open()) {
            fds[nfds] = pollfd{input.get(), POLLOUT, 0};
            index[nfds++] = 2;
        }
        if (stop_scope && stop_scope->wake_fd() >= 0) {
            fds[nfds] = pollfd{stop_scope->wake_fd(), POLLIN, 0};
            index[nfds++] = 3;
        }
        int ready = ::poll(fds, static_cast<nfds_t>(nfds), static_cast<int>(wait_ms));
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw_errno();
        }
        for (int k = 0; k < nfds && ready > 0; ++k) {
            if (fds[k].revents == 0) continue;
            if (index[k] == 3) {
                char drain[64];
                while (::read(fds[k].fd, drain, sizeof drain) > 0) {
                }
                continue;
            }
            if (index[k] < 2) {
                if (!captures[index[k]].read_some(buffer.data())) {
                    next_check = Clock::now();
                    quick = milliseconds(1);
                }
                continue;
            }
            if (fds[k].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                input.reset();
                continue;
            }
            std::size_t size = std::min(pending.size(), kChunk);
            ssize_t n = ::write(input.get(), pending.data(), size);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
                // A child that closed its input (or exited): the rest is dropped.
                if (errno == EPIPE && sigpipe_guard) sigpipe_guard->note_epipe();
                input.reset();
                continue;
            }
            pending.remove_prefix(static_cast<std::size_t>(n));
            if (pending.empty()) input.reset();
        }
    }
    if (options.forward_signals) {
        int signal = stop_scope->caught();
        if (signal == 0 && ctrl_c_at_terminal) signal = SIGINT;
        if (signal != 0) {
            // Nothing the child started may outlive a run it was asked to end
            // (a signal caught just as it exited found its group untouched).
            ::kill(-pid, SIGKILL);
            throw Interrupted{signal};
        }
    }
    return result;
}

}  // namespace zorv::platform
