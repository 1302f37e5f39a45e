#pragma once
// Shared set-up for the end-to-end tests of the registry and the dispatcher:
// project folders written from the test, the sandbox's per-user directory made
// visible to the test process, and a forked child that holds a lock (POSIX).
#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "project/config.hpp"
#include "project/project.hpp"
#include "project/registry.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/env.hpp"
#include "tests/support/project_fixture.hpp"

namespace zorv::testing {

#ifndef _WIN32
// Runs `take` in a forked child, which then keeps what it took (a lock) until
// this object is destroyed. `take` returns an object that holds the lock.
class ChildHolder {
public:
    template <class Take>
    explicit ChildHolder(Take take) {
        int ready[2], release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            try {
                auto held = take();
                char c = 1;
                if (::write(ready[1], &c, 1) != 1) ::_exit(2);
                while (::read(release[0], &c, 1) > 0) {
                }
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        char c = 0;
        ready_ = ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
    }
    ~ChildHolder() {
        if (release_ >= 0) ::close(release_);
        if (pid_ > 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    ChildHolder(const ChildHolder&) = delete;
    ChildHolder& operator=(const ChildHolder&) = delete;

    bool ready() const { return ready_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool ready_ = false;
};
#endif

inline project::Registry sandbox_registry(const Sandbox& sb) {
    return project::read_registry(sb.config / "registry.toml");
}

}  // namespace zorv::testing
