#pragma once
// Exclusive advisory file locks (flock on a close-on-exec descriptor, so
// children never inherit or keep them; the lock goes away with the process).
// On Windows: LockFileEx on a handle that children do not inherit.
// FileLock::try_lock and release are each system's own (lock_posix.cpp,
// lock_windows.cpp); the rest is portable (lock.cpp).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/error.hpp"

namespace zorv::platform {

class FileLock {
public:
    FileLock() = default;
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    bool held() const { return fd_ != -1; }
    // The open file: a descriptor on POSIX, a HANDLE on Windows.
    std::intptr_t fd() const { return fd_; }
    // Releases the lock and closes the file.
    void release();

    // Opens (creating) `path` and takes the lock without waiting. Returns
    // nullopt when another process holds it; throws IoError on other failures.
    static std::optional<FileLock> try_lock(const std::filesystem::path& path);
    // Tries every `interval` until `limit` has passed; nullopt when still busy.
    static std::optional<FileLock> lock_with_retry(const std::filesystem::path& path,
                                                   std::chrono::milliseconds interval, std::chrono::milliseconds limit);

private:
    explicit FileLock(std::intptr_t fd) : fd_(fd) {}
    std::intptr_t fd_ = -1;
};

}  // namespace zorv::platform
