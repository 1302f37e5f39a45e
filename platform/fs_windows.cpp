#include "platform/fs.hpp"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/error_windows.hpp"
#include "platform/file_status.hpp"
#include "platform/folder.hpp"
#include "platform/fs_steps.hpp"
#include "platform/fs_windows.hpp"
#include "platform/path_text.hpp"

namespace zorv::platform {

namespace {

using fs_steps::kNotRegularFile;
// "An operation is not supported on a directory" (ERROR_DIRECTORY_NOT_SUPPORTED,
// which the cross-compiler's headers lack): what reading a folder as a file gives.
// FileRenameInfoEx, which the cross-compiler's headers hide behind a version
// test they cannot pass.
constexpr auto kRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

using Fd = FileDescriptor;

HANDLE handle_of(FileDescriptor::Native value) { return reinterpret_cast<HANDLE>(value); }
FileDescriptor::Native value_of(HANDLE handle) {
    return handle == nullptr || handle == INVALID_HANDLE_VALUE ? FileDescriptor::kInvalid
                                                               : reinterpret_cast<FileDescriptor::Native>(handle);
}

// Lets a writer replace or remove the file while we read it: the reader keeps
// the text it opened, the next open sees the new one.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

namespace {

// The full absolute form of `text` with the "\\?\" prefix, which the system
// takes as it is, at any length.
std::wstring verbatim_path(const std::wstring& text) {
    if (text.starts_with(L"\\\\?\\") || text.starts_with(L"\\\\.\\")) return text;
    // The full path resolves "." and ".." and turns "/" into "\": with the
    // prefix, the system no longer does.
    std::wstring full(text.size() + MAX_PATH, L'\0');
    while (true) {
        const DWORD n = ::GetFullPathNameW(text.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (n == 0) return text;
        if (n < full.size()) {
            full.resize(n);
            break;
        }
        full.resize(n);
    }
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

}  // namespace

std::wstring native_path(const std::filesystem::path& path) {
    constexpr std::size_t kShortLimit = 248;
    if (path.native().size() < kShortLimit) return path.native();
    return verbatim_path(path.native());
}

std::wstring verbatim_native_path(const std::filesystem::path& path) {
    const std::wstring& text = path.native();
    const std::filesystem::path name = path.filename();
    if (text.starts_with(L"\\\\?\\") || text.starts_with(L"\\\\.\\") || name.empty() || name == L"." || name == L"..") {
        return verbatim_path(text);
    }
    // The full path of the whole would turn "con.md" into the device "\\.\con"
    // and drop a final dot or space: only the folder is resolved.
    const std::filesystem::path parent = path.parent_path();
    std::wstring folder = verbatim_path(parent.empty() ? std::wstring(L".") : parent.native());
    if (!folder.ends_with(L'\\')) folder += L'\\';
    return folder + name.native();
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ != kInvalid) ::CloseHandle(handle_of(fd_));
        fd_ = other.release();
    }
    return *this;
}

FileDescriptor::~FileDescriptor() {
    if (fd_ != kInvalid) ::CloseHandle(handle_of(fd_));
}

namespace {

FileDescriptor open_regular_path(const std::filesystem::path& full, Links links, std::uint64_t* size) {
    // Backup semantics opens a folder too, so that it fails below with the
    // same error as on POSIX rather than with "access denied". Without
    // following links the link itself is opened: a symbolic link or junction
    // (a reparse point that stands for another name) is no regular file.
    // Other reparse points (deduplicated or cloud files) are the file they
    // hold, and are opened again as such.
    const std::wstring name = native_path(full);
    auto open = [&](bool own_reparse_point) {
        DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
        if (own_reparse_point) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
        Fd fd(value_of(::CreateFileW(name.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr)));
        if (fd.get() == FileDescriptor::kInvalid) throw_last_error();
        return fd;
    };
    Fd fd = open(links == Links::no_follow);
    HANDLE file = handle_of(fd.get());
    // Devices (NUL, CON, COM1...) and pipes are no regular files.
    if (::GetFileType(file) != FILE_TYPE_DISK) throw IoError::custom(kNotRegularFile);
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!::GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag)) throw_last_error();
    if (links == Links::no_follow && (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        if (IsReparseTagNameSurrogate(tag.ReparseTag)) throw IoError::custom(kNotRegularFile);
        fd = open(false);
        file = handle_of(fd.get());
        if (!::GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag)) throw_last_error();
    }
    if (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) throw is_a_folder_error();
    if (size) {
        LARGE_INTEGER bytes{};
        if (!::GetFileSizeEx(file, &bytes)) throw_last_error();
        *size = static_cast<std::uint64_t>(bytes.QuadPart);
    }
    return fd;
}

}  // namespace

FileDescriptor open_regular_file(const std::filesystem::path& path, Links links) {
    return open_regular_path(path, links, nullptr);
}

bool release_waits_for_device(const std::filesystem::path&) noexcept { return false; }

