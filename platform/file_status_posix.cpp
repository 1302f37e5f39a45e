#include "platform/file_status.hpp"

#include "platform/folder.hpp"

namespace zorv::platform {

// A folder that is not open looks a path up as it is: the same stat, and the
// same reading of its failures, as an entry of an open folder.
FileStatus file_status(const std::filesystem::path& path, Links links) { return Folder().status(path.native(), links); }

FileStatus file_status_or_missing(const std::filesystem::path& path, Links links) noexcept {
    return Folder().status_or_missing(path.native(), links);
}

}  // namespace zorv::platform
