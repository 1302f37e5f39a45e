#pragma once
// `zorv task`: the manual side of the task plan. Lists the task files of the
// working area, prints one, copies the open ones out for a person, records an
// answer to an agent's question, runs one task (through the run loop, or as an
// interactive agent session whose outputs are checked when it ends) and marks
// a task done once its outputs pass the check.
#include "cli/args.hpp"
#include "project/project.hpp"

namespace zorv::cli {

// The command body. Results on stdout; output-check findings, the interactive
// agent's exit warning, the spinner and the run's warnings on stderr.
// Task failures inside a run are not errors. Throws platform::Error (and the
// core and I/O errors it passes on).
void cmd_task(const project::Project& project, TaskCommand command);

}  // namespace zorv::cli
