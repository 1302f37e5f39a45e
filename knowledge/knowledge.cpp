#include "knowledge/knowledge.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <unordered_map>

#include "project/error.hpp"
#include "project/paths.hpp"
#include "knowledge/frontmatter.hpp"
#include "util/parallel.hpp"
#include "util/hash.hpp"
#include "knowledge/note.hpp"
#include "util/utf8_text.hpp"
#include "platform/clock.hpp"
#include "platform/file_status.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"
#include "util/folder_listing.hpp"
#include "util/text_file.hpp"

namespace zorv::knowledge {

namespace fs = std::filesystem;

namespace {

// Path order component by component, each component by its bytes: the
// separator sorts before every other byte.
bool component_less(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] == b[i]) continue;
        if (a[i] == '/') return true;
        if (b[i] == '/') return false;
        return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    }
    return a.size() < b.size();
}

bool is_range_suffix(std::string_view rest) {
    if (rest.empty()) return false;
    return std::all_of(rest.begin(), rest.end(), [](char c) { return (c >= '0' && c <= '9') || c == '-'; });
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Shared body of record_source_hashes and detect_stale_notes.
void refresh_hashes(const project::Project& project, project::State& state,
                    const std::function<bool(const fs::path&)>& selected) {
    state.source_to_notes = source_notes_index(project);
    for (const auto& path : list_note_files(project)) {
        if (!selected(path)) continue;
        auto text = util::read_utf8_file(path);
        if (!text) continue;
        auto note = parse_note(*text);
        if (!note) continue;
        for (const auto& source : note->sources) {
            std::string source_path(strip_evidence_range(source));
            fs::path full = project.root / platform::path_from_utf8(source_path);
            if (!project::is_inside_root(project.root, full)) continue;
            try {
                state.file_hashes[source_path] = util::hash_file(full);
            } catch (const std::exception&) {
            }
        }
    }
    state.stale_notes = list_stale_notes(project);
}

}  // namespace

std::vector<std::string> list_note_paths(const project::Project& project, util::FolderListings* listings) {
    std::vector<std::string> out;
    util::FolderListings own;
    util::FolderListings& shared = listings ? *listings : own;
    // "/" throughout, as the paths are shown (the walk joins names with "/").
    const std::string top = platform::generic_utf8_of(project::knowledge_path(project));
    shared.list_tree(top, "_templates");
    util::walk_markdown_paths(top, out, shared, "_templates");
    // The walk meets the entries of each folder in byte order, depth first,
    // which is already this order; the sort is a safeguard.
    if (!std::is_sorted(out.begin(), out.end(), component_less)) {
        std::stable_sort(out.begin(), out.end(), component_less);
    }
    return out;
}

std::vector<fs::path> list_note_files(const project::Project& project) {
    auto paths = list_note_paths(project);
    std::vector<fs::path> out;
    out.reserve(paths.size());
    for (const auto& path : paths) out.push_back(platform::path_from_utf8(path));
    return out;
}

