/*
 * Turns the error code of the system's stat step into the portable results: kind missing for an
 * absent path, IoError for other failures, or every failure counted as missing.
 */
#include "platform/file_status.hpp"

#include "platform/file_status_steps.hpp"

namespace zorv::platform {

FileStatus file_status(const std::filesystem::path& path, Links links) {
    FileStatus out;
    const int error = file_status_steps::stat_path(path, links, out);
    if (file_status_steps::is_missing_error(error)) return FileStatus{};
    if (error != 0) throw IoError(error);
    return out;
}

FileStatus file_status_or_missing(const std::filesystem::path& path, Links links) noexcept {
    FileStatus out;
    if (file_status_steps::stat_path(path, links, out) != 0) return FileStatus{};
    return out;
}

}  // namespace zorv::platform
