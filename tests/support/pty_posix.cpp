/*
 * Runs a child with a new pseudo-terminal as its controlling terminal and collects all it writes
 * there. In the parent of forkpty a reader thread drains the master side while the caller's type
 * callback writes input; then the child is reaped and the reader joined. run_program_on_pty and
 * run_zorv_on_pty build on this to exec a program with a chosen directory and environment.
 */
#include "tests/support/pty.hpp"

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <thread>

namespace zorv::testing {

PtyRun run_on_pty(const std::function<void()>& child, const std::function<void(int master)>& type) {
    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) throw std::runtime_error("forkpty failed");
    // _exit skips the forked copy's atexit handlers and static destructors; stdio is flushed by
    // hand because _exit does not.
    if (pid == 0) {
        child();
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(0);
    }
    PtyRun run;
    // Reading runs alongside `type`, so output is drained while input is typed and the child
    // cannot stall on a full terminal.
    std::thread reader([&] {
        char buf[4096];
        while (true) {
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) {
                run.output.append(buf, static_cast<std::size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                break;  // EIO once every holder of the terminal has closed it
            }
        }
    });
    type(master);
    ::waitpid(pid, &run.status, 0);
    // The join waits after reaping, and master is closed only after the join, so no read meets a
    // closed descriptor.
    reader.join();
    ::close(master);
    return run;
}

PtyRun run_program_on_pty(std::vector<std::string> argv, const std::filesystem::path& cwd,
                          const std::map<std::string, std::string>& env, const std::function<void(int master)>& type) {
    // Everything the child needs is prepared before the fork.
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : env_strings) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    const std::string dir = cwd.string();
    return run_on_pty(
        [&] {
            // Only chdir, execve and _exit run between fork and exec; 127 marks a directory or
            // program that cannot be used.
            if (::chdir(dir.c_str()) != 0) ::_exit(127);
            ::execve(cargv[0], cargv.data(), cenv.data());
            ::_exit(127);
        },
        type);
}

PtyRun run_zorv_on_pty(const Sandbox& sb, const std::vector<std::string>& args,
                       const std::function<void(int master)>& type, const std::optional<std::filesystem::path>& cwd) {
    std::vector<std::string> argv{zorv_binary().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program_on_pty(std::move(argv), cwd.value_or(sb.repo), sb.env, type);
}

void type_text(int master, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(master, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 counts as failure so the loop cannot spin forever.
        if (n <= 0) throw std::runtime_error("write to the terminal failed");
        done += static_cast<std::size_t>(n);
    }
}

int exit_code_of(const PtyRun& run) {
    // E.g. SIGINT (2) gives 130, SIGKILL (9) gives 137.
    return WIFEXITED(run.status) ? WEXITSTATUS(run.status) : 128 + WTERMSIG(run.status);
}

void require_pty() {}

}  // namespace zorv::testing