std::string_view strip_evidence_range(std::string_view reference) {
    auto colon = reference.rfind(':');
    if (colon == std::string_view::npos) return reference;
    if (!is_range_suffix(reference.substr(colon + 1))) return reference;
    return reference.substr(0, colon);
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_line_range(std::string_view reference) {
    auto colon = reference.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto rest = reference.substr(colon + 1);
    if (rest.empty()) return std::nullopt;
    auto dash = rest.find('-');
    if (dash == std::string_view::npos) {
        auto n = parse_u64(rest);
        if (!n) return std::nullopt;
        return std::make_pair(*n, *n);
    }
    auto start = parse_u64(rest.substr(0, dash));
    auto end = parse_u64(rest.substr(dash + 1));
    if (!start || !end) return std::nullopt;
    return std::make_pair(*start, *end);
}

std::map<std::string, std::vector<std::string>> source_notes_index(const project::Project& project) {
    const auto paths = list_note_paths(project);
    // Each note is read and parsed on a worker; the index is then built in
    // listing order, as a single reader would.
    struct Cited {
        std::string rel;
        std::vector<std::string> sources;
    };
    std::vector<Cited> cited(paths.size());
    util::parallel_for(paths.size(), [&](std::size_t i) {
        auto text = util::read_utf8_file(platform::path_from_utf8(paths[i]));
        if (!text) return;
        auto note = parse_note(*text);
        if (!note || note->sources.empty()) return;
        cited[i].rel = project::project_rel_path(project, platform::path_from_utf8(paths[i]));
        cited[i].sources.reserve(note->sources.size());
        for (const auto& source : note->sources) cited[i].sources.emplace_back(strip_evidence_range(source));
    });
    // Grouped in a hashed table first; the ordered index is then filled in
    // key order. A note's sources are added together, so a note already
    // listed for a source is the last one listed.
    std::unordered_map<std::string, std::vector<std::string>> grouped;
    for (auto& note : cited) {
        for (auto& source : note.sources) {
            auto& notes = grouped[std::move(source)];
            if (notes.empty() || notes.back() != note.rel) notes.push_back(note.rel);
        }
    }
    std::vector<decltype(grouped)::value_type*> entries;
    entries.reserve(grouped.size());
    for (auto& entry : grouped) entries.push_back(&entry);
    std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    std::map<std::string, std::vector<std::string>> index;
    for (auto* entry : entries) index.emplace_hint(index.end(), entry->first, std::move(entry->second));
    return index;
}

namespace {

// Whether a path is relative and made of plain names only (no "." or ".."
// component, no empty one): its folder is then the root joined with the
// text before the last "/".
bool is_plain_relative_path(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        const std::string_view part = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

}  // namespace

namespace {

// The hash of the file `full`, or why there is none: a file that the system
// cannot find, or that is not a regular file, is gone; one that is there
// but cannot be opened or read (or looked at) is unreadable.
SourceHash hash_source_file(const fs::path& full) {
    try {
        return SourceHash{SourceHash::Kind::hashed, util::hash_file(full)};
    } catch (const platform::IoError& e) {
        if (e.is_not_found() || platform::is_not_a_folder(e)) return SourceHash{};
        try {
            if (!platform::file_status(full, platform::Links::no_follow).is_regular()) return SourceHash{};
        } catch (const platform::IoError& status_error) {
            return SourceHash{SourceHash::Kind::unreadable, status_error.message()};
        }
        return SourceHash{SourceHash::Kind::unreadable, e.message()};
    } catch (const std::exception&) {
        return SourceHash{};
    }
}

}  // namespace

SourceHash hash_cited_source(const project::Project& project, const std::string& source) {
    const fs::path full = project.root / platform::path_from_utf8(source);
    if (!project::is_inside_root(project.root, full)) return SourceHash{};
    return hash_source_file(full);
}

std::vector<SourceHash> hash_cited_sources(const project::Project& project, const std::vector<std::string>& sources) {
    std::vector<SourceHash> hashes(sources.size());
    fs::path root;
    try {
        root = project::canonical_path(project.root);
    } catch (const platform::IoError&) {
        return hashes;  // no file is inside a root that cannot be resolved
    }
    // A plain path names a file inside the root exactly when its folder,
    // links resolved, lies inside the root (a link in the last component is
    // never hashed). Each distinct folder is resolved once; other paths, and
    // those whose folder cannot be resolved, take the general check.
    constexpr std::size_t general = SIZE_MAX;
    std::unordered_map<std::string_view, std::size_t> folder_ids;
    std::vector<std::string_view> folders;
    std::vector<std::size_t> folder_of(sources.size(), general);
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const std::string_view source = sources[i];
        if (!is_plain_relative_path(source)) continue;
        const std::size_t slash = source.rfind('/');
        const std::string_view folder = slash == std::string_view::npos ? std::string_view() : source.substr(0, slash);
        auto [it, added] = folder_ids.emplace(folder, folders.size());
        if (added) folders.push_back(folder);
        folder_of[i] = it->second;
    }
    enum : char { inside, outside, unresolved };
    std::vector<char> folder_place(folders.size(), unresolved);
    util::parallel_for(folders.size(), [&](std::size_t i) {
        try {
            const fs::path resolved = project::canonical_path(
                folders[i].empty() ? project.root : project.root / platform::path_from_utf8(folders[i]));
            folder_place[i] = project::starts_with_components(resolved, root) ? inside : outside;
        } catch (const platform::IoError&) {
        }
    });
    util::parallel_for(
        sources.size(),
        [&](std::size_t i) {
            const std::size_t folder = folder_of[i];
            if (folder == general || folder_place[folder] == unresolved) {
                hashes[i] = hash_cited_source(project, sources[i]);
                return;
            }
            if (folder_place[folder] == outside) return;
            hashes[i] = hash_source_file(project.root / platform::path_from_utf8(sources[i]));
        },
        4);
    return hashes;
}

std::vector<std::string> list_stale_notes(const project::Project& project) {
    const auto paths = list_note_paths(project);
    std::vector<char> stale(paths.size(), 0);
    util::parallel_for(paths.size(), [&](std::size_t i) {
        auto text = util::read_utf8_file(platform::path_from_utf8(paths[i]));
        if (!text) return;
        auto note = parse_note(*text);
        stale[i] = note && note->status && *note->status == "stale";
    });
    std::vector<std::string> out;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (stale[i]) out.push_back(project::project_rel_path(project, platform::path_from_utf8(paths[i])));
    }
    return out;
}

void record_source_hashes(const project::Project& project, project::State& state, platform::FileTime since) {
    refresh_hashes(project, state, [&](const fs::path& path) {
        const auto modified = platform::modified_time(path);
        return modified && *modified >= since;
    });
}

void detect_stale_notes(const project::Project& project, project::State& state,
                        const std::vector<std::string>& outputs) {
    refresh_hashes(project, state, [&](const fs::path& path) {
        auto rel = project::project_rel_path(project, path);
        for (const auto& output : outputs) {
            if (rel == output) return true;
            if (!output.empty() && output.back() == '/' && rel.starts_with(output)) return true;
        }
        return false;
    });
}

StaleMarkOutcome mark_note_stale(const fs::path& note_path) {
    std::string text = project::core_io([&] { return util::read_utf8_text(note_path); });
    auto note = parse_note(text);
    if (!note) return StaleMarkOutcome::NotANote;
    if (note->locked || (note->status && *note->status == "locked")) return StaleMarkOutcome::Locked;
    if (note->status && *note->status == "stale") return StaleMarkOutcome::AlreadyStale;
    std::string updated = set_frontmatter_field(text, "status", "stale");
    project::core_io([&] {
        // The note is the user's file: never written through a symbolic link,
        // and replaced atomically (keeping its permissions) so that a failed
        // write cannot leave it truncated.
        const platform::FileStatus st = platform::file_status(note_path, platform::Links::no_follow);
        if (!st.exists()) throw platform::not_found_error();
        if (st.is_link()) throw platform::is_a_link_error();
        platform::atomic_write(note_path, updated, {.mode = st.permissions});
    });
    return StaleMarkOutcome::Marked;
}

}  // namespace zorv::knowledge
