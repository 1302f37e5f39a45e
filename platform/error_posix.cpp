/*
 * POSIX side of the error operations. Codes are errno values, and their texts come from
 * strerror_r. Each named failure is a single errno value: ENOENT, ENOTDIR, EEXIST, EISDIR, and
 * ELOOP for a link that may not be followed.
 */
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

IoError not_found_error() { return IoError(ENOENT); }

IoError not_a_folder_error() { return IoError(ENOTDIR); }

IoError already_exists_error() { return IoError(EEXIST); }

IoError is_a_folder_error() { return IoError(EISDIR); }

IoError is_a_link_error() { return IoError(ELOOP); }

IoError io_error_of(const std::error_code& error) {
    // Both of the categories std::filesystem uses carry errno values here.
    if (error.category() == std::generic_category() || error.category() == std::system_category()) {
        // Any other category, such as a future error, becomes a custom error whose os_error is 0.
        return IoError(error.value());
    }
    return IoError::custom(error.message());
}

void throw_error_code(const std::error_code& error) { throw io_error_of(error); }

}  // namespace zorv::platform
