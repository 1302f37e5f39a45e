#include "knowledge/graph.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <unordered_set>

#include "knowledge/knowledge.hpp"
#include "knowledge/validate.hpp"
#include "util/utf8_text.hpp"
#include "platform/error.hpp"

namespace zorv::knowledge {

namespace fs = std::filesystem;

namespace {

std::string stem_of_key(const std::string& key) {
    auto slash = key.rfind('/');
    return slash == std::string::npos ? key : key.substr(slash + 1);
}

// The key of a note file: its path below `knowledge` without ".md", or
// nothing when it does not lie below the knowledge folder.
std::optional<std::string> note_key(const fs::path& path, const fs::path& knowledge) {
    auto pi = path.begin();
    for (auto ki = knowledge.begin(); ki != knowledge.end(); ++ki) {
        if (ki->empty() && std::next(ki) == knowledge.end()) break;
        if (pi == path.end() || *pi != *ki) return std::nullopt;
        ++pi;
    }
    fs::path rest;
    for (; pi != path.end(); ++pi) rest /= *pi;
    std::string key = util::utf8_lossy(rest.native());
    if (key.size() >= 3 && key.compare(key.size() - 3, 3, ".md") == 0) key.resize(key.size() - 3);
    for (auto& c : key) {
        if (c == '\\') c = '/';
    }
    return key;
}

nlohmann::ordered_json optional_text(const std::optional<std::string>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::optional<LoadedNote> next_loaded_note(const std::vector<fs::path>& paths, std::size_t& next,
                                           const fs::path& knowledge) {
    while (next < paths.size()) {
        const fs::path& path = paths[next++];
        auto text = read_utf8_file(path);
        if (!text) continue;
        auto key = note_key(path, knowledge);
        if (!key) continue;
        LoadedNote loaded{std::move(*key), std::move(*text), path, std::nullopt};
        loaded.note = parse_note(loaded.text);
        return loaded;
    }
    return std::nullopt;
}

std::optional<std::string> resolve_link_target(std::string_view text, const LinkTables& tables) {
    auto cut = text.find_first_of("|#");
    if (cut != std::string_view::npos) text = text.substr(0, cut);
    std::string name(util::trim_unicode_ws(text));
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

KnowledgeGraph build_knowledge_graph(const project::Project& project) {
    const fs::path knowledge = project::knowledge_path(project);
    auto stale_list = list_stale_notes(project);
    std::unordered_set<std::string> stale(stale_list.begin(), stale_list.end());

    auto paths = list_note_files(project);
    std::vector<LoadedNote> notes;
    std::size_t next = 0;
    while (auto loaded = next_loaded_note(paths, next, knowledge)) notes.push_back(std::move(*loaded));

    LinkTables tables;
    for (const auto& loaded : notes) {
        tables.by_key[loaded.key] = loaded.key;
        tables.by_stem.emplace(stem_of_key(loaded.key), loaded.key);
        if (loaded.note && loaded.note->id) tables.by_id[*loaded.note->id] = loaded.key;
    }

    KnowledgeGraph graph;
    EdgeSet edges;
    std::map<std::string, std::optional<std::uint64_t>> cited_files;
    for (const auto& loaded : notes) {
        const auto& note = loaded.note;
        GraphNode node;
        node.id = loaded.key;
        node.title = note && note->title ? *note->title : stem_of_key(loaded.key);
        node.kind = note && note->type ? *note->type : "unknown";
        if (note) {
            node.status = note->status;
            node.severity = frontmatter_string(note->frontmatter, "severity");
            node.state = frontmatter_string(note->frontmatter, "state");
        }
        node.stale = stale.count(project::project_rel_path(project, loaded.path)) > 0;
        node.file = loaded.path;
        graph.nodes.push_back(std::move(node));

        for (const auto& link : extract_wikilinks(loaded.text)) {
            if (auto target = resolve_link_target(link, tables)) add_edge(loaded.key, *target, "link", edges);
        }
        for (const auto& item : frontmatter_list(note, "related")) {
            if (auto target = resolve_link_target(item, tables)) add_edge(loaded.key, *target, "related", edges);
        }
        for (const auto& item : frontmatter_list(note, "modules")) {
            if (auto target = resolve_link_target(fmt::format("modules/{}", item), tables)) {
                add_edge(loaded.key, *target, "module", edges);
            }
        }
        if (!note) continue;
        if (graph.nodes.back().kind == "test-report") {
            if (const YamlValue* feature = frontmatter_get(*note, "feature")) {
                if (auto text = feature->untagged().string_value()) {
                    if (auto target = resolve_link_target(*text, tables)) add_edge(loaded.key, *target, "tests", edges);
                }
            }
        }
        for (const auto& entry : note->sources) {
            std::string cited(strip_evidence_range(entry));
            std::optional<std::uint64_t> line;
            if (auto range = parse_line_range(entry)) line = range->first;
            cited_files.emplace(cited, line);
            add_edge(loaded.key, "code:" + cited, "evidence", edges);
        }
    }
    for (const auto& [cited, line] : cited_files) {
        GraphNode node;
        node.id = "code:" + cited;
        node.title = cited;
        node.kind = "code";
        node.file = project.root / cited;
        node.line = line;
        graph.nodes.push_back(std::move(node));
    }
    for (const auto& [source, target, kind] : edges) graph.edges.push_back({source, target, kind});
    return graph;
}

std::string graph_to_json(const KnowledgeGraph& graph) {
    nlohmann::ordered_json nodes = nlohmann::ordered_json::array();
    for (const auto& node : graph.nodes) {
        if (!util::is_valid_utf8(node.file.native())) throw platform::Error("path contains invalid UTF-8 characters");
        nlohmann::ordered_json item;
        item["id"] = node.id;
        item["title"] = node.title;
        item["kind"] = node.kind;
        item["status"] = optional_text(node.status);
        item["severity"] = optional_text(node.severity);
        item["state"] = optional_text(node.state);
        item["stale"] = node.stale;
        item["file"] = node.file.native();
        item["line"] = node.line ? nlohmann::ordered_json(*node.line) : nlohmann::ordered_json(nullptr);
        nodes.push_back(std::move(item));
    }
    nlohmann::ordered_json edges = nlohmann::ordered_json::array();
    for (const auto& edge : graph.edges) {
        nlohmann::ordered_json item;
        item["source"] = edge.source;
        item["target"] = edge.target;
        item["kind"] = edge.kind;
        edges.push_back(std::move(item));
    }
    nlohmann::ordered_json doc;
    doc["nodes"] = std::move(nodes);
    doc["edges"] = std::move(edges);
    return doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace zorv::knowledge
