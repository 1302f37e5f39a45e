/*
 * Gives FileLock its portable parts: moving ownership of the open descriptor or handle, releasing
 * on destruction, and a polling loop over try_lock. A moved-from lock holds -1, so its release
 * does nothing and one object at most closes the file.
 */
#include "platform/lock.hpp"

#include <thread>

namespace zorv::platform {

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        // The lock this object already held is given up first, so assigning over a held lock does
        // not leave its file open.
        release();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

FileLock::~FileLock() { release(); }

std::optional<FileLock> FileLock::lock_with_retry(const std::filesystem::path& path, std::chrono::milliseconds interval,
                                                  std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (auto lock = try_lock(path)) return lock;
        // The deadline is checked only after a failed try, so a zero limit still makes one
        // attempt. The last try can come up to one interval after the deadline.
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(interval);
    }
}

}  // namespace zorv::platform
