#pragma once
// The project's working area inside the per-user directory, and the move of
// state that older versions kept inside the repository.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::project {

// The folder-name slug of a project name: ASCII letters lower-cased, digits
// kept, every run of other characters one "-", never leading or trailing, and
// at most kWorkspaceSlugChars characters (a long name must not make the
// folder name longer than the file system allows).
inline constexpr std::size_t kWorkspaceSlugChars = 48;
std::string workspace_slug(std::string_view name);

// The first eight characters of a project id (all of it when shorter).
std::string workspace_id_prefix(std::string_view id);

// What a working area records about its project, in `workspace.json`: the
// full project id (the eight-character prefix in the folder name is not
// unique) and every project root that has opened it, oldest first.
struct WorkspaceRecord {
    std::string project_id;
    std::vector<std::string> project_roots;
};
inline constexpr std::string_view kWorkspaceRecordFile = "workspace.json";

// The record of a working area; nullopt when it has none (an area made
// before records were kept) or it cannot be read.
std::optional<WorkspaceRecord> read_workspace_record(const std::filesystem::path& area);

// The working area of the project with this id and name, in this order:
// - a folder of `projects/` whose record names this id;
// - a folder without a record whose name ends with "-<id prefix>" or equals
//   the id prefix (an area made before records were kept; so a renamed project
//   keeps its folder), the one named `<slug>-<id prefix>` first;
// - else a new name: `<slug>-<id prefix>`, and when a folder of another
//   project holds that name, the slug with a longer part of the id.
// Folders recorded for another id are never returned. Nothing is created.
// Throws CoreError: InvalidConfig, or Io naming the record file of an area
// named for this id that is there but cannot be read (a folder, a FIFO, no
// permission), rather than pass over what may be this project's own area.
std::filesystem::path workspace_dir_for(std::string_view id, std::string_view name);

// The working area of this project as workspace_dir_for finds it, for
// opening the project. An area without a record is adopted here (it gets
// this id and `root`); a new area is only named, not made (see
// record_workspace). The temporary files that dead writers of the area's
// record left are swept. Throws CoreError as workspace_dir_for does.
std::filesystem::path open_workspace(std::string_view id, std::string_view name, const std::filesystem::path& root);

// Makes sure the working area `area` exists and records `id`, with `root`
// among its project roots: a missing area is made with its record in one
// step. Called before the first write of a command (the project lock).
// Throws CoreError: Io, or Validation when another project's record holds
// the area (it took the name meanwhile).
void record_workspace(const std::filesystem::path& area, std::string_view id, const std::filesystem::path& root);

// The existing working area of a project id (its recorded area, else an area
// without a record that matches the id prefix), or nullopt when there is none
// or the per-user directory cannot be determined or listed. Never builds a name.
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
