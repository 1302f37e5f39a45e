#include "platform/error.hpp"
#include "platform/error_windows.hpp"

#include <windows.h>

#include <fmt/format.h>

namespace zorv::platform {

namespace {

std::string utf8_of_wide(const wchar_t* text, int size) {
    if (size <= 0) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, text, size, out.data(), n, nullptr, nullptr);
    return out;
}

// The system's text for `code` in `language` (0: the system's own choice).
std::string system_text(DWORD code, DWORD language) {
    wchar_t* buffer = nullptr;
    const DWORD size =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, language, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (size == 0 || buffer == nullptr) return {};
    std::string text = utf8_of_wide(buffer, static_cast<int>(size));
    ::LocalFree(buffer);
    // The texts end with a line break, some with spaces before it.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

std::string os_error_text(int code) {
    const auto value = static_cast<DWORD>(code);
    // Spanish where the system carries it, else the system's own language.
    std::string text = system_text(value, MAKELANGID(LANG_SPANISH, SUBLANG_SPANISH_MODERN));
    if (text.empty()) text = system_text(value, 0);
    if (text.empty()) text = "error del sistema desconocido";
    return fmt::format("{} (os error {})", text, code);
}

IoError IoError::last() { return IoError(static_cast<int>(::GetLastError())); }

bool IoError::is_not_found() const {
    return os_error_ == ERROR_FILE_NOT_FOUND || os_error_ == ERROR_PATH_NOT_FOUND || os_error_ == ERROR_INVALID_DRIVE ||
           os_error_ == ERROR_BAD_NETPATH || os_error_ == ERROR_BAD_NET_NAME || os_error_ == ERROR_INVALID_NAME;
}

void throw_errno() { throw IoError::last(); }

bool is_not_a_folder(const IoError& error) { return error.os_error() == ERROR_DIRECTORY; }

bool is_already_exists(const IoError& error) {
    return error.os_error() == ERROR_ALREADY_EXISTS || error.os_error() == ERROR_FILE_EXISTS;
}

IoError not_found_error() { return IoError(ERROR_FILE_NOT_FOUND); }

IoError not_a_folder_error() { return IoError(ERROR_DIRECTORY); }

IoError already_exists_error() { return IoError(ERROR_ALREADY_EXISTS); }

void throw_last_error() { throw IoError::last(); }

void throw_windows_error(unsigned long error) { throw IoError(static_cast<int>(error)); }

}  // namespace zorv::platform
