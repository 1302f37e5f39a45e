#include "knowledge/graph.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <unordered_map>

#include "util/text_file.hpp"
#include "knowledge/knowledge.hpp"
#include "util/parallel.hpp"
#include "knowledge/validate.hpp"
#include "platform/error.hpp"
#include "platform/path_text.hpp"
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
    const std::string folder = platform::generic_utf8_of(knowledge);
    if (!folder.empty() && path.starts_with(folder) &&
        (folder.back() == '/' || (path.size() > folder.size() && path[folder.size()] == '/'))) {
        // The listing joins names onto the folder's own text.
        key = util::utf8_lossy(std::string_view(path).substr(folder.size() + (folder.back() == '/' ? 0 : 1)));
    } else {
        const fs::path whole = platform::path_from_utf8(path);
        auto pi = whole.begin();
        for (auto ki = knowledge.begin(); ki != knowledge.end(); ++ki) {
            if (ki->empty() && std::next(ki) == knowledge.end()) break;
            if (pi == whole.end() || *pi != *ki) return std::nullopt;
            ++pi;
        }
        fs::path rest;
        for (; pi != whole.end(); ++pi) rest /= *pi;
        key = util::utf8_lossy(platform::utf8_of(rest));
    }
    if (key.size() >= 3 && key.compare(key.size() - 3, 3, ".md") == 0) key.resize(key.size() - 3);
    return platform::generic_separators(std::move(key));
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

using OptionalText = std::optional<std::string_view>;

