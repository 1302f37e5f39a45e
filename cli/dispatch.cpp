#include "cli/dispatch.hpp"

#include <fmt/format.h>

#include "platform/error.hpp"

namespace zorv::cli {

void dispatch_command(Commands command, std::optional<std::string> project) {
    (void)project;
    // No command body is wired in yet: say so instead of pretending success.
    throw platform::Error(fmt::format("el comando `{}` aún no está disponible", command_name(command)));
}

}  // namespace zorv::cli
