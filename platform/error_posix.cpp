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

}  // namespace zorv::platform
