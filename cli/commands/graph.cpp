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
    auto text = render_graph(knowledge::build_knowledge_graph(project), args.format);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace zorv::cli
