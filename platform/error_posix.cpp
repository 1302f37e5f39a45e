#include "platform/error.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace zorv::platform {

std::string os_error_text(int code) {
    char buf[256];
    // GNU strerror_r returns the message pointer.
    const char* text = strerror_r(code, buf, sizeof buf);
    return fmt::format("{} (os error {})", text, code);
}

IoError IoError::last() { return IoError(errno); }

bool IoError::is_not_found() const { return os_error_ == ENOENT; }

void throw_errno() { throw IoError(errno); }

bool is_not_a_folder(const IoError& error) { return error.os_error() == ENOTDIR; }

bool is_already_exists(const IoError& error) { return error.os_error() == EEXIST; }

IoError not_found_error() { return IoError(ENOENT); }

IoError not_a_folder_error() { return IoError(ENOTDIR); }

IoError already_exists_error() { return IoError(EEXIST); }

}  // namespace zorv::platform
