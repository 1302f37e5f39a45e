#include "platform/folder.hpp"

#include <windows.h>

#include "platform/error_windows.hpp"
#include "platform/path_text.hpp"
#include "platform/reparse_windows.hpp"

namespace zorv::platform {

namespace {

// The path as the wide-character calls take it: "\" between components, and
// beyond MAX_PATH the "\\?\" prefix that lifts the limit (such a path is not
// normalised by the system, so it must be absolute and clean already).
std::wstring system_path(const std::filesystem::path& path) {
    std::wstring text = path.native();
    for (auto& c : text) {
        if (c == L'/') c = L'\\';
    }
    if (text.size() >= MAX_PATH && !text.starts_with(L"\\\\?\\") && path.is_absolute()) {
        if (text.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + text.substr(2);
        return L"\\\\?\\" + text;
    }
    return text;
}

// The path of the entry `name` of `folder`; an absolute name stands alone.
std::filesystem::path entry_path(const Folder& folder, std::string_view name) {
    if (folder.path().empty()) return path_from_utf8(name);
    return folder.path() / path_from_utf8(name);
}

HANDLE as_handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Opens a file or folder for reading its attributes only.
HANDLE open_for_attributes(const std::filesystem::path& path, Links links) {
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
    if (links == Links::no_follow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    return ::CreateFileW(system_path(path).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, flags,
                         nullptr);
}

// Seconds and nanoseconds since the Unix epoch of a FILETIME (100 ns units
// since 1601).
void set_time(FileStatus& out, const FILETIME& time) {
    constexpr std::int64_t kEpochDifference = 11644473600LL;  // seconds from 1601 to 1970
    const std::int64_t ticks =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    std::int64_t seconds = ticks / 10000000 - kEpochDifference;
    std::int64_t rest = ticks % 10000000;
    out.modified_seconds = seconds;
    out.modified_nanoseconds = rest * 100;
}

// The status of `path` into `out`; the Windows error of a failure, else 0.
DWORD stat_path(const std::filesystem::path& path, Links links, FileStatus& out) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(system_path(path).c_str(), GetFileExInfoStandard, &data)) return ::GetLastError();
    DWORD attributes = data.dwFileAttributes;
    FILETIME written = data.ftLastWriteTime;
    std::uint64_t size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    DWORD tag = 0;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // The reparse point itself tells whether it is a link, or a file or
        // folder that only carries reparse data (a cloud placeholder, say).
        HANDLE own = open_for_attributes(path, Links::no_follow);
        if (own == INVALID_HANDLE_VALUE) return ::GetLastError();
        tag = reparse::tag_of(own);
        ::CloseHandle(own);
    }
    if (reparse::is_link(attributes, tag) && links == Links::follow) {
        // What the link leads to: the file opened through it.
        HANDLE file = open_for_attributes(path, Links::follow);
        if (file == INVALID_HANDLE_VALUE) return ::GetLastError();
        BY_HANDLE_FILE_INFORMATION info{};
        const BOOL ok = ::GetFileInformationByHandle(file, &info);
        const DWORD error = ok ? 0 : ::GetLastError();
        ::CloseHandle(file);
        if (!ok) return error;
        attributes = info.dwFileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT);
        written = info.ftLastWriteTime;
        size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    }
    out.kind = reparse::file_kind(attributes, tag);
    out.size = out.kind == FileKind::regular ? size : 0;
    set_time(out, written);
    out.permissions = (attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    if (out.kind == FileKind::folder) out.permissions |= 0111;
    return 0;
}

bool is_missing_error(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME ||
           error == ERROR_DIRECTORY || error == ERROR_BAD_NETPATH;
}

// A listing gives the reparse tag of each reparse point in dwReserved0.
EntryType type_of(const WIN32_FIND_DATAW& data) { return reparse::entry_type(data.dwFileAttributes, data.dwReserved0); }

}  // namespace

void Folder::close() {
    if (handle_ != kNone) ::CloseHandle(as_handle(handle_));
    handle_ = kNone;
}

