/*
 * Forks the test process to run a body in a child, and carries the child's standard error and
 * returned string back through two separate pipes. The parent drains standard error to its end,
 * then drains the result, then reaps the child and turns its wait status into ChildRun's exit
 * code.
 */
#include "tests/support/child_process.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace zorv::testing {

namespace {

// Reads until end of file and retries reads cut short by a signal. Any other read error ends the
// loop with what was gathered so far, and the descriptor is closed either way.
std::string read_to_end(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(fd);
    return out;
}

int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // A normal exit gives its code, and death by signal N gives 128+N (SIGKILL, 9, gives 137). A
    // waitpid failure other than EINTR, or any other status, gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

}  // namespace

ChildRun run_in_child(const std::function<std::string()>& body) {
    int err[2], result[2];
    if (::pipe(err) != 0) throw std::runtime_error("pipe failed");
    if (::pipe(result) != 0) {
        ::close(err[0]);
        ::close(err[1]);
        throw std::runtime_error("pipe failed");
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        for (int fd : {err[0], err[1], result[0], result[1]}) ::close(fd);
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        ::close(err[0]);
        ::close(result[0]);
        ::dup2(err[1], STDERR_FILENO);
        ::close(err[1]);
        int code = 0;
        std::string out;
        try {
            out = body();
        } catch (...) {
            code = 1;
        }
        // Standard error ends first: the parent reads it to its end, then the result.
        ::close(STDERR_FILENO);
        for (std::size_t done = 0; done < out.size();) {
            const ssize_t n = ::write(result[1], out.data() + done, out.size() - done);
            if (n < 0 && errno == EINTR) continue;
            // A failed or zero-byte write ends the child with code 2, so an undelivered result is
            // not mistaken for a body that threw (1).
            if (n <= 0) ::_exit(2);
            done += static_cast<std::size_t>(n);
        }
        ::_exit(code);
    }
    ::close(err[1]);
    ::close(result[1]);
    ChildRun run;
    run.err = read_to_end(err[0]);
    run.result = read_to_end(result[0]);
    run.exit_code = wait_for(pid);
    return run;
}

int finished_process_id() {
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    // The child ends at once, and reaping it leaves its ID held by no running process of ours.
    if (child == 0) ::_exit(0);
    wait_for(child);
    return static_cast<int>(child);
}

}  // namespace zorv::testing
