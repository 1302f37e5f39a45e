#include "platform/error_steps.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace zorv::platform::error_steps {

std::string os_error_text(int code) {
    char buf[256];
    // GNU strerror_r returns the message pointer.
    const char* text = strerror_r(code, buf, sizeof buf);
    return fmt::format("{} (os error {})", text, code);
}

int last_error_code() { return errno; }

int code_of(Failure failure) {
    switch (failure) {
        case Failure::not_found: return ENOENT;
        case Failure::not_a_folder: return ENOTDIR;
        case Failure::already_exists: return EEXIST;
        case Failure::is_a_folder: return EISDIR;
        case Failure::is_a_link: return ELOOP;
    }
    return 0;
}

bool is_failure(int code, Failure failure) { return code == code_of(failure); }

std::optional<int> code_of(const std::error_code& error) {
    // Both of the categories std::filesystem uses carry errno values here.
    if (error.category() == std::generic_category() || error.category() == std::system_category()) {
        return error.value();
    }
    return std::nullopt;
}

}  // namespace zorv::platform::error_steps
