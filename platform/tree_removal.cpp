/*
 * Portable parts of tree removal: the error each removal step throws, and a noexcept wrapper that
 * turns any failure into false.
 */
#include "platform/tree_removal.hpp"

#include <fmt/format.h>

#include "platform/error.hpp"
#include "platform/path_text.hpp"
#include "platform/tree_removal_steps.hpp"

namespace zorv::platform {

IoError tree_removal_steps::removal_error(const std::filesystem::path& entry, int os_error) {
    // The system error's code and message become the cause.
    return IoError::custom(fmt::format("no se pudo borrar {}", utf8_of(entry)), IoError(os_error).message(), os_error);
}

bool remove_tree_if_possible(const std::filesystem::path& path) noexcept {
    try {
        remove_tree(path);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace zorv::platform
