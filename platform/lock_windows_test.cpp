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

    // The lock covers the whole file: a lock of another handle on its first
    // byte or far beyond its end is refused.
    const HANDLE other = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    for (const DWORD high : {0ul, 0x7FFFFFFFul}) {
        OVERLAPPED range{};
        range.OffsetHigh = high;
        EXPECT_FALSE(::LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range));
    }
    ::CloseHandle(other);

    // The holder writes through its own handle. Windows bars every other
    // handle from the locked bytes (wine lets them read).
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(reinterpret_cast<HANDLE>(first->fd()), "pid 42\n", 7, &written, nullptr));
    try {
        EXPECT_EQ(read_file(path), "pid 42\n");
    } catch (const IoError& e) {
        EXPECT_EQ(e.os_error(), static_cast<int>(ERROR_LOCK_VIOLATION)) << e.message();
    }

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
    waited->release();
    EXPECT_EQ(read_file(path), "pid 42\n");
}

TEST(FileLockTest, FailsOnAPathThatCannotBeOpened) {
    testing::TempDir tmp;
    EXPECT_THROW(FileLock::try_lock(tmp.path() / "falta" / "lock"), IoError);
}

}  // namespace
}  // namespace zorv::platform
