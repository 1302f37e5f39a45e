#pragma once
// The dispatcher: runs the parsed command with its per-command prelude.
#include <optional>
#include <string>

#include "cli/args.hpp"

namespace zorv::cli {

// Runs `command`; `project` is the `--project` text, if any. Both are owned by
// the dispatcher from here on. Returns normally on success; any failure is
// thrown (usually a platform::Error with its chain of context messages) and
// reported by the entry as "Error: …" with exit code 1. Commands that end the
// process with their own exit code (`check`, `doctor`) do so themselves.
void dispatch_command(Commands command, std::optional<std::string> project);

}  // namespace zorv::cli
