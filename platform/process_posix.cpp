#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string_view>

#include "platform/lock.hpp"
#include "platform/process_steps.hpp"

extern char** environ;

namespace zorv::platform {

void ignore_sigpipe() { std::signal(SIGPIPE, SIG_IGN); }

bool recorded_group_alive(const FileLock& lock) {
    char text[32] = {};
    ssize_t n;
    do {
        n = ::pread(static_cast<int>(lock.fd()), text, sizeof text - 1, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    char* end = nullptr;
    const long group = std::strtol(text, &end, 10);
    if (end == text || group <= 1 || (*end != '\n' && *end != '\0')) return false;
    // A group id is not given to a new process while any member of the group
    // lives: a member found is one of that run's.
    return ::kill(-static_cast<pid_t>(group), 0) == 0 || errno == EPERM;
}

namespace {

using process_steps::Clock;
using process_steps::has_nul;
using process_steps::kChunk;
using process_steps::kFinalDrainReads;
using process_steps::since;
using std::chrono::milliseconds;

class OwnedFd {
public:
    OwnedFd() = default;
    explicit OwnedFd(int fd) : fd_(fd) {}
    OwnedFd(OwnedFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    OwnedFd& operator=(OwnedFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() { reset(); }

    int get() const { return fd_; }
    bool open() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

[[noreturn]] void spawn_failed(const std::string& program, int err) { throw SpawnError(program, IoError(err)); }

struct Pipe {
    OwnedFd read;
    OwnedFd write;
};

Pipe make_pipe(const std::string& program) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) spawn_failed(program, errno);
    Pipe p{OwnedFd(fds[0]), OwnedFd(fds[1])};
    // Keep both ends above the standard descriptors, so that the child's dup2
    // onto 0, 1 or 2 never meets a descriptor already in place (which would
    // keep its close-on-exec flag) or one that another redirection replaces.
    for (OwnedFd* end : {&p.read, &p.write}) {
        int fd = end->get();
        if (fd > STDERR_FILENO) continue;
        int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (dup < 0) spawn_failed(program, errno);
        *end = OwnedFd(dup);
    }
    return p;
}

void set_nonblocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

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
    struct sigaction old_[std::size(kStopSignals)]{};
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

    // Looks at the terminal's modes while the child holds it, to note when
    // the child reads Ctrl-C as a key (ISIG off, as a server that takes
    // single keys does) instead of letting the terminal make it a SIGINT.
    void watch_modes() {
        if (!active_ || ctrl_c_is_a_key_) return;
        struct termios now {};
        if (::tcgetattr(STDIN_FILENO, &now) == 0 && (now.c_lflag & ISIG) == 0) ctrl_c_is_a_key_ = true;
    }
    // Whether the child was seen reading Ctrl-C as a key.
    bool ctrl_c_is_a_key() const { return ctrl_c_is_a_key_; }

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
    bool ctrl_c_is_a_key_ = false;
    bool have_modes_ = false;
    struct termios modes_ {};
};

// A captured output stream.
struct Capture : process_steps::OutputSink {
    OwnedFd fd;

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
            // A full read: more is probably waiting.
            if (static_cast<std::size_t>(n) < kChunk) return true;
        }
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

namespace {

// What the child is started with, all of it made before the fork: between the
// fork and the exec nothing is allocated.
struct Command {
    std::string exe;
    std::vector<char*> argv;
    std::vector<std::string> env_strings;
    std::vector<char*> envp;
};

Command prepare_command(const ProcessOptions& options) {
    const std::string& program = options.program;
    // Anything that cannot be passed to exec is a start failure.
    if (program.empty()) spawn_failed(program, ENOENT);
    if (!process_steps::can_be_passed(options)) spawn_failed(program, EINVAL);

    Command command;
    if (program.find('/') != std::string::npos) {
        command.exe = program;
    } else {
        auto found = find_program(program);
        if (!found) spawn_failed(program, ENOENT);
        command.exe = found->native();
    }
    command.argv.reserve(options.args.size() + 2);
    command.argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : options.args) command.argv.push_back(const_cast<char*>(a.c_str()));
    command.argv.push_back(nullptr);
    command.env_strings = child_environment(options);
    command.envp.reserve(command.env_strings.size() + 1);
    for (auto& s : command.env_strings) command.envp.push_back(s.data());
    command.envp.push_back(nullptr);
    return command;
}

// Blocks every signal in the calling thread for its lifetime, so that a
// process forked meanwhile starts with all of them blocked and none of our
// handlers can run in it before it has put its own in place.
class AllSignalsBlocked {
public:
    AllSignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &old_);
    }
    ~AllSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    AllSignalsBlocked(const AllSignalsBlocked&) = delete;
    AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

private:
    sigset_t old_{};
};

// In a forked process, before it execs or goes on alone (async-signal-safe
// calls only from here on): every signal we catch goes back to its default,
// SIGPIPE too; other ignored signals stay ignored, as exec would keep them.
void default_signal_handlers() {
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction old {};
        if (sig == SIGKILL || sig == SIGSTOP || ::sigaction(sig, nullptr, &old) != 0) continue;
        if (old.sa_handler == SIG_DFL || (old.sa_handler == SIG_IGN && sig != SIGPIPE)) continue;
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        ::sigaction(sig, &dfl, nullptr);
    }
}

// How one standard stream of the child is set up: a descriptor of ours to
// put there, the null device, or what it inherits.
struct Redirect {
    int fd = -1;
    bool null = false;
    int null_flags = O_RDONLY;
};

// The child between fork and exec: its own group, the death signal, its
// streams, its folder, default signals, then the program. A failure is
// written to `report` as an errno value.
[[noreturn]] void exec_child(const Command& command, const char* cwd, const Redirect (&streams)[3], pid_t parent,
                             int report, int go) {
    auto fail = [report](int err) {
        [[maybe_unused]] auto n = ::write(report, &err, sizeof err);
        ::_exit(127);
    };
    if (::setpgid(0, 0) != 0) fail(errno);
    // Ended with us, even when we are killed outright. The signal comes when
    // the thread that forked us ends: run_process stays in that thread until
    // the child is reaped. We may have ended before it was set.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
    if (::getppid() != parent) ::_exit(127);
    // With a keeper, the program starts only once the keeper is in our group:
    // until then nothing would end what it starts if we were killed. No byte
    // (the pipe closed) means the start was given up.
    if (go >= 0) {
        char byte = 0;
        ssize_t n;
        do {
            n = ::read(go, &byte, 1);
        } while (n < 0 && errno == EINTR);
        if (n != 1) ::_exit(127);
    }
    for (int target = 0; target < 3; ++target) {
        const Redirect& r = streams[target];
        if (r.fd >= 0) {
            if (::dup2(r.fd, target) < 0) fail(errno);
        } else if (r.null) {
            int fd = ::open("/dev/null", r.null_flags);
            if (fd < 0) fail(errno);
            if (fd != target) {
                if (::dup2(fd, target) < 0) fail(errno);
                ::close(fd);
            }
        }
    }
    if (cwd != nullptr && ::chdir(cwd) != 0) fail(errno);
    default_signal_handlers();
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(command.exe.c_str(), command.argv.data(), command.envp.data());
    fail(errno);
    ::_exit(127);
}

// Moves `fd` above the standard descriptors (close-on-exec), so that a dup2
// onto 0, 1 or 2 never meets it.
OwnedFd above_stdio(OwnedFd fd, const std::string& program) {
    if (fd.get() > STDERR_FILENO) return fd;
    int dup = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (dup < 0) spawn_failed(program, errno);
    return OwnedFd(dup);
}

// Closes every descriptor of a forked process except `keep_a` and `keep_b`.
void close_all_but(int keep_a, int keep_b, int max_fd) {
    int low = std::min(keep_a, keep_b);
    int high = std::max(keep_a, keep_b);
    auto close_span = [max_fd](int first, int last) {
        if (first > last) return;
        if (::syscall(SYS_close_range, static_cast<unsigned>(first), static_cast<unsigned>(last), 0) == 0) return;
        for (int fd = first; fd <= std::min(last, max_fd); ++fd) ::close(fd);
    };
    close_span(0, low - 1);
    close_span(low + 1, high - 1);
    close_span(high + 1, INT32_MAX);
}

// The name the keeper goes by (its comm and its command line): nothing that
// picks processes by the program's name (`pkill zorv`, `pkill -f velmora-doc`)
// can take it for the program and kill it along with it.
constexpr char kKeeperName[] = "group-keeper";

// Where this process's command line lies in its memory (what /proc/PID/cmdline
// shows), read before a fork; nothing when it cannot be read.
struct CommandLineArea {
    char* start = nullptr;
    std::size_t size = 0;
};

CommandLineArea command_line_area() {
    int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string stat(4096, '\0');
    std::size_t used = 0;
    while (used < stat.size()) {
        ssize_t n = ::read(fd, stat.data() + used, stat.size() - used);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        used += static_cast<std::size_t>(n);
    }
    ::close(fd);
    stat.resize(used);
    // After the name in parentheses come the fields from the third on;
    // arg_start and arg_end are the 48th and 49th.
    auto close = stat.rfind(')');
    if (close == std::string::npos) return {};
    std::vector<unsigned long long> fields;
    const char* p = stat.c_str() + close + 1;
    while (*p != '\0' && fields.size() < 47) {
        while (*p == ' ') ++p;
        char* end = nullptr;
        unsigned long long value = std::strtoull(p, &end, 10);
        if (end == p) {  // the state letter
            while (*p != '\0' && *p != ' ') ++p;
            fields.push_back(0);
            continue;
        }
        fields.push_back(value);
        p = end;
    }
    if (fields.size() < 47) return {};
    const auto start = fields[45];
    const auto end = fields[46];
    if (start == 0 || end <= start) return {};
    return {reinterpret_cast<char*>(static_cast<std::uintptr_t>(start)), static_cast<std::size_t>(end - start)};
}

// In the forked keeper: its comm and command line become kKeeperName.
void take_keeper_name(const CommandLineArea& area) {
    ::prctl(PR_SET_NAME, kKeeperName, 0, 0, 0);
    if (area.start == nullptr || area.size < sizeof kKeeperName) return;
    std::memset(area.start, 0, area.size);
    std::memcpy(area.start, kKeeperName, sizeof kKeeperName - 1);
}

volatile std::sig_atomic_t g_keeper_interrupted = 0;
extern "C" void on_keeper_interrupt(int) { g_keeper_interrupted = 1; }

// The keeper's requests and answers on its socket.
constexpr char kKeeperAsk = '?';
constexpr char kKeeperRelease = 'r';
constexpr char kKeeperInterrupted = 'i';
constexpr char kKeeperNotInterrupted = 'n';

// A forked copy of us that went into the child's group and waits there (see Keeper).
[[noreturn]] void keeper_main(pid_t group, int control, int lock, int max_fd, const CommandLineArea& name_area) {
    ::setpgid(0, group);
    take_keeper_name(name_area);
    close_all_but(control, lock, max_fd);
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        for (int fd = 0; fd < 3; ++fd) {
            if (fd != null) ::dup2(null, fd);
        }
        if (null > STDERR_FILENO) ::close(null);
    }
    default_signal_handlers();
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = SIG_IGN;
    for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE}) ::sigaction(sig, &sa, nullptr);
    sa.sa_handler = on_keeper_interrupt;
    ::sigaction(SIGINT, &sa, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    while (true) {
        char c = 0;
        ssize_t n = ::read(control, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n == 1 && c == kKeeperAsk) {
            // A SIGINT sent before the question is handled before read returns.
            char answer = g_keeper_interrupted ? kKeeperInterrupted : kKeeperNotInterrupted;
            ::send(control, &answer, 1, MSG_NOSIGNAL);
            continue;
        }
        if (n == 1 && c == kKeeperRelease) ::_exit(0);
        // The other end is gone: we were ended, perhaps by SIGKILL. The group
        // goes with us, this process included.
        ::kill(-group, SIGKILL);
        ::_exit(0);
    }
}

