#pragma once
// `zorv spec status|baseline|validate`: requirement compliance of the OpenSpec
// tree, a baseline change for the modules without specs, and the validation
// of one change (the OpenSpec CLI, or the built-in structural check).
#include <cstdint>
#include <string>

#include "cli/args.hpp"
#include "openspec/compliance.hpp"
#include "openspec/tree.hpp"
#include "project/project.hpp"

namespace zorv::cli {

// The command body. The caller holds the project lock. Throws platform::Error
// (or the error of the reader it passes on).
void cmd_spec(const project::Project& project, SpecCommand command);

}  // namespace zorv::cli
