#include "knowledge/graph.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <unordered_map>

#include "knowledge/knowledge.hpp"
#include "knowledge/parallel.hpp"
#include "knowledge/validate.hpp"
#include "platform/error.hpp"
#include "util/json_writer.hpp"
#include "util/utf8_text.hpp"

namespace zorv::knowledge {

namespace fs = std::filesystem;

namespace {

std::string_view stem_of_key(std::string_view key) {
    auto slash = key.rfind('/');
    return slash == std::string_view::npos ? key : key.substr(slash + 1);
}

// The key of a note file: its path below `knowledge` without ".md", or
// nothing when it does not lie below the knowledge folder.
std::optional<std::string> note_key(const std::string& path, const fs::path& knowledge) {
    std::string key;
    const std::string& folder = knowledge.native();
    if (!folder.empty() && path.starts_with(folder) &&
        (folder.back() == '/' || (path.size() > folder.size() && path[folder.size()] == '/'))) {
        // The listing joins names onto the folder's own text.
        key = util::utf8_lossy(std::string_view(path).substr(folder.size() + (folder.back() == '/' ? 0 : 1)));
    } else {
        const fs::path whole(path);
        auto pi = whole.begin();
        for (auto ki = knowledge.begin(); ki != knowledge.end(); ++ki) {
            if (ki->empty() && std::next(ki) == knowledge.end()) break;
            if (pi == whole.end() || *pi != *ki) return std::nullopt;
            ++pi;
        }
        fs::path rest;
        for (; pi != whole.end(); ++pi) rest /= *pi;
        key = util::utf8_lossy(rest.native());
    }
    if (key.size() >= 3 && key.compare(key.size() - 3, 3, ".md") == 0) key.resize(key.size() - 3);
    for (auto& c : key) {
        if (c == '\\') c = '/';
    }
    return key;
}

// One note file read, or nothing when it cannot be taken into the graph.
std::optional<LoadedNote> load_note(const std::string& path, const fs::path& knowledge) {
    auto text = read_utf8_file(path);
    if (!text) return std::nullopt;
    auto key = note_key(path, knowledge);
    if (!key) return std::nullopt;
    LoadedNote loaded{std::move(*key), std::move(*text), path, std::nullopt};
    loaded.note = parse_note(loaded.text);
    return loaded;
}

// What a link text is looked up as: the text before the first "|" or "#",
// without white space at either end.
std::string_view lookup_name(std::string_view text) {
    auto cut = text.find_first_of("|#");
    if (cut != std::string_view::npos) text = text.substr(0, cut);
    return util::trim_unicode_ws(text);
}

// `root` joined with a cited path, as std::filesystem's "/" joins them.
std::string join_path(const std::string& root, std::string_view cited) {
    if (cited.starts_with('/') || root.empty()) return std::string(cited);
    std::string out;
    out.reserve(root.size() + 1 + cited.size());
    out.append(root);
    if (root.back() != '/') out.push_back('/');
    out.append(cited);
    return out;
}

// Edge kinds, numbered in the byte order of their texts.
enum EdgeKind : std::uint8_t { kEvidence, kLink, kModule, kRelated, kTests };
constexpr std::array<std::string_view, 5> kEdgeKinds = {"evidence", "link", "module", "related", "tests"};

[[noreturn]] void invalid_path() { throw platform::Error("path contains invalid UTF-8 characters"); }

void write_optional(util::JsonWriter& w, const std::optional<std::string>& value) {
    if (value) {
        w.string(*value);
    } else {
        w.null();
    }
}

// One node object, its keys in their fixed order.
void write_node(util::JsonWriter& w, std::string_view id, std::string_view title, std::string_view kind,
                const std::optional<std::string>& status, const std::optional<std::string>& severity,
                const std::optional<std::string>& state, bool stale, std::string_view file,
                std::optional<std::uint64_t> line) {
    w.begin('{');
    w.key("id");
    w.string(id);
    w.key("title");
    w.string(title);
    w.key("kind");
    w.string(kind);
    w.key("status");
    write_optional(w, status);
    w.key("severity");
    write_optional(w, severity);
    w.key("state");
    write_optional(w, state);
    w.key("stale");
    w.boolean(stale);
    w.key("file");
    w.string(file);
    w.key("line");
    if (line) {
        w.number(util::u128{*line});
    } else {
        w.null();
    }
    w.end('}');
}

void write_edge(util::JsonWriter& w, std::string_view source, std::string_view target, std::string_view kind) {
    w.begin('{');
    w.key("source");
    w.string(source);
    w.key("target");
    w.string(target);
    w.key("kind");
    w.string(kind);
    w.end('}');
}

// A note in the graph once its text is dropped: its node, and the texts its
// edges come from.
struct GraphNote {
    std::string key;
    std::string path;  // as listed
    std::string title;
    std::string kind;
    std::optional<std::string> status;
    std::optional<std::string> severity;
    std::optional<std::string> state;
    std::optional<std::string> id;
    bool stale = false;
    // Look-up names of the links, related, module and tests references, one
    // after another in `names`; each reference is where its name ends and its kind.
    std::string names;
    std::vector<std::pair<std::uint32_t, EdgeKind>> references;
    std::vector<std::pair<std::string, std::optional<std::uint64_t>>> sources;  // cited path, start line

