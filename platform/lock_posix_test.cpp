/*
 * Checks FileLock on POSIX from outside the holding process. Forked children try the lock and
 * report the outcome through their exit codes. A forked holder writes one byte to a pipe once it
 * has the lock. The tests cover refusal while the lock is held, moves, a killed holder, children
 * that outlive the holder, the retry loop's timeout and wait, and a missing parent folder.
 */
#include "platform/lock.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "platform/process.hpp"
#include "tests/support/e2e.hpp"

namespace zorv::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Exit codes of the forked probes.
constexpr int kFree = 10;
constexpr int kBusy = 11;
// kBroken stays when try_lock threw or the readiness byte could not be written.
constexpr int kBroken = 12;

int wait_exit(pid_t pid) {
    int status = 0;
    // waitpid is retried on EINTR; any other failure gives -1, which matches none of the probe
    // codes.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // A death by signal maps to 128 plus the signal number, so SIGKILL (9) gives 137, well apart
    // from the exit codes 10 to 12.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Tries the lock from another process: kFree when it got it, kBusy when not.
int probe_from_other_process(const fs::path& path) {
    pid_t pid = ::fork();
    if (pid == 0) {
        // The child leaves through _exit, so it runs none of the parent's exit handlers. An
        // exception from try_lock leaves the code at kBroken.
        int code = kBroken;
        try {
            // The returned lock is destroyed at the end of this expression, so the child releases
            // it before exiting.
            code = FileLock::try_lock(path) ? kFree : kBusy;
        } catch (...) {
        }
        ::_exit(code);
    }
    return wait_exit(pid);
}

// A process that takes the lock, runs `then` and (unless it exits) waits to be killed.
// Returns its ID once it holds the lock.
template <class F>
pid_t holder_process(const fs::path& path, F then) {
    int ready[2];
    // The pipe is close-on-exec so programs started by `then` do not inherit its write end, which
    // would keep the parent's read from seeing end of file if the holder died.
    if (::pipe2(ready, O_CLOEXEC) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        auto lock = FileLock::try_lock(path);
        if (!lock) ::_exit(kBusy);
        // `then` runs with the lock held and before the ready byte, so whatever it has done by
        // returning is visible once the parent resumes.
        then();
        char ok = 'y';
        if (::write(ready[1], &ok, 1) != 1) ::_exit(kBroken);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char got = 0;
    // A child that exits early with kBusy or kBroken writes nothing, so read returns 0 and the
    // caller gets -1.
    bool holding = ::read(ready[0], &got, 1) == 1;
    ::close(ready[0]);
    return holding ? pid : -1;
}

TEST(FileLockTest, SecondHolderFailsAtOnce) {
    testing::TempDir tmp;
    auto path = tmp.path() / "project.lock";
    auto lock = FileLock::try_lock(path);
    ASSERT_TRUE(lock);
    EXPECT_TRUE(lock->held());
    EXPECT_EQ(probe_from_other_process(path), kBusy);
    // Another opening in this same process is refused too.
    EXPECT_FALSE(FileLock::try_lock(path));

    lock->release();
    EXPECT_FALSE(lock->held());
    EXPECT_EQ(probe_from_other_process(path), kFree);
}

TEST(FileLockTest, LockMovesWithItsOwner) {
    testing::TempDir tmp;
    auto path = tmp.path() / "project.lock";
    auto lock = FileLock::try_lock(path);
    ASSERT_TRUE(lock);
    // The moved-from optional is still engaged but holds -1, so held() reports false.
    FileLock moved = std::move(*lock);
    EXPECT_FALSE(lock->held());
    EXPECT_TRUE(moved.held());
    EXPECT_EQ(probe_from_other_process(path), kBusy);
    { FileLock sink = std::move(moved); }
    // The lock was released by sink's destructor at the end of the inner block.
    EXPECT_EQ(probe_from_other_process(path), kFree);
}

TEST(FileLockTest, KilledHolderLeavesTheLockFree) {
    testing::TempDir tmp;
    auto path = tmp.path() / "project.lock";
    pid_t holder = holder_process(path, [] {});
    ASSERT_GT(holder, 0);
    // This is a new open of the file, so its flock meets the child's lock.
    EXPECT_FALSE(FileLock::try_lock(path));
    ::kill(holder, SIGKILL);
    EXPECT_EQ(wait_exit(holder), 128 + SIGKILL);
    // The kernel dropped the lock when the killed holder's descriptor closed.
    EXPECT_TRUE(FileLock::try_lock(path));
}

TEST(FileLockTest, ChildrenOfTheHolderDoNotKeepTheLock) {
    testing::TempDir tmp;
    auto path = tmp.path() / "project.lock";
    auto pid_file = tmp.path() / "background.pid";
    // The holder starts a program that leaves a long-lived process behind, then exits.
    pid_t holder = holder_process(path, [&] {
        ProcessOptions o;
        o.program = "sh";
        // The trailing "sh" becomes $0 and the pid file becomes $1. $! is the background sleep's
        // ID, and the redirects leave the sleep holding none of the shell's output.
        o.args = {"-c", "sleep 30 >/dev/null 2>&1 & echo $! > \"$1\"", "sh", pid_file.string()};
        run_process(o);
    });
    ASSERT_GT(holder, 0);
    // The pid file already exists here, because holder_process returns only after `then` has
    // finished.
    pid_t background = std::stoi(testing::read_text(pid_file));
    ASSERT_GT(background, 1);
    EXPECT_EQ(probe_from_other_process(path), kBusy);
    ::kill(holder, SIGKILL);
    wait_exit(holder);

    // Signal 0 only tests that the process exists. The sleep lives on, yet the lock is free, since
    // no lock descriptor reached it.
    EXPECT_EQ(::kill(background, 0), 0) << "the background process should still run";
    EXPECT_EQ(probe_from_other_process(path), kFree);
    ::kill(background, SIGKILL);

    // Same when this process holds the lock and releases it.
    auto lock = FileLock::try_lock(path);
    ASSERT_TRUE(lock);
    ProcessOptions o;
    o.program = "sh";
    o.args = {"-c", "sleep 30 >/dev/null 2>&1 & echo $!"};
    auto r = run_process(o);
    // stoi reads the ID and stops at the trailing newline.
    background = std::stoi(r.stdout_bytes);
    lock->release();
    EXPECT_EQ(probe_from_other_process(path), kFree);
    ::kill(background, SIGKILL);
}

TEST(FileLockTest, RetryWaitsForTheHolderAndGivesUp) {
    testing::TempDir tmp;
    auto path = tmp.path() / "registry.lock";
    auto holder = FileLock::try_lock(path);
    ASSERT_TRUE(holder);

    auto begin = std::chrono::steady_clock::now();
    // With a 15 ms interval and a 150 ms limit, about ten attempts fail. The call returns only
    // once now has reached the deadline, so at least 150 ms pass.
    EXPECT_FALSE(FileLock::lock_with_retry(path, 15ms, 150ms));
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 150ms);

    // The holder is released after 200 ms, and the 30 s retry picks the lock up within about one
    // 15 ms interval of that.
    std::thread releaser([&] {
        std::this_thread::sleep_for(200ms);
        holder->release();
    });
    auto lock = FileLock::lock_with_retry(path, 15ms, 30s);
    releaser.join();
    ASSERT_TRUE(lock);
    EXPECT_TRUE(lock->held());
}

TEST(FileLockTest, MissingFolderIsAnError) {
    testing::TempDir tmp;
    try {
        // O_CREAT makes no directories, so open fails with ENOENT and throw_errno turns it into an
        // IoError.
        FileLock::try_lock(tmp.path() / "falta" / "project.lock");
        FAIL() << "locked";
    } catch (const IoError& e) {
        EXPECT_TRUE(e.is_not_found());
    }
}

}  // namespace
}  // namespace zorv::platform
