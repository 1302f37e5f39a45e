/*
 * Reads a path's status on POSIX with fstatat, relative to a folder descriptor or to the working
 * folder, and maps the stat record onto FileStatus.
 */
#include "platform/file_status.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/file_status_steps.hpp"

namespace zorv::platform {

int file_status_steps::stat_at(int folder_fd, const char* name, Links links, FileStatus& out) {
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW makes a link report itself; errno is returned so callers can tell a
    // missing path from other failures.
    if (::fstatat(folder_fd, name, &st, links == Links::follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (S_ISREG(st.st_mode)) out.kind = FileKind::regular;
    else if (S_ISDIR(st.st_mode)) out.kind = FileKind::folder;
    else if (S_ISLNK(st.st_mode)) out.kind = FileKind::link;
    else out.kind = FileKind::other;
    // The signed size is clamped so that no negative value turns into a huge unsigned one.
    out.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    out.modified_seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    out.modified_nanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    out.permissions = static_cast<unsigned>(st.st_mode & 07777);
    return 0;
}

int file_status_steps::stat_path(const std::filesystem::path& path, Links links, FileStatus& out) {
    return stat_at(AT_FDCWD, path.c_str(), links, out);
}

bool file_status_steps::is_missing_error(int error) { return error == ENOENT || error == ENOTDIR; }

}  // namespace zorv::platform
