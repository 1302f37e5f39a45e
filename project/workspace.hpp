#pragma once
// The project's working area inside the per-user directory, and the move of
// state that older versions kept inside the repository.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zorv::project {

// The folder-name slug of a project name: ASCII letters lower-cased, digits
// kept, every run of other characters one "-", never leading or trailing.
std::string workspace_slug(std::string_view name);

// The first eight characters of a project id (all of it when shorter).
std::string workspace_id_prefix(std::string_view id);

// The working area of the project with this id and name: an existing folder of
// `projects/` whose name ends with "-<id prefix>" or equals the id prefix (so a
// renamed project keeps its folder), else `projects/<slug>-<id prefix>`.
// Nothing is created. Throws CoreError (InvalidConfig, Io).
std::filesystem::path workspace_dir_for(std::string_view id, std::string_view name);

// The existing working area of a project id, or nullopt when there is none or
// the per-user directory cannot be determined or listed. Never builds a name.
std::optional<std::filesystem::path> find_workspace(std::string_view id);

// Moves the known entries of `<root>/.tarnel-doc` into `workspace`. Returns
// true when a legacy folder was there and was processed. Entries already in
// the working area win; symbolic links and unknown entries stay where they are.
// Throws CoreError (Io).
bool migrate_legacy_state_dir(const std::filesystem::path& root, const std::filesystem::path& workspace);

// Copies a file or a folder tree; symbolic links are skipped. Existing target
// files are replaced. Throws platform::IoError.
void copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace zorv::project
