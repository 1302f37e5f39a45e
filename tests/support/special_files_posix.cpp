/*
 * POSIX versions of the special-file helpers, each calling the system directly. Most of them throw
 * with errno on failure rather than return false; make_pipe returns false when pipe fails, and
 * deny_access returns false for root.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "tests/support/special_files.hpp"

namespace zorv::testing {

namespace fs = std::filesystem;

bool make_fifo(const fs::path& path) {
    if (::mkfifo(path.c_str(), 0600) != 0) {
        throw std::system_error(errno, std::generic_category(), "mkfifo " + path.string());
    }
    return true;
}

bool make_symlink(const fs::path& target, const fs::path& link) {
    fs::create_symlink(target, link);
    return true;
}

bool make_directory_symlink(const fs::path& target, const fs::path& link) {
    fs::create_directory_symlink(target, link);
    return true;
}

void set_modification_time(const fs::path& path, std::int64_t seconds) {
    // The access and modification times are both set to the same whole second.
    const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        throw std::system_error(errno, std::generic_category(), "utimensat " + path.string());
    }
}

std::uint64_t file_identity(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        throw std::system_error(errno, std::generic_category(), "lstat " + path.string());
    // Only the inode number, without the device, so it tells files apart only within one volume.
    return static_cast<std::uint64_t>(st.st_ino);
}

bool make_pipe(int fds[2]) { return ::pipe(fds) == 0; }

bool deny_access(const fs::path& path) {
    // Permission bits do not stop root from reading, so nothing is changed for root.
    if (::geteuid() == 0) return false;
    fs::permissions(path, fs::perms::none);
    return true;
}

}  // namespace zorv::testing
