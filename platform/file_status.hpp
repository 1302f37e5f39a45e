#pragma once
// What a path is, without opening it.
// Portable (file_status.cpp), on the steps each system supplies
// (file_status_steps.hpp).
#include <cstdint>
#include <filesystem>

#include "platform/fs.hpp"

namespace zorv::platform {

enum class FileKind { missing, regular, folder, link, other };

struct FileStatus {
    FileKind kind = FileKind::missing;
    std::uint64_t size = 0;
    // Last modification, seconds since the epoch and the nanoseconds within.
    std::int64_t modified_seconds = 0;
    std::int64_t modified_nanoseconds = 0;
    // The POSIX permission bits (07777); 0 where the system has none.
    unsigned permissions = 0;

    bool exists() const { return kind != FileKind::missing; }
    bool is_regular() const { return kind == FileKind::regular; }
    bool is_folder() const { return kind == FileKind::folder; }
    bool is_link() const { return kind == FileKind::link; }
};

// The status of `path`: of the file a link leads to with Links::follow, of the
// link itself with Links::no_follow. A path that does not exist (or has a
// non-folder among its leading components) gives kind `missing`; any other
// failure throws IoError.
FileStatus file_status(const std::filesystem::path& path, Links links = Links::follow);
// The same, with every failure counted as `missing`.
FileStatus file_status_or_missing(const std::filesystem::path& path, Links links = Links::follow) noexcept;

}  // namespace zorv::platform
