#include "cli/commands/graph.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace zorv::cli {

std::string render_graph(const knowledge::KnowledgeGraph& graph, const std::string& format) {
    if (format == "json") return knowledge::graph_to_json(graph) + "\n";
    auto code = static_cast<std::size_t>(
        std::count_if(graph.nodes.begin(), graph.nodes.end(), [](const auto& node) { return node.kind == "code"; }));
    return fmt::format("{} notas, {} archivos de código, {} relaciones\n", graph.nodes.size() - code, code,
                       graph.edges.size());
}

void cmd_graph(const project::Project& project, const GraphArgs& args) {
    const auto graph = knowledge::build_compact_graph(project);
    if (args.format == "json") {
        graph.write_json(stdout);
        std::fputc('\n', stdout);
    } else {
        fmt::print(stdout, "{} notas, {} archivos de código, {} relaciones\n", graph.note_count(), graph.code_count(),
                   graph.edge_count());
    }
    std::fflush(stdout);
}

}  // namespace zorv::cli
