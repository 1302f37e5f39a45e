#include "platform/tree_removal.hpp"

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/fs_windows.hpp"
#include "platform/reparse_windows.hpp"
#include "platform/tree_removal_steps.hpp"

namespace zorv::platform {

namespace {

namespace fs = std::filesystem;

// The entry `name` of the folder named `native`.
std::wstring child_of(const std::wstring& native, std::wstring_view name) {
    std::wstring child = native;
    if (!child.ends_with(L'\\')) child += L'\\';
    return child.append(name);
}

bool is_gone(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

[[noreturn]] void fail(const fs::path& entry, DWORD error) {
    throw tree_removal_steps::removal_error(entry, static_cast<int>(error));
}

// Every entry is named to the system by the full "\\?\" form of its path,
// which takes each name as it is: a file or folder left by another system
// under a name that Windows keeps for a device ("con.md", "aux") or drops
// from a path ("nota.") is removed itself, not the device or another file.
// `shown` is the path as given, for messages.

// Removes one entry that is not walked into: a file, or a link of either kind.
// A link to a folder (a symbolic link or a junction) is itself a folder entry
// and goes with RemoveDirectoryW, which removes the link and leaves its
// target alone. A read-only entry loses that attribute first.
void remove_entry(const fs::path& shown, const std::wstring& native, DWORD attributes) {
    const bool folder_entry = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    auto remove = [&] { return folder_entry ? ::RemoveDirectoryW(native.c_str()) : ::DeleteFileW(native.c_str()); };
    if (remove()) return;
    DWORD error = ::GetLastError();
    if (is_gone(error)) return;
    if (error == ERROR_ACCESS_DENIED && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
        ::SetFileAttributesW(native.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) {
        if (remove()) return;
        error = ::GetLastError();
        if (is_gone(error)) return;
    }
    fail(shown, error);
}

// The names in a real folder, "." and ".." left out.
std::vector<std::wstring> entries_of(const fs::path& shown, const std::wstring& native) {
    const std::wstring pattern = child_of(native, L"*");
    WIN32_FIND_DATAW data{};
    HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (is_gone(error)) return {};
        fail(shown, error);
    }
    std::vector<std::wstring> entries;
    do {
        const std::wstring_view name(data.cFileName);
        if (name != L"." && name != L"..") entries.emplace_back(name);
    } while (::FindNextFileW(find, &data));
    const DWORD error = ::GetLastError();
    ::FindClose(find);
    if (error != ERROR_NO_MORE_FILES) fail(shown, error);
    return entries;
}

// Removes `shown` (named `native`) and what is below it. The entry is opened
// itself (FILE_FLAG_OPEN_REPARSE_POINT: a link is not followed) and held open
// without delete sharing while a folder is emptied, so it cannot be renamed
// away or swapped for a link meanwhile: the walk never leaves the tree.
void remove_below(const fs::path& shown, const std::wstring& native) {
    HANDLE handle = ::CreateFileW(native.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (is_gone(error)) return;
        fail(shown, error);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(handle);
        fail(shown, error);
    }
    const DWORD attributes = info.dwFileAttributes;
    // A link goes by itself; a folder that only carries reparse data (a cloud
    // placeholder) is a folder like any other.
    const bool walk =
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !reparse::is_link(attributes, reparse::tag_of(handle));
    if (walk) {
        try {
            for (const auto& entry : entries_of(shown, native)) remove_below(shown / entry, child_of(native, entry));
        } catch (...) {
            ::CloseHandle(handle);
            throw;
        }
    }
    ::CloseHandle(handle);
    remove_entry(shown, native, attributes);
}

}  // namespace

void remove_tree(const fs::path& given) {
    // "link\\" would name what the link points to.
    fs::path path = given;
    while (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
    remove_below(path, verbatim_native_path(path));
}

}  // namespace zorv::platform