    void add_reference(std::string_view name, EdgeKind kind) {
        names.append(name);
        references.emplace_back(static_cast<std::uint32_t>(names.size()), kind);
    }
};

GraphNote graph_note(LoadedNote loaded) {
    GraphNote g;
    const auto& note = loaded.note;
    g.title = note && note->title ? *note->title : std::string(stem_of_key(loaded.key));
    g.kind = note && note->type ? *note->type : "unknown";
    if (note) {
        g.status = note->status;
        g.severity = frontmatter_string(note->frontmatter, "severity");
        g.state = frontmatter_string(note->frontmatter, "state");
        g.id = note->id;
        g.stale = note->status && *note->status == "stale";
    }
    for (const auto& link : extract_wikilinks(loaded.text)) g.add_reference(lookup_name(link), kLink);
    for (const auto& item : frontmatter_list(note, "related")) g.add_reference(lookup_name(item), kRelated);
    for (const auto& item : frontmatter_list(note, "modules")) {
        g.add_reference(lookup_name(fmt::format("modules/{}", item)), kModule);
    }
    if (note) {
        if (g.kind == "test-report") {
            if (const YamlValue* feature = frontmatter_get(*note, "feature")) {
                if (auto text = feature->untagged().string_value()) g.add_reference(lookup_name(*text), kTests);
            }
        }
        g.sources.reserve(note->sources.size());
        for (const auto& entry : note->sources) {
            std::optional<std::uint64_t> line;
            if (auto range = parse_line_range(entry)) line = range->first;
            g.sources.emplace_back(std::string(strip_evidence_range(entry)), line);
        }
    }
    g.key = std::move(loaded.key);
    g.path = std::move(loaded.path).native();
    return g;
}

struct Edge {
    std::uint32_t source;  // ranks of the texts in byte order
    std::uint32_t target;
    EdgeKind kind;
    auto operator<=>(const Edge&) const = default;
};

struct CodeNode {
    std::string_view path;  // into a note's sources
    std::optional<std::uint64_t> line;
};

}  // namespace

struct CompactGraph::Data {
    std::string root;
    std::vector<GraphNote> notes;     // listing order
    std::vector<CodeNode> code;       // by path
    std::vector<std::string> code_ids;
    std::vector<std::string_view> texts;  // every note key and code id, sorted, once
    std::vector<Edge> edges;              // sorted, once
    bool paths_valid = true;