// A small process of ours inside the child's process group, forked without
// exec and renamed (kKeeperName), so that killing the program by its name
// leaves it alive. Nothing the child started may outlive us, and a SIGKILL to
// us cannot be caught: the keeper sees our end (its socket to us closes) and
// kills the whole group. Being a member, it also receives what the terminal sends the
// group (a Ctrl-C typed there, when the group holds the terminal), and it
// holds the run's group lock until the group is gone.
class Keeper {
public:
    Keeper() = default;
    Keeper(const Keeper&) = delete;
    Keeper& operator=(const Keeper&) = delete;
    ~Keeper() { finish(); }

    bool running() const { return pid_ > 0; }

    void start(pid_t group, int lock, const std::string& program) {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) spawn_failed(program, errno);
        OwnedFd ours = above_stdio(OwnedFd(sv[0]), program);
        OwnedFd theirs = above_stdio(OwnedFd(sv[1]), program);
        struct rlimit files {};
        int max_fd = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                         ? static_cast<int>(std::min<rlim_t>(files.rlim_cur, 1 << 20))
                         : 1 << 16;
        const CommandLineArea name_area = command_line_area();
        pid_t pid;
        {
            AllSignalsBlocked blocked;
            pid = ::fork();
            if (pid == 0) keeper_main(group, theirs.get(), lock, max_fd, name_area);
        }
        if (pid < 0) spawn_failed(program, errno);
        // Both sides set the group, so that it is set whichever runs first.
        ::setpgid(pid, group);
        pid_ = pid;
        control_ = std::move(ours);
    }

    // Whether a SIGINT reached the group since the start (asked before the group is killed).
    bool interrupted() {
        if (!running()) return false;
        char ask = kKeeperAsk;
        if (::send(control_.get(), &ask, 1, MSG_NOSIGNAL) != 1) return false;
        pollfd p{control_.get(), POLLIN, 0};
        int ready;
        do {
            ready = ::poll(&p, 1, 1000);
        } while (ready < 0 && errno == EINTR);
        char answer = 0;
        return ready == 1 && ::read(control_.get(), &answer, 1) == 1 && answer == kKeeperInterrupted;
    }

    // Lets it go, when the group was not killed, and reaps it.
    void finish() {
        if (!running()) return;
        char release = kKeeperRelease;
        ::send(control_.get(), &release, 1, MSG_NOSIGNAL);
        control_.reset();
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    OwnedFd control_;
};

