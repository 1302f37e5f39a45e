// The renames, links, probes and descriptor writes of platform/fs.hpp.
#include <windows.h>

#include <io.h>
#include <winioctl.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error_windows.hpp"
#include "platform/file_status.hpp"
#include "platform/fs.hpp"
#include "platform/fs_steps.hpp"
#include "platform/fs_windows.hpp"

namespace zorv::platform {

namespace fs = std::filesystem;

namespace {

bool last_error_is_taken() {
    const DWORD error = ::GetLastError();
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
}

// The layout of a symbolic link's reparse data (FSCTL_GET_REPARSE_POINT).
struct SymbolicLinkData {
    ULONG tag;
    USHORT data_length;
    USHORT reserved;
    USHORT substitute_offset;
    USHORT substitute_length;
    USHORT print_offset;
    USHORT print_length;
    ULONG flags;
    WCHAR path_buffer[1];
};

// The same for a junction, which has no flags.
struct MountPointData {
    ULONG tag;
    USHORT data_length;
    USHORT reserved;
    USHORT substitute_offset;
    USHORT substitute_length;
    USHORT print_offset;
    USHORT print_length;
    WCHAR path_buffer[1];
};

// The target text of a reparse point: its print name, else its substitute
// name without the "\??\" prefix.
std::wstring target_text(const WCHAR* buffer, USHORT print_offset, USHORT print_length, USHORT substitute_offset,
                         USHORT substitute_length) {
    if (print_length > 0) return std::wstring(buffer + print_offset / sizeof(WCHAR), print_length / sizeof(WCHAR));
    std::wstring text(buffer + substitute_offset / sizeof(WCHAR), substitute_length / sizeof(WCHAR));
    if (text.starts_with(L"\\??\\")) text.erase(0, 4);
    return text;
}

}  // namespace

bool rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::MoveFileExW(from.c_str(), to.c_str(), 0)) return true;
    if (last_error_is_taken()) return false;
    throw_last_error();
}

void rename_replacing(const fs::path& from, const fs::path& to) {
    if (!::MoveFileExW(native_path(from).c_str(), native_path(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) {
        throw_last_error();
    }
}

bool remove_entry(const fs::path& path) {
    const FileStatus status = file_status(path, Links::no_follow);
    if (!status.exists()) return false;
    // A folder, and a link to a folder, go as folders; anything else as a file.
    const std::wstring name = native_path(path);
    bool as_folder = status.is_folder();
    if (status.is_link()) {
        const DWORD attributes = ::GetFileAttributesW(name.c_str());
        as_folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    }
    if (as_folder ? ::RemoveDirectoryW(name.c_str()) : ::DeleteFileW(name.c_str())) return true;
    throw_last_error();
}

bool hard_link_no_replace(const fs::path& existing, const fs::path& link) {
    if (::CreateHardLinkW(link.c_str(), existing.c_str(), nullptr)) return true;
    if (last_error_is_taken()) return false;
    throw_last_error();
}

void probe_new_file(const fs::path& path) {
    // CREATE_NEW never opens what is there already, a link included.
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw_last_error();
    if (!::CloseHandle(file)) {
        const DWORD error = ::GetLastError();
        ::DeleteFileW(path.c_str());
        throw_windows_error(error);
    }
    if (!::DeleteFileW(path.c_str())) throw_last_error();
}

void create_folder_link(const fs::path& target, const fs::path& link) {
    const DWORD flags = SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (::CreateSymbolicLinkW(link.c_str(), target.c_str(), flags)) return;
    // Systems before the unprivileged flag refuse it as a parameter error.
    if (::GetLastError() == ERROR_INVALID_PARAMETER &&
        ::CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY)) {
        return;
    }
    throw_last_error();
}

fs::path read_link(const fs::path& link) {
    HANDLE handle = ::CreateFileW(link.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) throw_last_error();
    std::vector<std::byte> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD size = 0;
    const BOOL read = ::DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                                        static_cast<DWORD>(buffer.size()), &size, nullptr);
    const DWORD error = ::GetLastError();
    ::CloseHandle(handle);
    if (!read) throw_windows_error(error);
    ULONG tag = 0;
    std::memcpy(&tag, buffer.data(), sizeof tag);
    if (tag == IO_REPARSE_TAG_SYMLINK) {
        const auto* data = reinterpret_cast<const SymbolicLinkData*>(buffer.data());
        return fs::path(target_text(data->path_buffer, data->print_offset, data->print_length, data->substitute_offset,
                                    data->substitute_length));
    }
    if (tag == IO_REPARSE_TAG_MOUNT_POINT) {
        const auto* data = reinterpret_cast<const MountPointData*>(buffer.data());
        return fs::path(target_text(data->path_buffer, data->print_offset, data->print_length, data->substitute_offset,
                                    data->substitute_length));
    }
    throw_windows_error(ERROR_NOT_A_REPARSE_POINT);
}

