#pragma once
// Inside the platform library only: the look at a path that each system takes
// in its own way (file_status_posix.cpp, file_status_windows.cpp), for the
// portable file_status functions of file_status.cpp.
#include <filesystem>

#include "platform/file_status.hpp"

namespace zorv::platform::file_status_steps {

// Fills `out` with the status of `path` (see file_status) and returns 0, or
// returns the system's error code and leaves `out` as it was.
int stat_path(const std::filesystem::path& path, Links links, FileStatus& out);
// Whether the error code of stat_path means that nothing is there: the path
// does not exist, or one of its leading components is not a folder.
bool is_missing_error(int error);
#ifndef _WIN32
// stat_path of `name` relative to the open folder `folder_fd` (POSIX only).
int stat_at(int folder_fd, const char* name, Links links, FileStatus& out);
#endif

}  // namespace zorv::platform::file_status_steps