// One node object, its keys in their fixed order.
void write_node(util::JsonWriter& w, std::string_view id, std::string_view title, std::string_view kind,
                OptionalText status, OptionalText severity, OptionalText state, bool stale, std::string_view file,
                std::optional<std::uint64_t> line) {
    w.begin('{');
    w.key("id");
    w.string(id);
    w.key("title");
    w.string(title);
    w.key("kind");
    w.string(kind);
    w.key("status");
    w.string_or_null(status);
    w.key("severity");
    w.string_or_null(severity);
    w.key("state");
    w.string_or_null(state);
    w.key("stale");
    w.boolean(stale);
    w.key("file");
    // The walks join names with "/"; a whole path is shown with the system's separators.
    w.string(platform::native_separators(std::string(file)));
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

// Where the look-up name of a reference is kept. Most references name a
// note by its key or its stem; the name is then that of a listed note and
// costs nothing to keep. Others keep their name in the note's own store.
enum class NameFrom : std::uint8_t { key, stem, store };

struct Reference {
    std::uint32_t first = 0;  // the listed note (key, stem), or where the name starts in the store
    std::uint32_t last = 0;   // where the name ends in the store
    EdgeKind kind = kLink;
    NameFrom from = NameFrom::store;
};

struct Citation {
    std::uint32_t first = 0;  // the cited path in the store
    std::uint32_t last = 0;
    std::optional<std::uint64_t> line;
};

// A part of a note's store; `first` is kAbsent for a value the note lacks.
struct Span {
    static constexpr std::uint32_t kAbsent = UINT32_MAX;
    std::uint32_t first = kAbsent;
    std::uint32_t last = 0;
};

// A note in the graph once its text is dropped: its node, and what its edges
// come from. Its texts are kept one after another in `store`.
struct GraphNote {
    std::uint32_t listed = 0;  // its place in the note listing
    bool stale = false;
    Span title;  // absent: the stem of the key
    Span kind;
    Span status;
    Span severity;
    Span state;
    Span id;
    std::string store;
    std::vector<Reference> references;
    std::vector<Citation> sources;

    std::string_view stored(std::uint32_t first, std::uint32_t last) const {
        return std::string_view(store).substr(first, last - first);
    }
    OptionalText text(Span span) const {
        if (span.first == Span::kAbsent) return std::nullopt;
        return stored(span.first, span.last);
    }
    Span keep(std::string_view value) {
        Span span{static_cast<std::uint32_t>(store.size()), 0};
        store.append(value);
        span.last = static_cast<std::uint32_t>(store.size());
        return span;
    }
    Span keep_optional(const std::optional<std::string>& value) { return value ? keep(*value) : Span{}; }
};

// The keys and stems of the listed notes, known before any note is read.
struct ListedNames {
    const std::vector<std::string_view>& keys;
    std::unordered_map<std::string_view, std::uint32_t> by_key;
    std::unordered_map<std::string_view, std::uint32_t> by_stem;

    ListedNames(const std::vector<std::string_view>& listed_keys, const std::vector<char>& under) : keys(listed_keys) {
        by_key.reserve(keys.size());
        by_stem.reserve(keys.size());
        for (std::uint32_t i = 0; i < keys.size(); ++i) {
            if (!under[i]) continue;
            by_key.try_emplace(keys[i], i);
            by_stem.try_emplace(stem_of_key(keys[i]), i);
        }
    }

    // Only `name` is needed once every note is read.
    void forget_maps() {
        by_key = {};
        by_stem = {};
    }

    Reference reference(std::string_view name, EdgeKind kind, std::string& store) const {
        if (auto it = by_key.find(name); it != by_key.end()) return {it->second, 0, kind, NameFrom::key};
        if (auto it = by_stem.find(name); it != by_stem.end()) return {it->second, 0, kind, NameFrom::stem};
        const auto first = static_cast<std::uint32_t>(store.size());
        store.append(name);
        return {first, static_cast<std::uint32_t>(store.size()), kind, NameFrom::store};
    }

    std::string_view name(const GraphNote& note, const Reference& r) const {
        switch (r.from) {
            case NameFrom::key: return keys[r.first];
            case NameFrom::stem: return stem_of_key(keys[r.first]);
            case NameFrom::store: break;
        }
        return note.stored(r.first, r.last);
    }
};

// The text items of a front-matter sequence (tags looked through); empty for
// an absent note or key, or a value that is not a sequence.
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

// Takes what the graph needs of a note's text and parsed front matter.
void fill_graph_note(GraphNote& g, std::string_view text, const std::optional<Note>& note, const ListedNames& names) {
    if (note) {
        g.title = g.keep_optional(note->title);
        g.kind = note->type ? g.keep(*note->type) : g.keep("unknown");
        g.status = g.keep_optional(note->status);
        g.severity = g.keep_optional(frontmatter_string(note->frontmatter, "severity"));
        g.state = g.keep_optional(frontmatter_string(note->frontmatter, "state"));
        g.id = g.keep_optional(note->id);
        g.stale = note->status && *note->status == "stale";
    } else {
        g.kind = g.keep("unknown");
    }
    auto add = [&](std::string_view name, EdgeKind kind) {
        g.references.push_back(names.reference(name, kind, g.store));
    };
    for (const auto& link : extract_wikilinks(text)) add(lookup_name(link), kLink);
    for (const auto& item : frontmatter_list(note, "related")) add(lookup_name(item), kRelated);
    for (const auto& item : frontmatter_list(note, "modules"))
        add(lookup_name(fmt::format("modules/{}", item)), kModule);
    if (!note) return;
    if (g.text(g.kind) == "test-report") {
        if (const YamlValue* feature = frontmatter_get(*note, "feature")) {
            if (auto value = feature->untagged().string_value()) add(lookup_name(*value), kTests);
        }
    }
    g.sources.reserve(note->sources.size());
    for (const auto& entry : note->sources) {
        Citation c;
        c.first = static_cast<std::uint32_t>(g.store.size());
        g.store.append(strip_evidence_range(entry));
        c.last = static_cast<std::uint32_t>(g.store.size());
        if (auto range = parse_line_range(entry)) c.line = range->first;
        g.sources.push_back(c);
    }
}

struct Edge {
    std::uint32_t source;  // ranks of the texts in byte order
    std::uint32_t target;
    EdgeKind kind;
    auto operator<=>(const Edge&) const = default;
};

struct CodeNode {
    std::string_view path;  // in a note's store
    std::optional<std::uint64_t> line;
};

// A node id: a note key, or "code:" and a cited path, kept as its two parts.
struct NodeId {
    std::string_view prefix;  // "" or "code:"
    std::string_view rest;

    // The whole text, put together in `buffer` when it has a prefix.
    std::string_view view(std::string& buffer) const {
        if (prefix.empty()) return rest;
        buffer.assign(prefix).append(rest);
        return buffer;
    }
};

// Byte order of the ids as whole texts.
int compare_ids(const NodeId& a, const NodeId& b) {
    if (a.prefix == b.prefix) return a.rest.compare(b.rest);
    // One of them is a code id: compare the other's head with "code:" first.
    const bool a_code = !a.prefix.empty();
    const NodeId& key = a_code ? b : a;
    const NodeId& code = a_code ? a : b;
    int r = key.rest.substr(0, code.prefix.size()).compare(code.prefix);
    if (r == 0) {
        r = key.rest.size() < code.prefix.size() ? -1 : key.rest.substr(code.prefix.size()).compare(code.rest);
    }
    return a_code ? -r : r;
}

}  // namespace

