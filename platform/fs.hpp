#pragma once
// File helpers. Every descriptor opened here is close-on-exec.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace zorv::platform {

// Reads a whole file. Throws IoError.
std::string read_file(const std::filesystem::path& path);
// Like read_file, but returns nullopt when the file does not exist.
std::optional<std::string> read_file_if_exists(const std::filesystem::path& path);
// Reads a whole regular file (links followed) without ever blocking on a FIFO
// or a device: the file is opened non-blocking and anything that is not a
// regular file is refused ("Is a directory (os error 21)" for a folder, "not a
// regular file" otherwise). For files of the repository. Throws IoError.
std::string read_regular_file(const std::filesystem::path& path);

// Whether `path` is an existing folder (links followed).
bool is_folder(const std::filesystem::path& path);

// Creates a folder with all its missing parents; an existing folder is fine.
// Throws IoError.
void create_folders(const std::filesystem::path& path);

// Replaces `path` atomically: writes a sibling temporary file whose name carries
// the process ID, flushes it to storage and renames it over the target. On
// failure the temporary file is removed and the target is left as it was.
// Throws IoError.
void atomic_write(const std::filesystem::path& path, std::string_view data);
// Like atomic_write, with the temporary file named by the caller (a sibling of
// `path`, so the rename stays on one file system).
void atomic_write_via(const std::filesystem::path& path, const std::filesystem::path& tmp, std::string_view data);
// Like atomic_write, with the new file given the permission bits `mode` before
// it replaces the target (so a private file never shows with wider rights).
void atomic_write_with_mode(const std::filesystem::path& path, std::string_view data, unsigned mode);

// Whether `path` exists and, following links, is a regular file. Any error
// counts as absent.
bool is_file(const std::filesystem::path& path);

}  // namespace zorv::platform