    template <class Node, class EdgeOut>
    void for_each(Node&& node, EdgeOut&& edge) const {
        static const std::optional<std::string> none;
        for (const auto& n : notes) {
            node(n.key, n.title, n.kind, n.status, n.severity, n.state, n.stale, n.path, std::nullopt);
        }
        for (std::size_t i = 0; i < code.size(); ++i) {
            node(code_ids[i], code[i].path, "code", none, none, none, false, join_path(root, code[i].path),
                 code[i].line);
        }
        for (const auto& e : edges) edge(texts[e.source], texts[e.target], kEdgeKinds[e.kind]);
    }
};

CompactGraph::CompactGraph() : data_(std::make_unique<Data>()) {}
CompactGraph::CompactGraph(std::unique_ptr<Data> data) : data_(std::move(data)) {}
CompactGraph::CompactGraph(CompactGraph&&) noexcept = default;
CompactGraph& CompactGraph::operator=(CompactGraph&&) noexcept = default;
CompactGraph::~CompactGraph() = default;

std::size_t CompactGraph::note_count() const { return data_->notes.size(); }
std::size_t CompactGraph::code_count() const { return data_->code.size(); }
std::size_t CompactGraph::edge_count() const { return data_->edges.size(); }

void CompactGraph::write_json(std::FILE* out) const {
    if (!data_->paths_valid) invalid_path();
    constexpr std::size_t kChunk = 64 * 1024;
    util::JsonWriter w(invalid_path, util::JsonWriter::Layout::compact);
    w.out.reserve(kChunk + 4096);
    w.begin('{');
    w.key("nodes");
    w.begin('[');
    bool edges_open = false;
    data_->for_each(
        [&](auto&&... fields) {
            w.item();
            write_node(w, fields...);
            if (w.out.size() >= kChunk) w.flush(out);
        },
        [&](std::string_view source, std::string_view target, std::string_view kind) {
            if (!edges_open) {
                w.end(']');
                w.key("edges");
                w.begin('[');
                edges_open = true;
            }
            w.item();
            write_edge(w, source, target, kind);
            if (w.out.size() >= kChunk) w.flush(out);
        });
    if (!edges_open) {
        w.end(']');
        w.key("edges");
        w.begin('[');
    }
    w.end(']');
    w.end('}');
    w.flush(out);
}

KnowledgeGraph CompactGraph::expand() const {
    KnowledgeGraph graph;
    graph.nodes.reserve(data_->notes.size() + data_->code.size());
    graph.edges.reserve(data_->edges.size());
    data_->for_each(
        [&](std::string_view id, std::string_view title, std::string_view kind, const std::optional<std::string>& status,
            const std::optional<std::string>& severity, const std::optional<std::string>& state, bool stale,
            std::string_view file, std::optional<std::uint64_t> line) {
            graph.nodes.push_back(GraphNode{std::string(id), std::string(title), std::string(kind), status, severity,
                                            state, stale, fs::path(file), line});
        },
        [&](std::string_view source, std::string_view target, std::string_view kind) {
            graph.edges.push_back(GraphEdge{std::string(source), std::string(target), std::string(kind)});
        });
    return graph;
}

std::optional<LoadedNote> next_loaded_note(const std::vector<fs::path>& paths, std::size_t& next,
                                           const fs::path& knowledge) {
    while (next < paths.size()) {
        if (auto loaded = load_note(paths[next++].native(), knowledge)) return loaded;
    }
    return std::nullopt;
}

std::optional<std::string> resolve_link_target(std::string_view text, const LinkTables& tables) {
    const std::string name(lookup_name(text));
    for (const auto* table : {&tables.by_key, &tables.by_stem, &tables.by_id}) {
        auto it = table->find(name);
        if (it != table->end()) return it->second;
    }
    return std::nullopt;
}

void add_edge(const std::string& source, std::string target, const std::string& kind, EdgeSet& edges) {
    if (source == target) return;
    edges.emplace(source, std::move(target), kind);
}

std::vector<std::string> frontmatter_list(const std::optional<Note>& note, std::string_view key) {
    std::vector<std::string> out;
    if (!note) return out;
    const YamlValue* value = frontmatter_get(*note, key);
    if (!value) return out;
    const YamlValue& seq = value->untagged();
    if (!seq.is_sequence()) return out;
    for (const auto& item : seq.items()) {
        if (auto text = item.untagged().string_value()) out.push_back(std::move(*text));
    }
    return out;
}

CompactGraph build_compact_graph(const project::Project& project) {
    const fs::path knowledge = project::knowledge_path(project);
    auto data = std::make_unique<CompactGraph::Data>();
    data->root = project.root.native();

    // Each note read and parsed once, on a few threads; only what the graph
    // needs of it is kept.
    {
        const auto paths = list_note_paths(project);
        std::vector<std::optional<GraphNote>> loaded(paths.size());
        parallel_for(paths.size(), [&](std::size_t i) {
            if (auto note = load_note(paths[i], knowledge)) loaded[i] = graph_note(std::move(*note));
        });
        data->notes.reserve(paths.size());
        for (auto& note : loaded) {
            if (note) data->notes.push_back(std::move(*note));
        }
    }
    auto& notes = data->notes;
    const auto count = static_cast<std::uint32_t>(notes.size());

    std::unordered_map<std::string_view, std::uint32_t> by_key, by_stem, by_id;
    by_key.reserve(count);
    by_stem.reserve(count);
    by_id.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto& note = notes[i];
        by_key.try_emplace(note.key, i);
        by_stem.try_emplace(stem_of_key(note.key), i);
        if (note.id) by_id.insert_or_assign(*note.id, i);
        if (!util::is_valid_utf8(note.path)) data->paths_valid = false;
    }
    auto resolve = [&](std::string_view name) -> std::optional<std::uint32_t> {
        for (const auto* table : {&by_key, &by_stem, &by_id}) {
            auto it = table->find(name);
            if (it != table->end()) return it->second;
        }
        return std::nullopt;
    };

