/*
 * Implements FileLock on POSIX. try_lock opens or creates the file close-on-exec and takes a
 * non-blocking exclusive flock on it. release undoes both.
 */
#include "platform/lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace zorv::platform {

void FileLock::release() {
    if (fd_ >= 0) {
        ::flock(static_cast<int>(fd_), LOCK_UN);
        ::close(static_cast<int>(fd_));
        fd_ = -1;
    }
}

std::optional<FileLock> FileLock::try_lock(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) throw_errno();
    // EINTR repeats the call. Any other failure closes the descriptor before returning or
    // throwing, so a failed attempt keeps no file open.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        if (err == EINTR) continue;
        ::close(fd);
        if (err == EWOULDBLOCK) return std::nullopt;
        throw_errno(err);
    }
    return FileLock(fd);
}

}  // namespace zorv::platform
