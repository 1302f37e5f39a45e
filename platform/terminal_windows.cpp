#include "platform/terminal.hpp"

#include <windows.h>

#include <cstddef>
#include <string_view>
#include <vector>

namespace zorv::platform {

namespace {

// Whether the pipe `handle` is the pseudo-terminal of an MSYS or Cygwin
// terminal (mintty and the like), whose pipes are named
// "\msys-<key>-pty<N>-to-master" or "\cygwin-<key>-pty<N>-from-master".
bool is_msys_terminal_pipe(HANDLE handle) {
    if (::GetFileType(handle) != FILE_TYPE_PIPE) return false;
    constexpr std::size_t kNameRoom = 512;
    std::vector<std::byte> buffer(sizeof(FILE_NAME_INFO) + kNameRoom * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_NAME_INFO*>(buffer.data());
    if (!::GetFileInformationByHandleEx(handle, FileNameInfo, info, static_cast<DWORD>(buffer.size()))) return false;
    const std::wstring_view name(info->FileName, info->FileNameLength / sizeof(wchar_t));
    const bool terminal_pipe = name.starts_with(L"\\msys-") || name.starts_with(L"\\cygwin-");
    return terminal_pipe && name.find(L"-pty") != std::wstring_view::npos;
}

// A console, or an MSYS or Cygwin pseudo-terminal; a missing handle is none.
bool is_terminal(DWORD which) {
    const HANDLE handle = ::GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
    DWORD mode = 0;
    if (::GetConsoleMode(handle, &mode)) return true;
    return is_msys_terminal_pipe(handle);
}

}  // namespace

bool stdin_is_terminal() { return is_terminal(STD_INPUT_HANDLE); }
bool stderr_is_terminal() { return is_terminal(STD_ERROR_HANDLE); }

}  // namespace zorv::platform
