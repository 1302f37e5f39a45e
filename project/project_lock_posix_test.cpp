/*
 * Checks the project lock across processes on POSIX systems: a forked child tries project_lock on
 * a working area the parent holds, or the parent tries one a child holds. Each attempt is reported
 * as a string through try_lock_message, so a refusal's kind and message can cross the process
 * boundary and be compared word for word. The tests also show that killing the holder frees the
 * lock, and that the holder text is read from the file as it stands, trimmed, or replaced by
 * "zorv" when nothing is left.
 */
#include "project/project_lock.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "project/error.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/e2e.hpp"

// A lock seen from another process, made by forking this one.
namespace zorv::project {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;

// The line project_lock writes while held, so a test can build the expected holder name without
// reading the file.
std::string holder(pid_t pid, const char* command) { return fmt::format("pid {} · zorv {}", pid, command); }

// The Validation message of a refused lock, where `who` is the trimmed holder text.
std::string busy(const std::string& who) {
    return "otro proceso está modificando este proyecto (" + who + "); espera a que termine";
}

// Runs `body` in a forked child and returns what it returned there.
std::string in_child(const std::function<std::string()>& body) { return testing::run_in_child(body).result; }

// The lock is dropped as soon as this returns; the result is "taken", "Validation: " plus the
// message, or "other: " for any other CoreError kind.
std::string try_lock_message(const fs::path& ws, const char* command) {
    try {
        auto lock = project_lock(ws, command);
        return "taken";
    } catch (const CoreError& e) {
        return (e.kind() == CoreErrorKind::Validation ? "Validation: " : "other: ") + e.message();
    }
}

TEST(ProjectLock, SecondProcessIsRefusedAndLeavesTheFileAlone) {
    TempDir tmp;
    const fs::path ws = tmp.path() / "ws";
    auto lock = project_lock(ws, "scan");
    const std::string text = read_text(ws / "project.lock");

    const std::string result = in_child([&] { return try_lock_message(ws, "plan"); });
    EXPECT_EQ(result, "Validation: " + busy(holder(::getpid(), "scan")));
    // A refused attempt opens the file without truncating it, so its bytes are still the parent's
    // line.
    EXPECT_EQ(read_text(ws / "project.lock"), text);
}

TEST(ProjectLock, HolderKilledLeavesTheLockFree) {
    TempDir tmp;
    const fs::path ws = tmp.path() / "ws";
    // The pipe makes the parent wait until the child holds the lock; if the child fails first it
    // exits, the pipe reaches end of file, and the read below returns 0 instead of 1.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        try {
            auto lock = project_lock(ws, "inspect");
            (void)!::write(ready[1], "x", 1);
            while (true) ::pause();
        } catch (...) {
            ::_exit(1);
        }
    }
    ::close(ready[1]);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);

    // While the child lives, the refusal names the child's pid and its command.
    EXPECT_EQ(try_lock_message(ws, "sync"), "Validation: " + busy(holder(child, "inspect")));

    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);

    // After SIGKILL and waitpid the system has released the child's lock with no cleanup code run,
    // and taking it overwrites the stale line.
    auto lock = project_lock(ws, "sync");
    EXPECT_EQ(read_text(ws / "project.lock"), holder(::getpid(), "sync"));
}

TEST(ProjectLock, EmptyHolderTextNamesTheProgram) {
    TempDir tmp;
    const fs::path ws = tmp.path() / "ws";
    auto lock = project_lock(ws, "scan");
    // Emptying the held file leaves no holder text, so the message names "zorv".
    fs::resize_file(ws / "project.lock", 0);
    const std::string result = in_child([&] { return try_lock_message(ws, "plan"); });
    EXPECT_EQ(result, "Validation: " + busy("zorv"));
}

TEST(ProjectLock, HolderTextIsTrimmedOfUnicodeWhiteSpace) {
    TempDir tmp;
    const fs::path ws = tmp.path() / "ws";
    auto lock = project_lock(ws, "scan");
    // Only no-break and ideographic spaces trim to nothing and show as "zorv"; a leading em space
    // and a trailing newline with a no-break space are stripped from a real holder line.
    for (const auto& [content, shown] : std::vector<std::pair<std::string, std::string>>{
             {"\u00a0\u3000", "zorv"},
             {"\u2003 pid 7 · zorv scan\n\u00a0", "pid 7 · zorv scan"},
         }) {
        // The parent still holds the lock, so each child sees the planted text as the holder's.
        testing::write_text(ws / "project.lock", content);
        EXPECT_EQ(in_child([&] { return try_lock_message(ws, "plan"); }), "Validation: " + busy(shown));
    }
}

}  // namespace
}  // namespace zorv::project
