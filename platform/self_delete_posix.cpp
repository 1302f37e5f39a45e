#include "platform/self_delete.hpp"

#include <unistd.h>

#include <cerrno>

#include "platform/error.hpp"

namespace zorv::platform {

void delete_after_exit(const std::filesystem::path& path) {
    // The running program keeps its open file; only the name goes.
    if (::unlink(path.c_str()) != 0) throw_errno();
}

}  // namespace zorv::platform