// Writes the child's group id into the run's group lock (see recorded_group_alive).
void record_group(int lock_fd, pid_t group) {
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%d\n", static_cast<int>(group));
    if (::ftruncate(lock_fd, 0) != 0 || n <= 0) return;
    [[maybe_unused]] auto written = ::pwrite(lock_fd, text, static_cast<std::size_t>(n), 0);
}

// What a look at the child found.
enum class ChildState { Running, Stopped, Exited };

// One started child: its pipes, its keeper, its end. Every way the child can
// go ends in kill_and_reap() or reap(); destroying one whose child was not
// reaped kills its group and reaps it.
class ChildProcess {
public:
    // Starts the child (SpawnError when it cannot be started). Captured
    // streams go into `result`.
    ChildProcess(const ProcessOptions& options, const Command& command, ProcessResult& result, bool with_keeper)
        : pending_(options.stdin_data) {
        const std::string& program = options.program;
        Pipe in, out, err;
        Redirect streams[3];
        switch (options.stdin_mode) {
            case StdinMode::Null: streams[0].null = true; break;
            case StdinMode::Pipe:
                in = make_pipe(program);
                streams[0].fd = in.read.get();
                break;
            case StdinMode::Inherit: break;
        }
        auto setup_output = [&](OutputMode mode, Pipe& p, Redirect& r) {
            r.null_flags = O_WRONLY;
            if (mode == OutputMode::Capture) {
                p = make_pipe(program);
                // Room for a burst of output: the child blocks less often and
                // each wake of ours takes more at once (best effort).
                ::fcntl(p.read.get(), F_SETPIPE_SZ, static_cast<int>(process_steps::kCapturePipeSize));
                r.fd = p.write.get();
            } else if (mode == OutputMode::Null) {
                r.null = true;
            }
        };
        setup_output(options.stdout_mode, out, streams[1]);
        setup_output(options.stderr_mode, err, streams[2]);
        if (options.group_lock) {
            try {
                group_lock_ = FileLock::try_lock(*options.group_lock);
            } catch (const IoError& e) {
                spawn_failed(program, e.os_error());
            }
            if (!group_lock_) spawn_failed(program, EBUSY);
        }
        if (options.stdin_mode == StdinMode::Pipe) sigpipe_guard_.emplace();

        Pipe report = make_pipe(program);
        const bool keeper = with_keeper || group_lock_;
        Pipe go;
        if (keeper) go = make_pipe(program);
        const pid_t parent = ::getpid();
        const char* cwd = options.cwd ? options.cwd->c_str() : nullptr;
        {
            AllSignalsBlocked blocked;
            pid_ = ::fork();
            if (pid_ == 0) exec_child(command, cwd, streams, parent, report.write.get(), keeper ? go.read.get() : -1);
        }
        if (pid_ < 0) spawn_failed(program, errno);
        in.read.reset();
        out.write.reset();
        err.write.reset();
        report.write.reset();
        if (keeper) {
            // Both sides set the child's group, so that it exists for the
            // keeper to join whichever runs first.
            ::setpgid(pid_, pid_);
            if (group_lock_) record_group(static_cast<int>(group_lock_->fd()), pid_);
            try {
                keeper_.start(pid_, group_lock_ ? group_lock_->fd() : -1, program);
            } catch (...) {
                kill_and_reap();
                throw;
            }
            const char byte = 1;
            ssize_t n;
            do {
                n = ::write(go.write.get(), &byte, 1);
            } while (n < 0 && errno == EINTR);
            // Our own read end stays open until the byte is written: a child
            // already gone then raises no SIGPIPE.
            go = Pipe{};
        }
        // The report closes at the exec; an errno value comes first when it failed.
        int child_errno = 0;
        ssize_t n;
        do {
            n = ::read(report.read.get(), &child_errno, sizeof child_errno);
        } while (n < 0 && errno == EINTR);
        if (n == static_cast<ssize_t>(sizeof child_errno)) {
            reap();
            spawn_failed(program, child_errno);
        }

        captures_[0] =
            Capture{{&result.stdout_bytes, &result.stdout_truncated, options.capture_limit}, std::move(out.read)};
        captures_[1] =
            Capture{{&result.stderr_bytes, &result.stderr_truncated, options.capture_limit}, std::move(err.read)};
        for (auto& c : captures_) {
            if (c.fd.open()) set_nonblocking(c.fd.get());
        }
        input_ = std::move(in.write);
        if (input_.open()) {
            if (pending_.empty()) {
                input_.reset();
            } else {
                set_nonblocking(input_.get());
            }
        }
    }

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    ~ChildProcess() {
        if (pid_ > 0 && !reaped_ && !disowned_) kill_and_reap();
        keeper_.finish();
        if (group_lock_ && !disowned_) {
            // The run is over: nothing of its group is to be waited for.
            while (::ftruncate(static_cast<int>(group_lock_->fd()), 0) != 0 && errno == EINTR) {
            }
        }
        group_lock_.reset();
    }