FileDescriptor hold_replaced_file(const std::filesystem::path&) noexcept { return FileDescriptor(); }

FileDescriptor open_regular_file_at(const Folder& folder, std::string_view path, Links links, std::uint64_t* size) {
    const std::filesystem::path relative = path_from_utf8(path);
    if (relative.is_absolute() || folder.path().empty()) return open_regular_path(relative, links, size);
    return open_regular_path((folder.path() / relative).make_preferred(), links, size);
}

std::optional<std::string> read_file_if_exists(const std::filesystem::path& path, Links links) {
    Fd fd;
    std::uint64_t size = 0;
    try {
        fd = open_regular_path(path, links, &size);
    } catch (const IoError& e) {
        if (e.is_not_found()) return std::nullopt;
        throw;
    }
    std::string out;
    out.reserve(static_cast<std::size_t>(size));
    char buf[64 * 1024];
    while (const std::size_t n = read_some(fd, buf, sizeof buf)) out.append(buf, n);
    return out;
}

std::size_t read_some(const FileDescriptor& file, char* buffer, std::size_t size) {
    DWORD n = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!::ReadFile(handle_of(file.get()), buffer, wanted, &n, nullptr)) {
        // The writer of a pipe closed its end: the end of the data.
        if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;
        throw_last_error();
    }
    return n;
}

std::string read_file(const std::filesystem::path& path, Links links) {
    auto content = read_file_if_exists(path, links);
    if (!content) throw IoError(ERROR_FILE_NOT_FOUND);
    return std::move(*content);
}

void create_folders(const std::filesystem::path& path) {
    // Each missing folder from the outermost in, by the system's own calls so
    // that paths beyond 260 characters work as well.
    const std::filesystem::path absolute = std::filesystem::absolute(path);
    std::vector<std::filesystem::path> missing;
    for (auto at = absolute; !at.empty(); at = at.parent_path()) {
        const DWORD attributes = ::GetFileAttributesW(native_path(at).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            if (attributes & FILE_ATTRIBUTE_DIRECTORY) break;
            throw folder_creation_error(at == absolute ? path : at, ERROR_ALREADY_EXISTS);
        }
        missing.push_back(at);
        if (at == at.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::CreateDirectoryW(native_path(*it).c_str(), nullptr)) continue;
        const DWORD error = ::GetLastError();
        // Made meanwhile by another writer: fine when it is a folder.
        if (error == ERROR_ALREADY_EXISTS && is_folder(*it)) continue;
        throw folder_creation_error(*it == absolute ? path : *it, static_cast<int>(error));
    }
}

bool create_folder(const std::filesystem::path& path) {
    if (::CreateDirectoryW(native_path(path).c_str(), nullptr)) return true;
    if (::GetLastError() == ERROR_ALREADY_EXISTS) return false;
    throw_last_error();
}

bool remove_empty_folder(const std::filesystem::path& path) {
    // RemoveDirectoryW removes a link to a folder as well: a link is left alone.
    if (file_status_or_missing(path, Links::no_follow).is_link()) return false;
    if (::RemoveDirectoryW(native_path(path).c_str())) return true;
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_DIR_NOT_EMPTY) return false;
    ::SetLastError(error);
    throw_last_error();
}

namespace {

// Gives the open temporary file `file` the name `target`, replacing what is
// there with POSIX semantics: a reader that has the old file open keeps
// reading it. Returns the error, 0 on success.
DWORD rename_open_file(HANDLE file, const std::filesystem::path& target) {
    const std::wstring name = verbatim_path(target.native());
    const std::size_t bytes = sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t);
    std::vector<std::byte> buffer(bytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, name.data(), info->FileNameLength);
    if (::SetFileInformationByHandle(file, kRenameInfoEx, info, static_cast<DWORD>(bytes))) return 0;
    return ::GetLastError();
}

// The empty files named "rf*.tmp" in `folder` (a native path without a
// trailing separator): ReplaceFileW in wine makes one there to move the
// target aside, and leaves it behind when that move is refused.
std::vector<std::wstring> empty_replace_leftovers(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry{};
    const std::wstring pattern = folder + L"\\rf*.tmp";
    const HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        const bool empty = entry.nFileSizeHigh == 0 && entry.nFileSizeLow == 0;
        const bool plain = !(entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
        if (empty && plain) names.emplace_back(entry.cFileName);
    } while (::FindNextFileW(find, &entry));
    ::FindClose(find);
    std::sort(names.begin(), names.end());
    return names;
}

// Removes what a refused ReplaceFileW left in `folder`: the empty "rf*.tmp"
// files that were not there before it (`before`, sorted). Another writer's
// such file, caught in the moment between its making and its use, is only
// the name of a file it is about to move aside and delete: it makes its move
// all the same.
void remove_replace_leftovers(const std::wstring& folder, const std::vector<std::wstring>& before) {
    for (const auto& name : empty_replace_leftovers(folder)) {
        if (std::binary_search(before.begin(), before.end(), name)) continue;
        ::DeleteFileW((folder + L"\\" + name).c_str());
    }
}

