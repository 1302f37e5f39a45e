#pragma once
// `zorv graph`: the knowledge graph as one line of compact JSON (default) or a
// line of counts.
#include <cstdio>
#include <string>

#include "cli/args.hpp"
#include "knowledge/graph.hpp"
#include "project/project.hpp"

namespace zorv::cli {

// Builds the graph and prints it on stdout. Throws platform::Error when a
// path cannot be written as JSON (nothing is printed then).
void cmd_graph(const project::Project& project, const GraphArgs& args);

}  // namespace zorv::cli
