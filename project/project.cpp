#include "project/project.hpp"

#include <cstdio>
#include <vector>

#include <fmt/format.h>

#include "project/error.hpp"
#include "util/hash.hpp"
#include "project/paths.hpp"
#include "project/project_lock.hpp"
#include "util/utf8_text.hpp"
#include "project/workspace.hpp"
#include "platform/console.hpp"
#include "platform/file_status.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"

namespace zorv::project {

namespace fs = std::filesystem;

namespace {

constexpr const char* kConfigFile = "velmora-doc.toml";
constexpr const char* kLegacyConfigFile = "tarnel-doc.toml";

bool is_regular_following_links(const fs::path& p) { return platform::file_status_or_missing(p).is_regular(); }

bool exists_following_links(const fs::path& p) { return platform::file_status_or_missing(p).exists(); }

// Whether `file` is taken for the configuration: anything there but a folder,
// so that a FIFO or a device by that name fails to load, named, rather than
// passing for a missing file.
bool holds_config_file(const fs::path& file) {
    const auto status = platform::file_status_or_missing(file);
    return status.exists() && !status.is_folder();
}

bool resolves_into_git_folder(const fs::path& root, const fs::path& path);

// The form in which two folders are compared: lexically normal, without a
// trailing separator.
fs::path comparable_folder(const fs::path& path) {
    fs::path out = path.lexically_normal();
    if (!out.has_filename() && out.has_parent_path() && out != out.root_path()) out = out.parent_path();
    return out;
}

// Whether `inner` lies within `outer` (equal folders included): by their
// written components, and again with the links of their existing parts
// resolved, so that a linked folder cannot hide inside another.
bool folder_lies_within(const fs::path& inner, const fs::path& outer) {
    if (starts_with_components(comparable_folder(inner), comparable_folder(outer))) return true;
    try {
        const fs::path inner_real = platform::weakly_resolved_path(inner);
        const fs::path outer_real = platform::weakly_resolved_path(outer);
        return starts_with_components(comparable_folder(inner_real), comparable_folder(outer_real));
    } catch (const platform::IoError&) {
        return false;
    }
}

// Checks the configured folders, computes the working area and moves legacy state.
Project project_from_config(const fs::path& root, VelmoraConfig config);

}  // namespace

bool starts_with_components(const fs::path& path, const fs::path& prefix) {
    auto pi = path.begin();
    for (auto qi = prefix.begin(); qi != prefix.end(); ++qi, ++pi) {
        if (qi->empty() && std::next(qi) == prefix.end()) break;  // trailing separator
        if (pi == path.end() || *pi != *qi) return false;
    }
    return true;
}

void rename_legacy_config_file(const fs::path& folder) {
    auto legacy = folder / kLegacyConfigFile;
    if (!is_regular_following_links(legacy)) return;
    auto current = folder / kConfigFile;
    if (exists_following_links(current)) return;
    core_io([&] { platform::rename_replacing(legacy, current); });
    platform::write_text(
        stderr, fmt::format("renombrado {} → {} (nuevo nombre del proyecto)\n", kLegacyConfigFile, kConfigFile));
}

namespace {

VelmoraConfig load_config_noting_failure(const fs::path& file, fs::path* failed_config) {
    try {
        return load_config(file);
    } catch (const CoreError&) {
        if (failed_config) *failed_config = file;
        throw;
    }
}

}  // namespace

Project open_project_dir(const fs::path& folder, fs::path* failed_config) {
    rename_legacy_config_file(folder);
    auto file = folder / kConfigFile;
    if (!holds_config_file(file)) throw CoreError::project_not_found();
    auto config = load_config_noting_failure(file, failed_config);
    return project_from_config(folder, std::move(config));
}

Project find_project_upwards(const fs::path& start, fs::path* failed_config) {
    fs::path current;
    try {
        current = canonical_path(start);
    } catch (const platform::IoError&) {
        current = start;
    }
    while (true) {
        rename_legacy_config_file(current);
        auto file = current / kConfigFile;
        if (holds_config_file(file)) {
            auto config = load_config_noting_failure(file, failed_config);
            return project_from_config(current, std::move(config));
        }
        auto parent = current.parent_path();
        if (parent.empty() || parent == current) throw CoreError::project_not_found();
        current = parent;
    }
}

namespace {

Project project_from_config(const fs::path& root, VelmoraConfig config) {
    const std::pair<const char*, const std::string*> folders[] = {
        {"paths.knowledge", &config.paths.knowledge},
        {"paths.docs", &config.paths.docs},
        {"openspec.path", &config.openspec.path},
    };
    for (const auto& [key, value] : folders) {
        const fs::path folder = root / platform::path_from_utf8(*value);
        if (!is_inside_root(root, folder)) {
            throw CoreError::invalid_config(
                fmt::format("{} = '{}' apunta fuera del proyecto (¿symlink?)", key, *value));
        }
        // A link inside the project may still lead into the git folder.
        if (resolves_into_git_folder(root, folder)) throw folder_inside_git_error(key, *value);
    }
    check_folder_overlaps(root, config);
    auto workspace = open_workspace(config.project.id, config.project.name, root);
    if (migrate_legacy_state_dir(root, workspace)) {
        platform::write_text(
            stderr, fmt::format("estado de trabajo movido de {} a {}\n", platform::utf8_of(root / ".tarnel-doc"),
                                platform::utf8_of(workspace)));
    }
    return Project{root, std::move(config), std::move(workspace)};
}

}  // namespace

void ensure_workspace(const Project& project) {
    record_workspace(project.workspace, project.config.project.id, project.root);
}

platform::FileLock project_lock(const Project& project, std::string_view command) {
    // The first write of a command: the area is made here with the record of
    // this project's full id, or gets this root added to its record.
    ensure_workspace(project);
    return project_lock(project.workspace, command);
}

fs::path config_file_path(const Project& p) { return p.root / kConfigFile; }
fs::path knowledge_path(const Project& p) { return p.root / platform::path_from_utf8(p.config.paths.knowledge); }
fs::path memory_path(const Project& p) { return knowledge_path(p) / "memory"; }
fs::path docs_path(const Project& p) { return p.root / platform::path_from_utf8(p.config.paths.docs); }
fs::path state_file_path(const Project& p) { return p.workspace / "state.json"; }
fs::path inventory_file_path(const Project& p) { return p.workspace / "inventory.json"; }
fs::path tasks_path(const Project& p) { return p.workspace / "tasks"; }
fs::path runs_path(const Project& p) { return p.workspace / "runs"; }
fs::path workspace_path(const Project& p) { return p.workspace; }

std::string shown_path(const Project& project, const fs::path& path) {
    if (starts_with_components(path, project.root)) return project_rel_path(project, path);
    return util::utf8_lossy(platform::utf8_of(path));
}

std::string rel_path_text(const fs::path& root, const fs::path& path) {
    fs::path rest;
    if (starts_with_components(path, root)) {
        auto pi = path.begin();
        for (auto qi = root.begin(); qi != root.end(); ++qi) {
            if (qi->empty() && std::next(qi) == root.end()) break;
            ++pi;
        }
        for (; pi != path.end(); ++pi) rest /= *pi;
    } else {
        rest = path;
    }
    return platform::generic_separators(util::utf8_lossy(platform::generic_utf8_of(rest)));
}

std::string project_rel_path(const Project& project, const fs::path& path) { return rel_path_text(project.root, path); }

namespace {

// `path` with links resolved as far as it exists, the missing rest appended;
// nothing when a ".." would have to be taken literally or nothing exists.
std::optional<fs::path> resolve_existing_part(const fs::path& path) {
    std::vector<fs::path> missing;
    fs::path current = path;
    fs::path resolved;
    while (true) {
        try {
            resolved = canonical_path(current);
            break;
        } catch (const platform::IoError&) {
        }
        auto name = current.filename();
        auto parent = current.parent_path();
        if (parent.empty() || parent == current) return std::nullopt;
        // "docs/" and "docs/." name the folder docs itself.
        if (name.empty() || name == ".") {
            current = parent;
            continue;
        }
        if (name == "..") return std::nullopt;
        missing.push_back(name);
        current = parent;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) resolved /= *it;
    return resolved;
}

// The resolved `path` relative to the resolved root, or nullopt when it lies
// outside the root (or the root cannot be resolved).
std::optional<fs::path> resolved_below_root(const fs::path& root, const fs::path& path) {
    fs::path canonical_root;
    try {
        canonical_root = canonical_path(root);
    } catch (const platform::IoError&) {
        return std::nullopt;
    }
    auto resolved = resolve_existing_part(path);
    if (!resolved || !starts_with_components(*resolved, canonical_root)) return std::nullopt;
    return resolved->lexically_relative(canonical_root);
}

// Whether the resolved `path` lies in a git folder below the root.
bool resolves_into_git_folder(const fs::path& root, const fs::path& path) {
    const auto below = resolved_below_root(root, path);
    if (!below) return false;
    for (const auto& part : *below) {
        if (is_git_folder_name(platform::utf8_of(part))) return true;
    }
    return false;
}

}  // namespace

bool is_inside_root(const fs::path& root, const fs::path& path) { return resolved_below_root(root, path).has_value(); }

void check_folder_overlaps(const fs::path& root, const VelmoraConfig& config) {
    const fs::path docs = root / platform::path_from_utf8(config.paths.docs);
    struct Source {
        const char* key;
        fs::path folder;
    };
    const Source sources[] = {
        {"paths.knowledge", root / platform::path_from_utf8(config.paths.knowledge)},
        {"openspec.path", openspec_dir(config, root)},
    };
    auto overlap = [](const Source& source, const fs::path& folder) {
        return folder_lies_within(source.folder, folder) || folder_lies_within(folder, source.folder);
    };
    // The site's generated folders first: a folder the site would delete
    // says more than one it would publish.
    for (const char* generated : {"wiki", "specs"}) {
        const fs::path folder = docs / platform::path_from_utf8(generated);
        for (const auto& source : sources) {
            if (!overlap(source, folder)) continue;
            throw CoreError::invalid_config(fmt::format("{} ({}) se solapa con {}, que el sitio regenera", source.key,
                                                        rel_path_text(root, source.folder),
                                                        rel_path_text(root, folder)));
        }
    }
    for (const auto& source : sources) {
        if (!overlap(source, docs)) continue;
        throw CoreError::invalid_config(fmt::format("{} ({}) se solapa con {}, la carpeta del sitio (paths.docs)",
                                                    source.key, rel_path_text(root, source.folder),
                                                    rel_path_text(root, docs)));
    }
}

std::optional<std::string> hash_project_file(const Project& project, const fs::path& relative) {
    auto full = project.root / relative;
    if (!is_inside_root(project.root, full)) return std::nullopt;
    try {
        return util::hash_file(full);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace zorv::project
