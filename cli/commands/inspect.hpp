#pragma once
// `zorv inspect`: runs the selected tasks of the plan with a headless agent,
// or hands them to the user when the adapter is in export mode, then prints
// what happened.
#include "cli/args.hpp"
#include "project/project.hpp"

namespace zorv::cli {

// The agent is `--agent`, else `agent.default`. A headless adapter gets the
// unattended-mode warning and the progress line (never in a dry run). Task
// failures are part of the summary; the run loop's errors rise unchanged
// after the spinner is cleared.
void cmd_inspect(const project::Project& project, const InspectArgs& args);

}  // namespace zorv::cli