struct CompactGraph::Data {
    std::string root;
    std::vector<std::string> paths;      // the note listing
    std::vector<std::string_view> keys;  // the key of each listed note: in its path, or in `own_keys`
    std::vector<std::string> own_keys;   // keys that are not a part of their path
    std::vector<GraphNote> notes;        // the notes read, in listing order
    std::vector<CodeNode> code;          // by path
    std::vector<NodeId> ids;             // every node id once, in byte order
    std::vector<Edge> edges;             // sorted, once
    bool paths_valid = true;

    template <class Node, class EdgeOut>
    void for_each(Node&& node, EdgeOut&& edge) const {
        const OptionalText none;
        for (const auto& n : notes) {
            const std::string_view key = keys[n.listed];
            node(key, n.text(n.title).value_or(stem_of_key(key)), *n.text(n.kind), n.text(n.status), n.text(n.severity),
                 n.text(n.state), n.stale, std::string_view(paths[n.listed]), std::nullopt);
        }
        std::string id, file;
        for (const auto& c : code) {
            id.assign("code:").append(c.path);
            file = join_path(root, c.path);
            node(std::string_view(id), c.path, std::string_view("code"), none, none, none, false,
                 std::string_view(file), c.line);
        }
        std::string source, target;
        for (const auto& e : edges) {
            edge(ids[e.source].view(source), ids[e.target].view(target), kEdgeKinds[e.kind]);
        }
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
        [&](std::string_view id, std::string_view title, std::string_view kind, OptionalText status,
            OptionalText severity, OptionalText state, bool stale, std::string_view file,
            std::optional<std::uint64_t> line) {
            auto owned = [](OptionalText text) { return text ? std::optional<std::string>(*text) : std::nullopt; };
            graph.nodes.push_back(GraphNode{std::string(id), std::string(title), std::string(kind), owned(status),
                                            owned(severity), owned(state), stale, platform::path_from_utf8(file),
                                            line});
        },
        [&](std::string_view source, std::string_view target, std::string_view kind) {
            graph.edges.push_back(GraphEdge{std::string(source), std::string(target), std::string(kind)});
        });
    return graph;
}

std::optional<std::string> resolve_link_target(std::string_view text, const LinkTables& tables) {
    const std::string name(lookup_name(text));
    for (const auto* table : {&tables.by_key, &tables.by_stem, &tables.by_id}) {
        auto it = table->find(name);
        if (it != table->end()) return it->second;
    }
    return std::nullopt;
}

