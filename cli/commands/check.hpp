#pragma once
// `zorv check`: validates the knowledge base, prints the issues and a summary
// (text) or one JSON document, and decides the exit code.
#include <cstdio>
#include <string>

#include "cli/args.hpp"
#include "project/project.hpp"
#include "knowledge/validate.hpp"

namespace zorv::cli {

// Runs the check and prints it: issue lines on stderr and the summary on
// stdout (text), or the JSON document on stdout. Returns the exit code the
// process must end with: 1 when there are errors, warnings with --strict, or
// a failed --site build; 0 otherwise. The --site build is `site build`'s, so
// a note VitePress cannot build is published as plain text with a notice,
// which counts as a warning. A failure of the check itself is thrown.
int cmd_check(const project::Project& project, const CheckArgs& args);

}  // namespace zorv::cli
