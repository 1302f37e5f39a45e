#include "platform/error.hpp"
#include "platform/error_steps.hpp"
#include "platform/error_windows.hpp"

#include <windows.h>

#include <cerrno>

#include <fmt/format.h>

namespace zorv::platform {

std::string utf8_of_wide(std::wstring_view text) {
    const int size = static_cast<int>(text.size());
    if (size <= 0) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), n, nullptr, nullptr);
    return out;
}

namespace {

// The system's text for `code` in `language` (0: the system's own choice).
std::string system_text(DWORD code, DWORD language) {
    wchar_t* buffer = nullptr;
    const DWORD size =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, language, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (size == 0 || buffer == nullptr) return {};
    std::string text = utf8_of_wide(std::wstring_view(buffer, size));
    ::LocalFree(buffer);
    // The texts end with a line break, some with spaces before it.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

// ERROR_DIRECTORY_NOT_SUPPORTED, which the cross-compiler's headers lack:
// what reading a folder as a file gives.
constexpr DWORD kFolderNotFile = 336;

// Our own text for the codes this program raises itself, where the system
// carries none (wine has no text for some of them).
const char* own_text(DWORD code) {
    switch (code) {
        case kFolderNotFile: return "No se admite una operación en un directorio";
        case ERROR_CANT_RESOLVE_FILENAME: return "El sistema no puede resolver el nombre del archivo";
        default: return nullptr;
    }
}

// The Windows error code for an errno value of the C runtime, for the errors
// std::filesystem reports in the generic category; 0 when none says the same.
DWORD windows_code_of_errno(int value) {
    switch (value) {
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case EEXIST: return ERROR_ALREADY_EXISTS;
        case EACCES:
        case EPERM: return ERROR_ACCESS_DENIED;
        case ENOTDIR: return ERROR_DIRECTORY;
        case EISDIR: return kFolderNotFile;
        case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
        case EXDEV: return ERROR_NOT_SAME_DEVICE;
        case ENOSPC: return ERROR_DISK_FULL;
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        case EINVAL: return ERROR_INVALID_PARAMETER;
        case EBUSY: return ERROR_BUSY;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case EROFS: return ERROR_WRITE_PROTECT;
        case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
        case ENOSYS:
        case ENOTSUP: return ERROR_NOT_SUPPORTED;
        default: return 0;
    }
}

}  // namespace

std::string error_steps::os_error_text(int code) {
    const auto value = static_cast<DWORD>(code);
    // Spanish where the system carries it, else the system's own language.
    std::string text = system_text(value, MAKELANGID(LANG_SPANISH, SUBLANG_SPANISH_MODERN));
    if (text.empty()) text = system_text(value, 0);
    if (text.empty() && own_text(value) != nullptr) text = own_text(value);
    if (text.empty()) text = "error del sistema desconocido";
    return fmt::format("{} (os error {})", text, code);
}

int error_steps::last_error_code() { return static_cast<int>(::GetLastError()); }

int error_steps::code_of(Failure failure) {
    switch (failure) {
        case Failure::not_found: return ERROR_FILE_NOT_FOUND;
        case Failure::not_a_folder: return ERROR_DIRECTORY;
        case Failure::already_exists: return ERROR_ALREADY_EXISTS;
        case Failure::is_a_folder: return static_cast<int>(kFolderNotFile);
        case Failure::is_a_link: return ERROR_CANT_RESOLVE_FILENAME;
    }
    return 0;
}

bool error_steps::is_failure(int code, Failure failure) {
    switch (failure) {
        case Failure::not_found:
            return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_DRIVE ||
                   code == ERROR_BAD_NETPATH || code == ERROR_BAD_NET_NAME || code == ERROR_INVALID_NAME;
        default: return code == code_of(failure);
    }
}

std::optional<int> error_steps::code_of(const std::error_code& error) {
    // The system category holds Windows error codes, the generic one errno
    // values (std::filesystem gives either).
    if (error.category() == std::system_category()) return error.value();
    if (error.category() == std::generic_category()) {
        if (const DWORD code = windows_code_of_errno(error.value())) return static_cast<int>(code);
    }
    return std::nullopt;
}

void throw_last_error() { throw IoError::last(); }

void throw_windows_error(unsigned long error) { throw IoError(static_cast<int>(error)); }

}  // namespace zorv::platform
