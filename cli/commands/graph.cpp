/*
 * Builds the compact knowledge graph and prints it as one JSON line when the format is exactly
 * "json", otherwise as one line of counts.
 */
#include "cli/commands/graph.hpp"

#include <fmt/format.h>

#include "cli/output.hpp"

namespace zorv::cli {

void cmd_graph(const project::Project& project, const GraphArgs& args) {
    const auto graph = knowledge::build_compact_graph(project);
    if (args.format == "json") {
        graph.write_json(stdout);
        // The graph's JSON ends without a line feed; this supplies it.
        print("\n");
    } else {
        print(fmt::format("{} notas, {} archivos de código, {} relaciones\n", graph.note_count(), graph.code_count(),
                          graph.edge_count()));
    }
    std::fflush(stdout);
}

}  // namespace zorv::cli
