#pragma once
// `zorv resume [PROJECT] [--agent A] [--model M]`: continues the inspection of
// a registered project that still has work to do. Without a project it offers
// the registered projects whose task files are still pending or failed; then
// it runs the project's tasks with the resume option on and prints the run
// summary.
#include <optional>
#include <string>

#include "cli/args.hpp"

namespace zorv::cli {

// The command body: chooses the project (the positional key, else `--project`,
// else the registered projects with work left), records "resume", takes the
// project lock "resume" and runs the tasks. The candidate list and the run
// summary go to stdout; the question and the spinner to stderr. Throws
// platform::Error (and the registry, project and lock errors it passes on).
void cmd_resume(ResumeArgs args, const std::optional<std::string>& project);

}  // namespace zorv::cli
