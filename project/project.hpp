#pragma once
// The opened project: root folder, loaded configuration and working area, with
// the standard paths every command uses.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "project/config.hpp"
#include "platform/lock.hpp"

namespace zorv::project {

struct Project {
    std::filesystem::path root;
    VelmoraConfig config;
    std::filesystem::path workspace;
};

// Opens the project whose root is exactly `folder` (no search). Throws CoreError.
// When `failed_config` is given and loading the configuration file fails, it
// receives that file's path (callers name it in their error context).
Project open_project_dir(const std::filesystem::path& folder, std::filesystem::path* failed_config = nullptr);
// Opens the nearest project at or above `start`. Throws CoreError;
// `failed_config` as for open_project_dir.
Project find_project_upwards(const std::filesystem::path& start, std::filesystem::path* failed_config = nullptr);
// Gives a legacy `tarnel-doc.toml` in `folder` the current name.
void rename_legacy_config_file(const std::filesystem::path& folder);

// Makes the project's working area if it is missing, with the record of the
// project's full id and root (record_workspace). Whatever writes into the
// working area without the project lock calls this first; the lock does it
// itself. Throws CoreError.
void ensure_workspace(const Project& project);
// Takes the project lock for `command` ("scan", "task", "agent use", ...).
platform::FileLock project_lock(const Project& project, std::string_view command);

std::filesystem::path config_file_path(const Project& project);
std::filesystem::path knowledge_path(const Project& project);
std::filesystem::path memory_path(const Project& project);
std::filesystem::path docs_path(const Project& project);
std::filesystem::path state_file_path(const Project& project);
std::filesystem::path inventory_file_path(const Project& project);
std::filesystem::path tasks_path(const Project& project);
std::filesystem::path runs_path(const Project& project);
std::filesystem::path workspace_path(const Project& project);

// `path` relative to the project root with "/" separators; a path outside the
// root comes back whole. No link resolution.
std::string project_rel_path(const Project& project, const std::filesystem::path& path);
std::string rel_path_text(const std::filesystem::path& root, const std::filesystem::path& path);
// How a message names `path`: inside the root as project_rel_path does, else
// the whole path with the system's own separators (the working area, say).
std::string shown_path(const Project& project, const std::filesystem::path& path);
// Whether `path` starts with `prefix`, component by component, compared
// lexically (a trailing separator of `prefix` is ignored; equal paths count).
bool starts_with_components(const std::filesystem::path& path, const std::filesystem::path& prefix);
// Whether `path`, with links resolved, lies inside `root` (the root itself counts).
bool is_inside_root(const std::filesystem::path& root, const std::filesystem::path& path);
// Fails with CoreError::InvalidConfig when the knowledge or OpenSpec folder
// overlaps the docs folder (one within the other, or equal; links of their
// existing parts resolved too): VitePress would publish the raw notes or specs
// beside the site's guarded copies. A folder that overlaps one the site
// regenerates (the docs folder's `wiki` or `specs`) is named with it:
// "paths.knowledge (docs/wiki) se solapa con docs/wiki, que el sitio
// regenera"; else "paths.knowledge (docs/kb) se solapa con docs, la carpeta
// del sitio (paths.docs)". Opening a project checks this.
void check_folder_overlaps(const std::filesystem::path& root, const VelmoraConfig& config);
// The content hash of a project file, or nothing when it lies outside the root
// or cannot be hashed.
std::optional<std::string> hash_project_file(const Project& project, const std::filesystem::path& relative);

}  // namespace zorv::project