    pid_t pid() const { return pid_; }
    bool reaped() const { return reaped_; }
    int status() const { return status_; }

    void signal_group(int sig) { ::kill(-pid_, sig); }

    // Kills the child's whole group and reaps the child.
    void kill_and_reap() {
        signal_group(SIGKILL);
        ::kill(pid_, SIGKILL);
        reap();
    }

    // Waits for the child's end and takes its status.
    void reap() {
        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(pid_, &status, 0);
        } while (r < 0 && errno == EINTR);
        reaped_ = true;
        status_ = status;
        input_.reset();
    }

    // Looks at the child without waiting. With `keep_zombie` an exited child
    // is left unreaped (while it is a zombie its group id cannot be reused,
    // so the group can still be killed safely) and reap() follows; else it
    // is reaped here. With `see_stops` a child stopped at the terminal is
    // reported (and taken off the queue). When the child's state cannot be
    // read, it is left alone and the system error rises.
    ChildState look(bool keep_zombie, bool see_stops, int* killed_by = nullptr) {
        if (!keep_zombie) {
            int status = 0;
            pid_t r;
            do {
                r = ::waitpid(pid_, &status, WNOHANG);
            } while (r < 0 && errno == EINTR);
            if (r < 0) disown_and_throw();
            if (r == 0) return ChildState::Running;
            reaped_ = true;
            status_ = status;
            input_.reset();
            return ChildState::Exited;
        }
        siginfo_t info{};
        int rc;
        const int flags = WEXITED | WNOHANG | WNOWAIT | (see_stops ? WSTOPPED : 0);
        do {
            rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, flags);
        } while (rc < 0 && errno == EINTR);
        if (rc < 0) disown_and_throw();
        if (info.si_pid != pid_) return ChildState::Running;
        if (info.si_code == CLD_STOPPED) {
            int status = 0;
            while (::waitpid(pid_, &status, WUNTRACED | WNOHANG) < 0 && errno == EINTR) {
            }
            return ChildState::Stopped;
        }
        if (killed_by) *killed_by = info.si_code == CLD_KILLED ? info.si_status : 0;
        return ChildState::Exited;
    }

    // Whether a SIGINT reached the child's group (its keeper saw it).
    bool group_interrupted() { return keeper_.interrupted(); }

    bool reading() const { return captures_[0].fd.open() || captures_[1].fd.open(); }

    // Moves the child's input and output for at most `wait`, waking early for
    // any of it or for `wake_fd`. Returns true when a captured stream ended
    // (the child is then usually exiting).
    bool pump(milliseconds wait, int wake_fd = -1) {
        pollfd fds[4];
        int nfds = 0;
        int index[4];
        for (int i = 0; i < 2; ++i) {
            if (!captures_[i].fd.open()) continue;
            fds[nfds] = pollfd{captures_[i].fd.get(), POLLIN, 0};
            index[nfds++] = i;
        }
        if (input_.open()) {
            fds[nfds] = pollfd{input_.get(), POLLOUT, 0};
            index[nfds++] = 2;
        }
        if (wake_fd >= 0) {
            fds[nfds] = pollfd{wake_fd, POLLIN, 0};
            index[nfds++] = 3;
        }
        auto wait_ms = process_steps::wait_milliseconds(wait);
        int ready = ::poll(fds, static_cast<nfds_t>(nfds), static_cast<int>(wait_ms));
        if (ready < 0) {
            if (errno == EINTR) return false;
            throw_errno();
        }
        bool ended = false;
        for (int k = 0; k < nfds && ready > 0; ++k) {
            if (fds[k].revents == 0) continue;
            if (index[k] == 3) {
                char drain[64];
                while (::read(fds[k].fd, drain, sizeof drain) > 0) {
                }
            } else if (index[k] < 2) {
                if (!captures_[index[k]].read_some(buffer_.data())) ended = true;
            } else {
                write_input(fds[k].revents);
            }
        }
        return ended;
    }

    // After the grace: takes what is still buffered, then closes the streams.
    void final_drain() {
        for (auto& c : captures_) c.final_drain(buffer_.data());
    }