Folder Folder::open(const std::filesystem::path& path) {
    // The handle keeps the folder from being removed or renamed while it is
    // open; entries are reached through the path kept beside it.
    HANDLE folder = ::CreateFileW(system_path(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) throw_last_error();
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(folder, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(folder);
        throw_windows_error(error == ERROR_SUCCESS ? ERROR_DIRECTORY : error);
    }
    return Folder(reinterpret_cast<std::intptr_t>(folder), std::filesystem::absolute(path));
}

Folder Folder::open_folder(std::string_view name) const {
    const std::filesystem::path path = entry_path(*this, name);
    // A link or a junction is opened as itself, and then refused: it is not
    // entered. Other reparse points are the folders they are.
    HANDLE folder = ::CreateFileW(system_path(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE) throw_last_error();
    BY_HANDLE_FILE_INFORMATION info{};
    DWORD error = ERROR_SUCCESS;
    if (!::GetFileInformationByHandle(folder, &info)) {
        error = ::GetLastError();
    } else if (reparse::is_link(info.dwFileAttributes, reparse::tag_of(folder))) {
        error = ERROR_CANT_RESOLVE_FILENAME;
    } else if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = ERROR_DIRECTORY;
    }
    if (error != ERROR_SUCCESS) {
        ::CloseHandle(folder);
        throw_windows_error(error);
    }
    return Folder(reinterpret_cast<std::intptr_t>(folder), path);
}

FileStatus Folder::status(std::string_view name, Links links) const {
    FileStatus out;
    const DWORD error = stat_path(entry_path(*this, name), links, out);
    if (error == 0) return out;
    if (is_missing_error(error)) return FileStatus{};
    throw_windows_error(error);
}

FileStatus Folder::status_or_missing(std::string_view name, Links links) const noexcept {
    try {
        FileStatus out;
        if (stat_path(entry_path(*this, name), links, out) != 0) return FileStatus{};
        return out;
    } catch (...) {
        return FileStatus{};  // a name that is not UTF-8 names nothing
    }
}

FolderEntries Folder::list() const {
    std::filesystem::path pattern = path_.empty() ? std::filesystem::path(L".") : path_;
    pattern /= L"*";
    WIN32_FIND_DATAW data{};
    HANDLE find = ::FindFirstFileExW(system_path(pattern).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                     nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        if (::GetLastError() == ERROR_FILE_NOT_FOUND) return {};  // no entry at all, not even "."
        throw_last_error();
    }
    FolderEntries out;
    DWORD error = ERROR_NO_MORE_FILES;
    do {
        const wchar_t* n = data.cFileName;
        if (n[0] == L'.' && (n[1] == L'\0' || (n[1] == L'.' && n[2] == L'\0'))) continue;
        const std::string name = utf8_of_wide(n);
        out.entries.push_back(
            {static_cast<std::uint32_t>(out.names.size()), static_cast<std::uint32_t>(name.size()), type_of(data)});
        out.names.append(name);
        out.names.push_back('\0');
    } while (::FindNextFileW(find, &data) || (error = ::GetLastError()) != ERROR_NO_MORE_FILES);
    ::FindClose(find);
    if (error != ERROR_NO_MORE_FILES) throw_windows_error(error);
    return out;
}

FolderIdentity Folder::identity() const {
    HANDLE handle = as_handle(handle_);
    HANDLE own = INVALID_HANDLE_VALUE;
    if (!is_open()) {
        own = open_for_attributes(path_, Links::follow);
        if (own == INVALID_HANDLE_VALUE) throw_last_error();
        handle = own;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL ok = ::GetFileInformationByHandle(handle, &info);
    const DWORD error = ok ? 0 : ::GetLastError();
    if (own != INVALID_HANDLE_VALUE) ::CloseHandle(own);
    if (!ok) throw_windows_error(error);
    return FolderIdentity{info.dwVolumeSerialNumber,
                          (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

std::optional<std::uint64_t> open_file_limit() {
    return std::nullopt;  // handles are limited by memory only
}

}  // namespace zorv::platform
