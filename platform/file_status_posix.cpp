#include "platform/file_status.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace zorv::platform {

namespace {

FileKind kind_of(mode_t mode) {
    if (S_ISREG(mode)) return FileKind::regular;
    if (S_ISDIR(mode)) return FileKind::folder;
    if (S_ISLNK(mode)) return FileKind::link;
    return FileKind::other;
}

int stat_path(const std::filesystem::path& path, Links links, FileStatus& out) {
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

}  // namespace

FileStatus file_status(const std::filesystem::path& path, Links links) {
    FileStatus out;
    int error = stat_path(path, links, out);
    if (error == ENOENT || error == ENOTDIR) return FileStatus{};
    if (error != 0) throw_errno(error);
    return out;
}

FileStatus file_status_or_missing(const std::filesystem::path& path, Links links) noexcept {
    FileStatus out;
    if (stat_path(path, links, out) != 0) return FileStatus{};
    return out;
}

}  // namespace zorv::platform
