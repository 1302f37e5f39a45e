#pragma once
// `zorv status`: the project's status record as the status document (JSON,
// the default) or as one summary line.
#include <string>

#include "cli/args.hpp"
#include "project/project.hpp"
#include "report/status.hpp"

namespace zorv::cli {

// Builds the record and prints the chosen form on stdout. Nothing is printed
// when building or writing fails (the error is thrown).
void cmd_status(const project::Project& project, const StatusArgs& args);

}  // namespace zorv::cli