CompactGraph build_compact_graph(const project::Project& project) {
    const fs::path knowledge = project::knowledge_path(project);
    auto data = std::make_unique<CompactGraph::Data>();
    data->root = platform::generic_utf8_of(project.root);
    data->paths = list_note_paths(project);
    const auto& paths = data->paths;
    auto& keys = data->keys;

    // Keys first (from the paths alone), then each note read and parsed once
    // on a few threads, only what the graph needs of it kept.
    keys.resize(paths.size());
    data->own_keys.resize(paths.size());
    std::vector<char> under(paths.size(), 0);
    util::parallel_for(
        paths.size(),
        [&](std::size_t i) {
            auto key = note_key(paths[i], knowledge);
            if (!key) return;
            under[i] = 1;
            // Most keys are a part of their path, as written.
            const std::string_view path = paths[i];
            if (path.size() >= key->size() + 3 && path.substr(path.size() - 3 - key->size(), key->size()) == *key) {
                keys[i] = path.substr(path.size() - 3 - key->size(), key->size());
            } else {
                data->own_keys[i] = std::move(*key);
                keys[i] = data->own_keys[i];
            }
        },
        256);
    ListedNames names(keys, under);
    auto& notes = data->notes;
    notes.resize(paths.size());
    std::vector<char> loaded(paths.size(), 0);
    util::parallel_for(paths.size(), [&](std::size_t i) {
        if (!under[i]) return;
        auto text = util::read_utf8_file(platform::path_from_utf8(paths[i]));
        if (!text) return;
        notes[i].listed = static_cast<std::uint32_t>(i);
        fill_graph_note(notes[i], *text, parse_note(*text), names);
        loaded[i] = 1;
    });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        if (!loaded[i]) continue;
        if (kept != i) notes[kept] = std::move(notes[i]);
        ++kept;
    }
    notes.resize(kept);
    names.forget_maps();
    const auto count = static_cast<std::uint32_t>(notes.size());

    // The link tables, over the notes read.
    std::unordered_map<std::string_view, std::uint32_t> by_key, by_stem, by_id;
    by_key.reserve(count);
    by_stem.reserve(count);
    by_id.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto& note = notes[i];
        const std::string_view key = keys[note.listed];
        by_key.try_emplace(key, i);
        by_stem.try_emplace(stem_of_key(key), i);
        if (auto id = note.text(note.id)) by_id.insert_or_assign(*id, i);
        if (data->paths_valid && !util::is_valid_utf8(paths[note.listed])) data->paths_valid = false;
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
    std::vector<std::uint32_t> cited_code;  // each citation's code node, in note and source order
    for (const auto& note : notes) {
        for (const auto& c : note.sources) {
            auto [it, fresh] =
                code_index.try_emplace(note.stored(c.first, c.last), static_cast<std::uint32_t>(code.size()));
            if (fresh) code.push_back({it->first, c.line});
            cited_code.push_back(it->second);
        }
    }
    code_index = {};

    // Every node id once, in byte order: edges compare as their ranks there.
    std::vector<std::uint32_t> note_rank(count), code_rank(code.size());
    {
        struct Owned {
            NodeId id;
            std::uint32_t owner;  // note, or code node with kCode set
        };
        constexpr std::uint32_t kCode = 1u << 31;
        std::vector<Owned> all;
        all.reserve(count + code.size());
        for (std::uint32_t i = 0; i < count; ++i) all.push_back({NodeId{"", keys[notes[i].listed]}, i});
        for (std::uint32_t i = 0; i < code.size(); ++i) all.push_back({NodeId{"code:", code[i].path}, i | kCode});
        std::sort(all.begin(), all.end(), [](const Owned& a, const Owned& b) { return compare_ids(a.id, b.id) < 0; });
        auto& ids = data->ids;
        for (const auto& entry : all) {
            if (ids.empty() || compare_ids(ids.back(), entry.id) != 0) ids.push_back(entry.id);
            const auto rank = static_cast<std::uint32_t>(ids.size() - 1);
            if (entry.owner & kCode) {
                code_rank[entry.owner & ~kCode] = rank;
            } else {
                note_rank[entry.owner] = rank;
            }
        }
    }

    // A reference by a listed note's key or stem resolves as every other
    // reference with the same name: resolve each such name once.
    constexpr std::uint32_t kNone = UINT32_MAX;
    std::vector<std::uint32_t> by_listed_key(paths.size(), kNone), by_listed_stem(paths.size(), kNone);
    util::parallel_for(
        paths.size(),
        [&](std::size_t j) {
            if (!under[j]) return;
            if (auto target = resolve(keys[j])) by_listed_key[j] = *target;
            if (auto target = resolve(stem_of_key(keys[j]))) by_listed_stem[j] = *target;
        },
        256);

    auto& edges = data->edges;
    std::size_t expected = cited_code.size();
    for (const auto& note : notes) expected += note.references.size();
    edges.reserve(expected);
    std::size_t citation = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        auto& note = notes[i];
        const std::uint32_t source = note_rank[i];
        for (const auto& r : note.references) {
            std::uint32_t target = kNone;
            if (r.from == NameFrom::key) {
                target = by_listed_key[r.first];
            } else if (r.from == NameFrom::stem) {
                target = by_listed_stem[r.first];
            } else if (auto found = resolve(names.name(note, r))) {
                target = *found;
            }
            if (target == kNone) continue;
            const std::uint32_t t = note_rank[target];
            if (t != source) edges.push_back({source, t, r.kind});
        }
        for (std::size_t k = 0; k < note.sources.size(); ++k) {
            const std::uint32_t t = code_rank[cited_code[citation++]];
            if (t != source) edges.push_back({source, t, kEvidence});
        }
        note.references = {};
        note.sources = {};
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());

    // Code nodes by path.
    std::sort(code.begin(), code.end(), [](const CodeNode& a, const CodeNode& b) { return a.path < b.path; });
    for (const auto& c : code) {
        if (!data->paths_valid) break;
        if (!util::is_valid_utf8(join_path(data->root, c.path))) data->paths_valid = false;
    }
    data->code = std::move(code);
    return CompactGraph(std::move(data));
}

KnowledgeGraph build_knowledge_graph(const project::Project& project) { return build_compact_graph(project).expand(); }

}  // namespace zorv::knowledge
