#include "project/registry.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#ifdef __linux__
#include <sys/inotify.h>
#endif
#include <unistd.h>

#include <chrono>
#include <functional>
#include <stdexcept>

#include <fmt/format.h>

#include "platform/error.hpp"
#include "platform/lock.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/time_out_race.hpp"

// Writers in other processes, made by forking this one.
namespace zorv::project {
namespace {

namespace fs = std::filesystem;
using zorv::testing::TempDir;

RegistryEntry posix_entry(std::string id, std::string name, std::string path = "/p") {
    return {std::move(id), std::move(name), std::move(path), "2026-03-05T14:07:09+00:00", "scan"};
}

// Runs `body` in a forked child; the child exits 0 when it returns normally.
pid_t spawn(const std::function<void()>& body) {
    pid_t pid = ::fork();
    if (pid == 0) {
        int code = 0;
        try {
            body();
        } catch (...) {
            code = 1;
        }
        ::_exit(code);
    }
    return pid;
}

int wait_exit(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RegistryLockedUpdateTest, ConcurrentWritersLoseNoUpdate) {
    TempDir dir;
    auto file = dir.path() / "registry.toml";
    auto writer = [&](const char* prefix) {
        return [&, prefix] {
            for (int i = 0; i < 50; ++i) {
                update_registry_file(file, [&](Registry& r) {
                    upsert_registry_entry(r, fmt::format("{}-{}", prefix, i), "n", dir.path(), "scan");
                    upsert_registry_entry(r, "shared", prefix, dir.path(), "scan");
                });
            }
        };
    };
    pid_t a = spawn(writer("a"));
    pid_t b = spawn(writer("b"));
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_EQ(wait_exit(a), 0);
    EXPECT_EQ(wait_exit(b), 0);

    auto reg = read_registry(file);
    EXPECT_EQ(reg.projects.size(), 101u);
    for (const char* prefix : {"a", "b"}) {
        for (int i = 0; i < 50; ++i) {
            EXPECT_TRUE(find_registry_entry(reg, fmt::format("{}-{}", prefix, i))) << prefix << i;
        }
    }
}

TEST(RegistryLockedUpdateTest, HeldLockMakesWritersFailAfterTheLimit) {
    TempDir dir;
    auto file = dir.path() / "registry.toml";
    auto lock_file = dir.path() / "registry.lock";
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    pid_t holder = spawn([&] {
        ::close(ready[0]);
        ::close(release[1]);
        auto lock = platform::FileLock::try_lock(lock_file);
        if (!lock) throw std::runtime_error("lock");
        char c = 'x';
        if (::write(ready[1], &c, 1) != 1) throw std::runtime_error("write");
        // Hold the lock until the parent closes its end.
        while (::read(release[0], &c, 1) > 0) {
        }
    });
    ASSERT_GT(holder, 0);
    ::close(ready[1]);
    ::close(release[0]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);

    try {
        update_registry_file(
            file, [](Registry& r) { r.projects.push_back(posix_entry("x", "y")); }, std::chrono::milliseconds(100));
        ADD_FAILURE() << "the update went through a held lock";
    } catch (const platform::Error& e) {
        EXPECT_EQ(e.message(), "registro global bloqueado por otro proceso (" + lock_file.string() + "); reintenta");
        EXPECT_EQ(e.chain().size(), 1u);
    }
    EXPECT_FALSE(fs::exists(file));

    ::close(release[1]);
    ::close(ready[0]);
    EXPECT_EQ(wait_exit(holder), 0);
    update_registry_file(
        file, [](Registry& r) { r.projects.push_back(posix_entry("x", "y")); }, std::chrono::milliseconds(100));
    EXPECT_EQ(read_registry(file).projects.size(), 1u);
}

// A writer that finds the lock held waits for it. The holder lets the lock go
// only once the writer has met it held (on Linux the holder sees the writer's
// first try open and close the lock file), so that the writer surely waited;
// a writer whose time-out ended before the holder's exit, on a loaded
// machine, runs again with a longer one.
TEST(RegistryLockedUpdateTest, WaitsForALockReleasedInTime) {
    testing::until_announced_before_time_out(std::chrono::milliseconds(1000), [](std::chrono::milliseconds time_out) {
        TempDir dir;
        const auto file = dir.path() / "registry.toml";
        const auto lock_file = dir.path() / "registry.lock";
        int ready[2];
        if (::pipe(ready) != 0) throw std::runtime_error("pipe");
        pid_t holder = spawn([&] {
            ::close(ready[0]);
            auto lock = platform::FileLock::try_lock(lock_file);
            if (!lock) throw std::runtime_error("lock");
#ifdef __linux__
            const int tries = ::inotify_init1(IN_CLOEXEC);
            if (tries < 0 || ::inotify_add_watch(tries, lock_file.c_str(), IN_CLOSE) < 0) {
                throw std::runtime_error("inotify");
            }
#endif
            char c = 'x';
            if (::write(ready[1], &c, 1) != 1) throw std::runtime_error("write");
#ifdef __linux__
            // The writer's try closes the file when it finds the lock held.
            alignas(inotify_event) char events[4096];
            if (::read(tries, events, sizeof events) <= 0) throw std::runtime_error("inotify read");
#endif
        });
        EXPECT_GT(holder, 0);
        ::close(ready[1]);
        char c = 0;
        const bool locked = ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
        EXPECT_TRUE(locked) << "the holder never took the lock";
        if (holder <= 0 || !locked) return true;  // nothing to try again

        bool through = false;
        try {
            update_registry_file(
                file, [](Registry& r) { r.projects.push_back(posix_entry("x", "y")); }, time_out);
            through = true;
        } catch (const platform::Error& e) {
            EXPECT_EQ(e.message(),
                      "registro global bloqueado por otro proceso (" + lock_file.string() + "); reintenta");
        }
        EXPECT_EQ(wait_exit(holder), 0);
        if (through) {
            EXPECT_EQ(read_registry(file).projects.size(), 1u);
        }
        return through;
    });
}

}  // namespace
}  // namespace zorv::project
