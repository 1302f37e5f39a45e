#pragma once
// The knowledge graph: one node per readable note and one per cited source
// file, and the edges between them (link, related, module, tests, evidence).
// Built afresh from the note files on every call; nothing is stored.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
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

// One note file taken into the graph.
struct LoadedNote {
    std::string key;  // path under the knowledge folder without ".md", "/" separators
    std::string text;
    std::filesystem::path path;
    std::optional<Note> note;  // absent when the front matter does not parse
};

// Where a link text may lead, consulted in this order.
struct LinkTables {
    std::unordered_map<std::string, std::string> by_key;
    std::unordered_map<std::string, std::string> by_stem;  // first note with the stem
    std::unordered_map<std::string, std::string> by_id;    // last note with the id
};

using EdgeSet = std::set<std::tuple<std::string, std::string, std::string>>;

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

    // Writes the graph as graph_to_json does, as a stream, without a final
    // line feed. Throws platform::Error "path contains invalid UTF-8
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

// Loads the next note of `paths` from `next` on (advancing it); paths that
// cannot be read as UTF-8 or do not lie under `knowledge` are passed over.
// Nothing after the last path.
std::optional<LoadedNote> next_loaded_note(const std::vector<std::filesystem::path>& paths, std::size_t& next,
                                           const std::filesystem::path& knowledge);

// The key of the note a link text or front-matter reference names, or nothing.
std::optional<std::string> resolve_link_target(std::string_view text, const LinkTables& tables);

// Adds (source, target, kind) unless source and target are the same text.
void add_edge(const std::string& source, std::string target, const std::string& kind, EdgeSet& edges);

// The text items of a front-matter sequence (tags looked through); empty for
// an absent note or key, or a value that is not a sequence.
std::vector<std::string> frontmatter_list(const std::optional<Note>& note, std::string_view key);

// The graph as compact one-line JSON (keys in fixed order), without a final
// line feed. Throws platform::Error "path contains invalid UTF-8 characters"
// for a node file path that is not UTF-8.
std::string graph_to_json(const KnowledgeGraph& graph);

}  // namespace zorv::knowledge
