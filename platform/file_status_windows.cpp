/*
 * Reads a path's status on Windows by opening it for attributes only with CreateFileW and then
 * querying the handle. The file type, the basic information and the reparse tag decide the kind,
 * and set_modified turns the last-write FILETIME into Unix seconds and nanoseconds. Permissions
 * are always 0 here.
 */
#include "platform/file_status.hpp"

#include <windows.h>

#include "platform/file_status_steps.hpp"
#include "platform/fs_windows.hpp"
#include "platform/reparse_windows.hpp"

namespace zorv::platform {

namespace {

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kEpochOffset = 116444736000000000;

// Example: ticks equal to the offset minus 5000000 (half a second before 1970) give seconds 0 and
// rest −5000000 by truncating division, then rest 5000000 and seconds −1, so 500000000
// nanoseconds.
void set_modified(const FILETIME& time, FileStatus& out) {
    const std::int64_t ticks =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime) -
        kEpochOffset;
    std::int64_t seconds = ticks / 10000000;
    std::int64_t rest = ticks % 10000000;
    if (rest < 0) {  // before 1970: nanoseconds stay within [0, 1e9)
        rest += 10000000;
        --seconds;
    }
    out.modified_seconds = seconds;
    out.modified_nanoseconds = rest * 100;
}

}  // namespace

int file_status_steps::stat_path(const std::filesystem::path& path, Links links, FileStatus& out) {
    // Only attributes are read: no sharing mode of another opener stands in
    // the way. Backup semantics opens folders; without following links the
    // link itself is opened.
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
    if (links == Links::no_follow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    const HANDLE file =
        ::CreateFileW(native_path(path).c_str(), FILE_READ_ATTRIBUTES,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, flags, nullptr);
    // A failed open returns GetLastError, which is_missing_error then judges.
    if (file == INVALID_HANDLE_VALUE) return ::GetLastError();
    DWORD error = 0;
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_ATTRIBUTE_TAG_INFO tag{};
    const DWORD type = ::GetFileType(file);
    // A handle that is not on disk, such as a device, gets kind other with every other field
    // zeroed.
    if (type != FILE_TYPE_DISK) {
        out = FileStatus{};
        out.kind = FileKind::other;
    } else if (!::GetFileInformationByHandle(file, &info)) {
        error = ::GetLastError();
    } else {
        // When the tag call fails, the reparse check sees tag 0 and has only the attributes to go
        // on.
        if (!::GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag)) tag.ReparseTag = 0;
        const DWORD attributes = info.dwFileAttributes;
        if (links == Links::no_follow && reparse::is_link(attributes, tag.ReparseTag)) {
            out.kind = FileKind::link;
        } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            out.kind = FileKind::folder;
        } else {
            out.kind = FileKind::regular;
        }
        // Folders report size 0; files join the high and low halves of the size.
        out.size = out.kind == FileKind::folder
                       ? 0
                       : (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
        set_modified(info.ftLastWriteTime, out);
        out.permissions = 0;
    }
    ::CloseHandle(file);
    return static_cast<int>(error);
}

bool file_status_steps::is_missing_error(int error) {
    // ERROR_DIRECTORY and ERROR_INVALID_NAME: a file among the leading
    // components, as ENOTDIR on POSIX.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_DIRECTORY ||
           error == ERROR_INVALID_NAME;
}

}  // namespace zorv::platform