    // Cited files: the first citation of a path, in note order, gives its line.
    std::unordered_map<std::string_view, std::uint32_t> code_index;
    std::vector<CodeNode> code;
    for (const auto& note : notes) {
        for (const auto& [cited, line] : note.sources) {
            if (code_index.try_emplace(cited, static_cast<std::uint32_t>(code.size())).second) {
                code.push_back({cited, line});
            }
        }
    }

    // Code nodes by path, with their ids.
    std::vector<std::uint32_t> order(code.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return code[a].path < code[b].path; });
    std::vector<std::uint32_t> position(code.size());
    data->code.reserve(code.size());
    data->code_ids.reserve(code.size());
    for (std::uint32_t i : order) {
        position[i] = static_cast<std::uint32_t>(data->code.size());
        data->code.push_back(code[i]);
        data->code_ids.push_back(fmt::format("code:{}", code[i].path));
        if (data->paths_valid && !util::is_valid_utf8(join_path(data->root, code[i].path))) data->paths_valid = false;
    }

    // Every node id once, in byte order: edges compare as their ranks there.
    std::vector<std::string_view> texts;
    texts.reserve(notes.size() + data->code_ids.size());
    for (const auto& note : notes) texts.push_back(note.key);
    for (const auto& id : data->code_ids) texts.push_back(id);
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    std::vector<std::uint32_t> note_rank(notes.size());
    std::vector<std::uint32_t> code_rank(code.size());  // by original index
    {
        std::unordered_map<std::string_view, std::uint32_t> rank;
        rank.reserve(texts.size());
        for (std::uint32_t i = 0; i < texts.size(); ++i) rank.emplace(texts[i], i);
        for (std::uint32_t i = 0; i < count; ++i) note_rank[i] = rank.at(notes[i].key);
        for (std::size_t i = 0; i < code.size(); ++i) code_rank[i] = rank.at(data->code_ids[position[i]]);
    }

    std::vector<Edge> edges;
    std::size_t expected = 0;
    for (const auto& note : notes) expected += note.references.size() + note.sources.size();
    edges.reserve(expected);
    for (std::uint32_t i = 0; i < count; ++i) {
        auto& note = notes[i];
        const std::uint32_t source = note_rank[i];
        std::uint32_t begin = 0;
        for (const auto& [end, kind] : note.references) {
            const std::string_view name = std::string_view(note.names).substr(begin, end - begin);
            begin = end;
            if (auto target = resolve(name)) {
                const std::uint32_t t = note_rank[*target];
                if (t != source) edges.push_back({source, t, kind});
            }
        }
        for (const auto& [cited, line] : note.sources) {
            const std::uint32_t t = code_rank[code_index.at(cited)];
            if (t != source) edges.push_back({source, t, kEvidence});
        }
        note.names = {};
        note.references = {};
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    edges.shrink_to_fit();

    data->texts = std::move(texts);
    data->edges = std::move(edges);
    return CompactGraph(std::move(data));
}

KnowledgeGraph build_knowledge_graph(const project::Project& project) { return build_compact_graph(project).expand(); }

std::string graph_to_json(const KnowledgeGraph& graph) {
    util::JsonWriter w(invalid_path, util::JsonWriter::Layout::compact);
    for (const auto& node : graph.nodes) {
        if (!util::is_valid_utf8(node.file.native())) invalid_path();
    }
    w.begin('{');
    w.key("nodes");
    w.begin('[');
    for (const auto& node : graph.nodes) {
        w.item();
        write_node(w, node.id, node.title, node.kind, node.status, node.severity, node.state, node.stale,
                   node.file.native(), node.line);
    }
    w.end(']');
    w.key("edges");
    w.begin('[');
    for (const auto& edge : graph.edges) {
        w.item();
        write_edge(w, edge.source, edge.target, edge.kind);
    }
    w.end(']');
    w.end('}');
    return std::move(w.out);
}

}  // namespace zorv::knowledge
