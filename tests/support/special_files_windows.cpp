/*
 * Windows forms of the test helpers for special files: symbolic links, junctions, a file's
 * modification time and identity, and anonymous pipes. The link, time and identity helpers throw
 * std::system_error carrying GetLastError, while make_junction returns that code and make_pipe
 * returns success as a bool. make_fifo and deny_access do nothing and return false. The time and
 * identity helpers open with FILE_FLAG_OPEN_REPARSE_POINT, so on a link they act on the link
 * itself.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <winioctl.h>

#include <cstddef>
#include <cstring>
#include <system_error>
#include <vector>

#include "tests/support/special_files.hpp"

namespace zorv::testing {

namespace fs = std::filesystem;

bool make_fifo(const fs::path&) { return false; }

namespace {

// Returns true only when the created link reads back as a reparse point; a failed creation throws
// instead.
bool make_link(const fs::path& target, const fs::path& link, DWORD flags) {
    // make_preferred works in place, so a copy is changed: forward slashes in the stored target
    // become backslashes.
    const fs::path to = fs::path(target).make_preferred();
    if (!::CreateSymbolicLinkW(link.c_str(), to.c_str(), flags | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), "CreateSymbolicLinkW");
    }
    const DWORD attributes = ::GetFileAttributesW(link.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The reparse data of a junction (a mount point), as the system's own
// header for it is the driver kit's.
struct MountPointData {
    DWORD ReparseTag;
    WORD ReparseDataLength;
    WORD Reserved;
    // Offsets and lengths are in bytes, counted from the start of PathBuffer; the lengths leave
    // out the terminating null.
    WORD SubstituteNameOffset;
    WORD SubstituteNameLength;
    WORD PrintNameOffset;
    WORD PrintNameLength;
    WCHAR PathBuffer[1];
};

}  // namespace

bool make_symlink(const fs::path& target, const fs::path& link) { return make_link(target, link, 0); }

bool make_directory_symlink(const fs::path& target, const fs::path& link) {
    return make_link(target, link, SYMBOLIC_LINK_FLAG_DIRECTORY);
}

void set_modification_time(const fs::path& path, std::int64_t seconds) {
    // FILETIME counts 100 ns from 1601-01-01, 11644473600 s before the Unix epoch.
    const auto ticks = static_cast<unsigned long long>((seconds + 11644473600LL) * 10'000'000LL);
    FILETIME t;
    // For 0 seconds the ticks are 116444736000000000 (0x019DB1DED53E8000): high part 0x019DB1DE,
    // low part 0xD53E8000.
    t.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    t.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    HANDLE h =
        ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), "CreateFileW");
    }
    // Null creation and access times leave those unchanged; only the last-write time is set.
    const BOOL ok = ::SetFileTime(h, nullptr, nullptr, &t);
    // Read before CloseHandle, which may overwrite the thread's last error.
    const DWORD error = ::GetLastError();
    ::CloseHandle(h);
    if (!ok) throw std::system_error(static_cast<int>(error), std::system_category(), "SetFileTime");
}

std::uint64_t file_identity(const fs::path& path) {
    HANDLE h = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), "CreateFileW");
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL ok = ::GetFileInformationByHandle(h, &info);
    const DWORD error = ::GetLastError();
    ::CloseHandle(h);
    if (!ok) throw std::system_error(static_cast<int>(error), std::system_category(), "GetFileInformationByHandle");
    return (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

// fds[0] gets the read end and fds[1] the write end, with a 64 KiB buffer; _O_NOINHERIT keeps both
// ends out of started processes.
bool make_pipe(int fds[2]) { return ::_pipe(fds, 1 << 16, _O_BINARY | _O_NOINHERIT) == 0; }

bool deny_access(const fs::path&) { return false; }

// Returns 0 when link became an empty folder that is a junction to target, else the Windows error
// code of the step that failed.
unsigned long make_junction(const fs::path& link, const fs::path& target) {
    if (!::CreateDirectoryW(link.c_str(), nullptr)) return ::GetLastError();
    const std::wstring substitute = L"\\??\\" + target.native();
    const std::wstring print = target.native();
    const std::size_t names = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
    std::vector<std::byte> buffer(offsetof(MountPointData, PathBuffer) + names);
    auto* data = reinterpret_cast<MountPointData*>(buffer.data());
    data->ReparseTag = IO_REPARSE_TAG_MOUNT_POINT;
    // Counts the bytes after the 8-byte tag, length and reserved fields: a 16-byte header plus 28
    // bytes of names makes 44, and 44 - 8 = 36.
    data->ReparseDataLength = static_cast<WORD>(buffer.size() - offsetof(MountPointData, SubstituteNameOffset));
    data->SubstituteNameOffset = 0;
    data->SubstituteNameLength = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
    // The print name follows the substitute and its null: (8+1)*2 = 18 bytes in.
    data->PrintNameOffset = static_cast<WORD>((substitute.size() + 1) * sizeof(wchar_t));
    data->PrintNameLength = static_cast<WORD>(print.size() * sizeof(wchar_t));
    std::memcpy(data->PathBuffer, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
    std::memcpy(data->PathBuffer + substitute.size() + 1, print.c_str(), (print.size() + 1) * sizeof(wchar_t));
    // Opened with no sharing and with the reparse-point flag, so the write goes to the new folder
    // itself.
    const HANDLE folder = ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return ::GetLastError();
    DWORD returned = 0;
    const bool made = ::DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, data, static_cast<DWORD>(buffer.size()),
                                        nullptr, 0, &returned, nullptr);
    const DWORD error = made ? 0 : ::GetLastError();
    ::CloseHandle(folder);
    return error;
}

}  // namespace zorv::testing