// The replace for where renames with POSIX semantics are missing (FAT, some
// network shares, Windows before 10, wine) or refused. First MoveFileExW,
// one rename that replaces the target in a single step; when readers that
// share deletion hold the target open it is refused, and ReplaceFileW goes
// through. That one leaves a moment without the target (the new text is
// then still whole under the temporary name, where the readers of the
// working state, the registry and the trust store look for it), and
// MoveFileExW finishes what it left undone. A reader that opened the target
// without sharing deletion (another program, a virus scanner) blocks the
// replace for a moment: it is tried again for up to about two seconds.
bool replace_with(const std::wstring& tmp, const std::wstring& target, bool flushed) {
    const DWORD move_flags = MOVEFILE_REPLACE_EXISTING | (flushed ? MOVEFILE_WRITE_THROUGH : 0);
    const std::size_t separator = target.find_last_of(L"\\/");
    const std::wstring folder = separator == std::wstring::npos ? L"." : target.substr(0, separator);
    std::optional<std::vector<std::wstring>> leftovers_before;
    for (int attempt = 0;; ++attempt) {
        if (::MoveFileExW(tmp.c_str(), target.c_str(), move_flags)) return true;
        if (!leftovers_before) leftovers_before = empty_replace_leftovers(folder);
        if (::ReplaceFileW(target.c_str(), tmp.c_str(), nullptr,
                           REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr, nullptr)) {
            return true;
        }
        DWORD error = ::GetLastError();
        remove_replace_leftovers(folder, *leftovers_before);
        // No target yet, or the target was removed but the new file kept its
        // temporary name: a plain move finishes the job.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT) {
            if (::MoveFileExW(tmp.c_str(), target.c_str(), move_flags)) return true;
            error = ::GetLastError();
        }
        if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt == 40) {
            ::SetLastError(error);
            return false;
        }
        ::Sleep(50);
    }
}

}  // namespace

namespace fs_steps {

std::vector<std::string> entry_names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW entry{};
    const std::wstring pattern = native_path(folder / L"*");
    const HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr,
                                           FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring_view name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        names.push_back(utf8_of(std::filesystem::path(name)));
    } while (::FindNextFileW(find, &entry));
    ::FindClose(find);
    return names;
}

void remove_file(const std::filesystem::path& path) noexcept { ::DeleteFileW(native_path(path).c_str()); }

FileDescriptor create_temporary(const std::filesystem::path& tmp) {
    // CREATE_NEW: always a new file, never a link nor an existing file. No
    // sharing, and DELETE access for the rename by handle.
    const std::wstring name = native_path(tmp);
    auto create = [&] {
        return value_of(::CreateFileW(name.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    };
    Fd fd(create());
    if (fd.get() == FileDescriptor::kInvalid &&
        (::GetLastError() == ERROR_FILE_EXISTS || ::GetLastError() == ERROR_ALREADY_EXISTS) &&
        ::DeleteFileW(name.c_str())) {
        fd = Fd(create());
    }
    if (fd.get() == FileDescriptor::kInvalid) throw_last_error();
    return fd;
}

// Windows keeps no permission bits: a mode is not applied.
void set_permissions(const FileDescriptor&, unsigned) {}

void write_all(const FileDescriptor& file, std::string_view data) {
    while (!data.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(handle_of(file.get()), data.data(), chunk, &written, nullptr)) throw_last_error();
        data.remove_prefix(written);
    }
}

void flush_to_storage(const FileDescriptor& file) {
    if (!::FlushFileBuffers(handle_of(file.get()))) throw_last_error();
}

void replace_with_temporary(FileDescriptor file, const std::filesystem::path& tmp, const std::filesystem::path& target,
                            bool flushed) {
    // A folder is never replaced (ReplaceFileW would put the file in its
    // place, contents and all: so wine does).
    const DWORD attributes = ::GetFileAttributesW(native_path(target).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
        !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        throw is_a_folder_error();
    }
    // Where that rename is missing, or refused (a folder in the way, a
    // reader that does not share deletion), the replace below decides.
    if (rename_open_file(handle_of(file.get()), target) == 0) return;
    if (!::CloseHandle(handle_of(file.release()))) throw_last_error();
    if (!replace_with(native_path(tmp), native_path(target), flushed)) throw_last_error();
}

void swap_in_temporary(FileDescriptor file, const std::filesystem::path& tmp, const std::filesystem::path& target) {
    replace_with_temporary(std::move(file), tmp, target, false);
}

}  // namespace fs_steps

std::filesystem::path running_executable() {
    // Long paths are allowed: the buffer grows until the whole name fits.
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (n == 0) throw_last_error();
        if (n < name.size()) {
            name.resize(n);
            return std::filesystem::path(name);
        }
        if (name.size() >= 32768) throw IoError(ERROR_INSUFFICIENT_BUFFER);
        name.resize(name.size() * 2);
    }
}

}  // namespace zorv::platform