private:
    [[noreturn]] void disown_and_throw() {
        int err = errno;
        disowned_ = true;
        throw_errno(err);
    }

    void write_input(short revents) {
        if (revents & (POLLERR | POLLHUP | POLLNVAL)) {
            input_.reset();
            return;
        }
        std::size_t size = std::min(pending_.size(), kChunk);
        ssize_t n = ::write(input_.get(), pending_.data(), size);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return;
            // A child that closed its input (or exited): the rest is dropped.
            if (errno == EPIPE && sigpipe_guard_) sigpipe_guard_->note_epipe();
            input_.reset();
            return;
        }
        pending_.remove_prefix(static_cast<std::size_t>(n));
        if (pending_.empty()) input_.reset();
    }

    pid_t pid_ = -1;
    bool reaped_ = false;
    bool disowned_ = false;
    int status_ = 0;
    std::optional<FileLock> group_lock_;
    Keeper keeper_;
    std::optional<SigpipeGuard> sigpipe_guard_;
    Capture captures_[2];
    OwnedFd input_;
    std::string_view pending_;
    std::vector<char> buffer_ = std::vector<char>(kChunk);
};

}  // namespace

ProcessResult run_process(const ProcessOptions& options) {
    const Command command = prepare_command(options);

    // Caught from before the start, so no signal can end us while the child runs on.
    std::optional<StopSignalScope> stop_scope;
    if (process_steps::catches_stop_signals(options)) stop_scope.emplace(!options.forward_signals);
    // Declared before the child, so the child is killed and reaped before
    // the terminal is taken back.
    TerminalHandoff terminal;
    const bool hand_terminal = process_steps::wants_terminal(options) && TerminalHandoff::possible();
    // A keeper when something must not outlive us, or to tell a Ctrl-C typed
    // to a child that holds the terminal.
    const bool keeper = options.kill_group_on_exit || (options.forward_signals && hand_terminal);

    ProcessResult result;
    const auto start = Clock::now();
    ChildProcess child(options, command, result, keeper);
    if (options.on_start) options.on_start();
    if (hand_terminal) terminal.hand_to(child.pid());

    // forward_signals: stopping once a caught signal has been passed on;
    // past its grace, the group is killed.
    process_steps::RunDeadlines deadlines(options, start);
    const auto interval = std::max(options.poll_interval, milliseconds(1));
    // The child, holding the terminal, was ended by a Ctrl-C typed there.
    bool ctrl_c_at_terminal = false;

    auto next_check = start;
    // When an output stream ends the child is usually exiting: it is asked
    // again after 1, 2, 4, ... ms until the normal interval is reached.
    milliseconds quick{0};
    auto ended = [&](Clock::time_point now) { result.duration = since(start, now); };

    while (!child.reaped()) {
        const int caught = stop_scope ? stop_scope->caught() : 0;
        if (caught != 0 && options.forward_signals) {
            if (!deadlines.stopping()) {
                child.signal_group(caught);
                deadlines.start_stop(Clock::now());
                next_check = Clock::now();
            }
        } else if (caught != 0) {
            child.kill_and_reap();
            stop_scope->end_by_caught_signal();
        }
        auto now = Clock::now();
        const bool stop_due = deadlines.stop_due(now);
        const bool timed_out = deadlines.timed_out(now);
        if (now >= next_check || timed_out || stop_due) {
            terminal.watch_modes();
            int killed_by = 0;
            const bool keep_zombie = options.kill_group_on_exit || terminal.used() || caught != 0;
            switch (child.look(keep_zombie, terminal.used(), &killed_by)) {
                case ChildState::Stopped:
                    // Stopped at the terminal (Ctrl-Z): stop with it, as a
                    // shell's job would, and carry on together when continued.
                    terminal.suspend();
                    next_check = Clock::now();
                    continue;
                case ChildState::Exited:
                    if (!child.reaped()) {
                        ctrl_c_at_terminal =
                            terminal.used() &&
                            (killed_by == SIGINT || (options.forward_signals && child.group_interrupted()));
                        if (options.kill_group_on_exit || caught != 0 || ctrl_c_at_terminal) {
                            child.signal_group(SIGKILL);
                        }
                        child.reap();
                    }
                    result.exit_code = decode_status(child.status());
                    // A child that read Ctrl-C as a key ends in its own way
                    // (VitePress: exit code 1): the user's stop all the same.
                    if (options.forward_signals && terminal.ctrl_c_is_a_key() &&
                        process_steps::ended_by_ctrl_c_key(*result.exit_code)) {
                        ctrl_c_at_terminal = true;
                    }
                    ended(Clock::now());
                    continue;
                case ChildState::Running: break;
            }
            if (timed_out || stop_due) {
                // Time-out, or asked to stop and still running after the
                // grace: the whole group goes, the child is reaped.
                child.kill_and_reap();
                if (timed_out) {
                    result.timed_out = true;
                } else {
                    result.exit_code = decode_status(child.status());
                }
                ended(Clock::now());
                continue;
            }
            if (quick.count() > 0 && quick < interval) {
                next_check = now + quick;
                quick *= 2;
            } else {
                next_check = now + interval;
            }
        }
        auto wait = std::chrono::ceil<milliseconds>(*deadlines.earliest(next_check) - now);
        if (child.pump(wait, stop_scope ? stop_scope->wake_fd() : -1)) {
            next_check = Clock::now();
            quick = milliseconds(1);
        }
    }

    // Once it is reaped, its streams get a short grace to reach their end (a
    // background grandchild may hold them open forever).
    process_steps::finish_output(child);
    if (options.forward_signals) {
        int signal = stop_scope->caught();
        if (signal == 0 && ctrl_c_at_terminal) signal = SIGINT;
        if (signal != 0) {
            // Nothing the child started may outlive a run it was asked to end
            // (a signal caught just as it exited found its group untouched).
            child.signal_group(SIGKILL);
            throw Interrupted{signal};
        }
    }
    return result;
}

}  // namespace zorv::platform