void remove_link(const fs::path& link) {
    // A link to a folder is removed as a folder, any other as a file.
    const DWORD attributes = ::GetFileAttributesW(link.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) throw_last_error();
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) throw_windows_error(ERROR_NOT_A_REPARSE_POINT);
    const BOOL removed =
        (attributes & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(link.c_str()) : ::DeleteFileW(link.c_str());
    if (!removed) throw_last_error();
}

namespace {

// The name the system gives the existing file or folder `path`, opened with
// links and junctions followed (backup semantics open folders too; asking
// for the name needs no access right).
fs::path system_name(const fs::path& path) {
    const HANDLE handle =
        ::CreateFileW(native_path(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) throw_last_error();
    std::wstring name(MAX_PATH, L'\0');
    DWORD size = 0;
    for (;;) {
        size = ::GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()),
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (size == 0 || size < name.size()) break;
        name.resize(size);  // the size asked for, its terminating NUL included
    }
    const DWORD error = size == 0 ? ::GetLastError() : ERROR_SUCCESS;
    ::CloseHandle(handle);
    if (size == 0) throw_windows_error(error);
    name.resize(size);
    // "\\?\C:\..." and "\\?\UNC\server\...": the prefix goes; where the
    // path is long, the calls that take it add it again.
    constexpr std::wstring_view kUnc = L"\\\\?\\UNC\\";
    constexpr std::wstring_view kLong = L"\\\\?\\";
    if (name.starts_with(kUnc)) return fs::path(L"\\\\" + name.substr(kUnc.size()));
    if (name.starts_with(kLong)) return fs::path(name.substr(kLong.size()));
    return fs::path(name);
}

// Wine names no file whose path passes MAX_PATH (ERROR_MORE_DATA, whatever
// the room). There the longest leading part it can name is named, and the
// rest, which must hold no link, is appended as written: a link there leaves
// the path unresolved (`error`), so a check that relies on it fails closed.
fs::path name_past_the_limit(const fs::path& path, DWORD error) {
    fs::path full = path.is_absolute() ? path : fs::current_path() / path;
    full = full.lexically_normal();  // ".." is taken by the text, as the system takes it
    if (!full.has_filename() && full.has_relative_path()) full = full.parent_path();
    std::vector<fs::path> rest;
    fs::path head = full;
    while (head.has_relative_path()) {
        rest.push_back(head.filename());
        head = head.parent_path();
        if (head.native().size() >= MAX_PATH) continue;
        fs::path out = system_name(head);
        fs::path walked = head;
        for (auto it = rest.rbegin(); it != rest.rend(); ++it) {
            walked /= *it;
            if (file_status(walked, Links::no_follow).is_link()) throw_windows_error(error);
            out /= *it;
        }
        return out;
    }
    throw_windows_error(error);
}

}  // namespace

fs::path resolved_path(const fs::path& path) {
    if (path.empty()) throw_windows_error(ERROR_PATH_NOT_FOUND);
    // The system names what it opened: the C runtime's canonical() only
    // rewrites the text, and never resolves a link or a junction.
    try {
        return system_name(path);
    } catch (const IoError& e) {
        if (e.os_error() != ERROR_MORE_DATA) throw;
        // The file exists (it was opened); only its name did not fit.
        return name_past_the_limit(path, ERROR_MORE_DATA);
    }
}

fs::path weakly_resolved_path(const fs::path& path) {
    // The longest leading part that exists, resolved; the rest as written.
    fs::path head = fs::absolute(path);
    std::vector<fs::path> rest;
    for (;;) {
        try {
            fs::path out = resolved_path(head);
            for (auto it = rest.rbegin(); it != rest.rend(); ++it) out /= *it;
            return out.lexically_normal();
        } catch (const IoError& e) {
            if (!e.is_not_found() && !is_not_a_folder(e)) throw;
            if (!head.has_relative_path()) throw;
        }
        rest.push_back(head.filename());
        head = head.parent_path();
    }
}

std::ptrdiff_t fs_steps::write_some_to(int fd, std::string_view text) noexcept {
    const unsigned piece = text.size() > 0x40000000u ? 0x40000000u : static_cast<unsigned>(text.size());
    return ::_write(fd, text.data(), piece);
}

void rewrite_open_file(FileDescriptor::Native file, std::string_view text) {
    const HANDLE handle = reinterpret_cast<HANDLE>(file);
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(handle, start, nullptr, FILE_BEGIN)) throw_last_error();
    if (!::SetEndOfFile(handle)) throw_last_error();
    while (!text.empty()) {
        const DWORD piece = text.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(text.size());
        DWORD written = 0;
        if (!::WriteFile(handle, text.data(), piece, &written, nullptr)) throw_last_error();
        text.remove_prefix(written);
    }
}

}  // namespace zorv::platform
