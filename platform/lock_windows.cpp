#include "platform/lock.hpp"

#include <windows.h>

#include "platform/fs_windows.hpp"

namespace zorv::platform {

namespace {

HANDLE locked_handle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

// The locked range: the whole file, from offset 0 with the largest length.
// Windows locks are mandatory, so while the lock is held only the holder's
// handle reads or writes the file's bytes.
OVERLAPPED locked_range() { return OVERLAPPED{}; }

}  // namespace

void FileLock::release() {
    if (fd_ != -1) {
        OVERLAPPED range = locked_range();
        ::UnlockFileEx(locked_handle(fd_), 0, MAXDWORD, MAXDWORD, &range);
        ::CloseHandle(locked_handle(fd_));
        fd_ = -1;
    }
}

std::optional<FileLock> FileLock::try_lock(const std::filesystem::path& path) {
    // Not inheritable (no security attributes): children never keep the lock.
    const HANDLE file = ::CreateFileW(native_path(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw IoError::last();
    OVERLAPPED range = locked_range();
    if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &range)) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(file);
        if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return std::nullopt;
        throw IoError(static_cast<int>(error));
    }
    return FileLock(reinterpret_cast<std::intptr_t>(file));
}

}  // namespace zorv::platform
