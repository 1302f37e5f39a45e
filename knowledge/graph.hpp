#pragma once
// The knowledge graph: one node per readable note and one per cited source
// file, and the edges between them (link, related, module, tests, evidence).
// Built afresh from the note files on every call; nothing is stored.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "knowledge/note.hpp"
#include "project/project.hpp"

namespace zorv::knowledge {

struct GraphNode {
    std::string id;
    std::string title;
    std::string kind;
    std::optional<std::string> status;
    std::optional<std::string> severity;
    std::optional<std::string> state;
    bool stale = false;
    std::filesystem::path file;
    std::optional<std::uint64_t> line;
    bool operator==(const GraphNode&) const = default;
};

struct GraphEdge {
    std::string source;
    std::string target;
    std::string kind;
    bool operator==(const GraphEdge&) const = default;
};

struct KnowledgeGraph {
    std::vector<GraphNode> nodes;  // notes in listing order, then code nodes by path
    std::vector<GraphEdge> edges;  // sorted by source, target, kind
};

// Where a link text may lead, consulted in this order.
struct LinkTables {
    std::unordered_map<std::string, std::string> by_key;
    std::unordered_map<std::string, std::string> by_stem;  // first note with the stem
    std::unordered_map<std::string, std::string> by_id;    // last note with the id
};

// The graph held compactly: each text once, the edges as numbers. It is what
// the graph command prints, without building the graph node by node, and it
// expands into the KnowledgeGraph.
class CompactGraph {
public:
    CompactGraph();
    CompactGraph(CompactGraph&&) noexcept;
    CompactGraph& operator=(CompactGraph&&) noexcept;
    ~CompactGraph();

    std::size_t note_count() const;  // nodes of notes
    std::size_t code_count() const;  // nodes of cited files
    std::size_t edge_count() const;

    // Writes the graph as compact one-line JSON (keys in fixed order), as a
    // stream, without a final line feed. Throws platform::Error "path contains invalid UTF-8
    // characters", before writing anything, when a node's file path is not UTF-8.
    void write_json(std::FILE* out) const;

    KnowledgeGraph expand() const;

    struct Data;

private:
    explicit CompactGraph(std::unique_ptr<Data> data);
    friend CompactGraph build_compact_graph(const project::Project& project);
    std::unique_ptr<Data> data_;
};

// Builds the graph of the project's knowledge folder, reading each note once.
// Never fails: notes that cannot be read are left out.
CompactGraph build_compact_graph(const project::Project& project);

// The same graph node by node.
KnowledgeGraph build_knowledge_graph(const project::Project& project);

// The key of the note a link text or front-matter reference names, or nothing.
std::optional<std::string> resolve_link_target(std::string_view text, const LinkTables& tables);

}  // namespace zorv::knowledge
