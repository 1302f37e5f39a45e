#include "platform/tree_removal.hpp"

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/fs_windows.hpp"
#include "platform/path_text.hpp"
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
//
// A name holding a character the system refuses in any form (< > " | ? *
// or a control character) is still listed where another system wrote it.
// Under wine, which shows a Linux folder so, such an entry is named by
// wine's "\\?\unix\" form of its folder's Linux path, which takes the name
// as it is; elsewhere it stays, and its removal fails with the system's
// error.

// Under wine, the "\\?\unix\" form of the entry `name` of the folder named
// `folder` (its Linux path from wine_get_unix_file_name, "/" made "\\");
// nothing elsewhere, or when wine cannot tell the folder's Linux path.
std::optional<std::wstring> wine_unix_form(const std::wstring& folder, std::wstring_view name) {
    using UnixFileName = char*(__cdecl*)(const wchar_t*);
    static const UnixFileName unix_file_name = [] {
        const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
        // Through the generic function type, which a FARPROC may become.
        return kernel ? reinterpret_cast<UnixFileName>(
                            reinterpret_cast<void (*)()>(::GetProcAddress(kernel, "wine_get_unix_file_name")))
                      : nullptr;
    }();
    if (!unix_file_name) return std::nullopt;
    char* linux_path = unix_file_name(folder.c_str());
    if (!linux_path) return std::nullopt;
    std::wstring form = L"\\\\?\\unix" + path_from_utf8(linux_path).native();
    ::HeapFree(::GetProcessHeap(), 0, linux_path);
    for (auto& c : form) {
        if (c == L'/') c = L'\\';
    }
    if (!form.ends_with(L'\\')) form += L'\\';
    return form.append(name);
}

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

HANDLE open_entry(const std::wstring& native) {
    return ::CreateFileW(native.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Removes `shown` (named `native`, the entry `name` of the folder named
// `folder`) and what is below it. The entry is opened itself
// (FILE_FLAG_OPEN_REPARSE_POINT: a link is not followed) and held open
// without delete sharing while a folder is emptied, so it cannot be renamed
// away or swapped for a link meanwhile: the walk never leaves the tree.
void remove_below(const fs::path& shown, const std::wstring& folder, std::wstring_view name) {
    std::wstring native = child_of(folder, name);
    HANDLE handle = open_entry(native);
    if (handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_INVALID_NAME) {
        // A name the system refuses: under wine, by its Linux form.
        if (auto unix_form = wine_unix_form(folder, name)) {
            handle = open_entry(*unix_form);
            if (handle != INVALID_HANDLE_VALUE) native = std::move(*unix_form);
        }
    }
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
            for (const auto& entry : entries_of(shown, native))
                remove_below(child_path(shown, utf8_of(fs::path(entry))), native, entry);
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
    const std::wstring native = verbatim_native_path(path);
    const std::size_t last = native.rfind(L'\\');
    remove_below(path, native.substr(0, last), std::wstring_view(native).substr(last + 1));
}

}  // namespace zorv::platform
