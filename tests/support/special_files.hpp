#pragma once
// Files of kinds one system has and another lacks (named pipes, symbolic
// links), file times set by hand, and outside programs a test needs: each
// helper says whether the system gave it, so that a test can skip with the
// reason where it did not.
#include <cstdint>
#include <filesystem>
#include <string>

namespace zorv::testing {

// Makes a named pipe at `path` (and fails the test where making it fails).
// False on a system with no named pipes in its file system (Windows).
bool make_fifo(const std::filesystem::path& path);
inline constexpr const char* kNoFifos = "Windows has no named pipes in the file system";

// Makes a symbolic link at `link` to `target` (a file or a folder), as
// std::filesystem does. False when the system reported success and made no
// link (wine 8: CreateSymbolicLinkW is a stub); other failures throw.
bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& link);
bool make_directory_symlink(const std::filesystem::path& target, const std::filesystem::path& link);
inline constexpr const char* kNoSymlinks = "the system made no symbolic link (wine 8: CreateSymbolicLinkW is a stub)";

// What tells one file from another on its volume (the inode, the file index)
// for `path` itself (a link is not followed): a file replaced by another gets
// a new identity.
std::uint64_t file_identity(const std::filesystem::path& path);

// Takes every permission from `path` so that the test process can neither
// read nor list it. False where permission bits cannot forbid that: for root,
// and on Windows.
bool deny_access(const std::filesystem::path& path);
inline constexpr const char* kNoAccessDenial =
    "permission bits cannot forbid reading here (the test runs as root, or on Windows)";

// Whether our writes replace a read-only file in `folder` (a POSIX rename
// does, through the folder; Windows refuses, wine replaces it).
bool read_only_files_are_replaced(const std::filesystem::path& folder);
inline constexpr const char* kReadOnlyReplaced = "a read-only file is replaced here (POSIX, or wine's MoveFileExW)";

// Whether the file system holding `folder` tells names apart by case
// (Windows' does not: "B" and "b" are one file there).
bool names_differ_by_case(const std::filesystem::path& folder);
inline constexpr const char* kCaseBlindNames = "the file system does not tell names apart by case (Windows)";

// Sets the modification time of `path` itself, a file or a folder (a link is
// not followed), to `seconds` since the epoch.
void set_modification_time(const std::filesystem::path& path, std::int64_t seconds);

// Whether a path keeps any bytes, UTF-8 or not (on Windows a path is UTF-16
// text and cannot hold bytes that are not UTF-8).
bool paths_keep_any_bytes();
inline constexpr const char* kUtf16Paths = "paths are UTF-16 text here (Windows): none holds bytes that are not UTF-8";

// What separates the folders listed in PATH.
#ifdef _WIN32
inline constexpr const char* kPathListSeparator = ";";
#else
inline constexpr const char* kPathListSeparator = ":";
#endif

// Makes a pipe of C runtime descriptors (binary on Windows): fds[0] reads,
// fds[1] writes. False when the system refuses one.
bool make_pipe(int fds[2]);

// Whether `program --version` can be run and ends well (asked once per name).
// Under wine there is no Windows git or ripgrep, and a Linux program cannot be
// started from a Windows one.
bool program_runs(const std::string& program);
// The reason a test gives for skipping when `program` cannot be run.
std::string cannot_run(const std::string& program);

// Windows only: makes `link` a junction (a folder mount point) to the folder
// `target`. 0, or the system's error code.
unsigned long make_junction(const std::filesystem::path& link, const std::filesystem::path& target);

}  // namespace zorv::testing
