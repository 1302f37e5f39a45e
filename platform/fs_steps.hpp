#pragma once
// Inside the platform library only: the steps of platform/fs.hpp that each
// system takes in its own way (fs_posix.cpp, fs_windows.cpp, file_ops_*.cpp),
// for the portable logic of fs.cpp built on them.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.hpp"

namespace zorv::platform::fs_steps {

// The custom error of open_regular_file for what is not a regular file.
inline constexpr const char* kNotRegularFile = "no es un archivo regular";

// The names (UTF-8) of the entries of `folder`, "." and ".." left out, in the
// order the system gives them; empty when it cannot be listed.
std::vector<std::string> entry_names(const std::filesystem::path& folder);
// Removes the file `path` (a link itself, never its target); a failure is
// ignored.
void remove_file(const std::filesystem::path& path) noexcept;

// Creates `tmp` for writing as a new file of ours, never a link nor an
// existing file: a leftover of an earlier run with the same process ID is
// removed (only the name: a link's target is not touched) and created anew.
// Throws IoError.
FileDescriptor create_temporary(const std::filesystem::path& tmp);
// Gives the open file the permission bits `mode` (nothing where the system
// keeps none). Throws IoError.
void set_permissions(const FileDescriptor& file, unsigned mode);
// Writes all of `data` to the open file. Throws IoError.
void write_all(const FileDescriptor& file, std::string_view data);
// Flushes what was written to the open file to storage. Throws IoError.
void flush_to_storage(const FileDescriptor& file);
// Closes the temporary file `file`, named `tmp`, and puts it in the place of
// `target` (`flushed`: its data reached storage, and so must the rename).
// Throws IoError; the caller then removes `tmp`.
void replace_with_temporary(FileDescriptor file, const std::filesystem::path& tmp, const std::filesystem::path& target,
                            bool flushed);
// Like replace_with_temporary unflushed, for a large file that is cheap to make
// again: where the system can swap the two names, the new file takes the
// target's name and the old one, now under `tmp`, is removed. Replacing a file
// by rename would make some file systems (ext4) start writing the new data out
// at once, and make the next flush of any file wait for it.
void swap_in_temporary(FileDescriptor file, const std::filesystem::path& tmp, const std::filesystem::path& target);

// POSIX: whether the mount table `mountinfo` (the text of
// /proc/self/mountinfo) mounts the device `device_major`:`device_minor` with `discard` (or
// `discard=sync`) among its mount or file-system options.
bool mount_discards(std::string_view mountinfo, unsigned device_major, unsigned device_minor);

// One write of at most `text.size()` bytes to the C runtime's descriptor `fd`:
// the bytes written, or -1 with errno set.
std::ptrdiff_t write_some_to(int fd, std::string_view text) noexcept;

}  // namespace zorv::platform::fs_steps
