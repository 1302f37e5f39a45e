#include "cli/dispatch.hpp"

#include <filesystem>
#include <variant>

#include <fmt/format.h>

#include "cli/commands/scan.hpp"
#include "core/project.hpp"
#include "platform/error.hpp"

namespace zorv::cli {

void dispatch_command(Commands command, std::optional<std::string> project) {
    (void)project;
    // TEMPORARY wiring of `scan` until the full dispatcher (registry, --project,
    // per-command prelude) lands: find the project upwards, take its lock, run.
    if (const auto* scan_args = std::get_if<ScanArgs>(&command)) {
        auto opened = core::find_project_upwards(std::filesystem::current_path());
        auto lock = core::project_lock(opened, "scan");
        cmd_scan(opened, *scan_args);
        return;
    }
    // No other command body is wired in yet: say so instead of pretending success.
    throw platform::Error(fmt::format("el comando `{}` aún no está disponible", command_name(command)));
}

}  // namespace zorv::cli
