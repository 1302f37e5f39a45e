/*
 * Holds the POSIX side of the test helpers: temporary folders made with mkdtemp, commands started
 * with posix_spawnp on three close-on-exec pipes, and symbolic links. run_command writes all of
 * stdin, closes it, and then polls standard output and standard error together until both reach
 * end of file. Only after that does it reap the child, so output arriving on either pipe is
 * drained as it comes.
 */
#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "tests/support/e2e.hpp"

extern char** environ;

namespace zorv::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "zorv-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    // canonical resolves any symbolic links in the temporary folder's path, giving the folder's
    // real path.
    path_ = fs::canonical(tmpl);
}

RunResult run_command(const std::vector<std::string>& argv, const fs::path& cwd,
                      const std::optional<std::map<std::string, std::string>>& env, const std::string& stdin_data) {
    int in[2], out[2], err[2];
    // O_CLOEXEC keeps these descriptors out of the child except where dup2 places them on 0, 1 and
    // 2.
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    // The child changes to cwd before the program starts, and the test process's own folder stays
    // as it is.
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());

    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_strings;
    std::vector<char*> envp;
    // Without env the child inherits environ. With it, env_strings owns the KEY=VALUE texts that
    // envp points into, so it must outlive the spawn.
    if (env) {
        for (auto& [k, v] : *env) env_strings.push_back(k + "=" + v);
        for (auto& s : env_strings) envp.push_back(s.data());
        envp.push_back(nullptr);
    }
    pid_t pid = 0;
    // The command starts with SIGPIPE at its default, whatever this program does with it.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t default_signals;
    sigemptyset(&default_signals);
    sigaddset(&default_signals, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &default_signals);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    // posix_spawnp looks argv[0] up on PATH and reports failure through its return value, which is
    // why rc goes to strerror.
    int rc = ::posix_spawnp(&pid, argv[0].c_str(), &fa, &attr, args.data(), env ? envp.data() : environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
    // Feed stdin (small inputs only) and close it. A command may be done, and
    // its end of the pipe closed, before it is written to: that write must
    // fail with EPIPE rather than end the test program with SIGPIPE.
    static const bool pipe_signal_ignored = [] { return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
    (void)pipe_signal_ignored;
    // The loop stops at the first failed or zero write, EPIPE included, and drops the rest of the
    // input. Output is not read until stdin is closed, so a large input could block against a
    // command that has filled its output pipe.
    std::size_t off = 0;
    while (off < stdin_data.size()) {
        ssize_t n = ::write(in[1], stdin_data.data() + off, stdin_data.size() - off);
        if (n <= 0) break;
        off += static_cast<std::size_t>(n);
    }
    ::close(in[1]);

    RunResult result;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    char buf[65536];
    while (open_count > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR are read too, so a closed pipe yields the zero-byte read that
            // retires it. A retired entry has fd -1, which poll ignores.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by signal N gives 128+N, so SIGPIPE (13) gives 141.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

bool make_symbolic_link(const fs::path& target, const fs::path& link, bool, std::string& why) {
    std::error_code ec;
    // The directory flag is unused because a POSIX link is made the same way whatever its target
    // is.
    fs::create_symlink(target, link, ec);
    if (ec) {
        why = ec.message();
        return false;
    }
    return true;
}

}  // namespace zorv::testing
