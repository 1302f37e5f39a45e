#include "platform/lock.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/fs.hpp"
#include "tests/support/e2e.hpp"

namespace zorv::platform {
namespace {

using namespace std::chrono_literals;

// Windows locks belong to the open file, not to the process: a second open of
// the same file in this process meets the lock as another process would.
TEST(FileLockTest, ExcludesOtherOpensUntilReleased) {
    testing::TempDir tmp;
    const auto path = tmp.path() / "lock";
    auto first = FileLock::try_lock(path);
    ASSERT_TRUE(first && first->held());
    EXPECT_FALSE(FileLock::try_lock(path));
    EXPECT_FALSE(FileLock::lock_with_retry(path, 10ms, 50ms));

    // What the holder writes stays readable by others while it is held.
    testing::write_text(tmp.path() / "otro", "");
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(reinterpret_cast<HANDLE>(first->fd()), "pid 42\n", 7, &written, nullptr));
    EXPECT_EQ(read_file(path), "pid 42\n");

    // Moving keeps the lock; releasing lets the next one in.
    FileLock moved = std::move(*first);
    EXPECT_FALSE(first->held());
    EXPECT_FALSE(FileLock::try_lock(path));
    std::thread releaser([&] {
        std::this_thread::sleep_for(50ms);
        moved.release();
    });
    auto waited = FileLock::lock_with_retry(path, 10ms, 10s);
    releaser.join();
    EXPECT_TRUE(waited && waited->held());
}

TEST(FileLockTest, FailsOnAPathThatCannotBeOpened) {
    testing::TempDir tmp;
    EXPECT_THROW(FileLock::try_lock(tmp.path() / "falta" / "lock"), IoError);
}

}  // namespace
}  // namespace zorv::platform
