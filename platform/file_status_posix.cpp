#include "platform/file_status.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "platform/file_status_steps.hpp"

namespace zorv::platform {

namespace {

FileKind kind_of(mode_t mode) {
    if (S_ISREG(mode)) return FileKind::regular;
    if (S_ISDIR(mode)) return FileKind::folder;
    if (S_ISLNK(mode)) return FileKind::link;
    return FileKind::other;
}

}  // namespace

int file_status_steps::stat_path(const std::filesystem::path& path, Links links, FileStatus& out) {
    struct stat st {};
    int rc = links == Links::follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) return errno;
    out.kind = kind_of(st.st_mode);
    out.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    out.modified_seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    out.modified_nanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    out.permissions = static_cast<unsigned>(st.st_mode & 07777);
    return 0;
}

bool file_status_steps::is_missing_error(int error) { return error == ENOENT || error == ENOTDIR; }

}  // namespace zorv::platform
