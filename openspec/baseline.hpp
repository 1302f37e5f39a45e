#pragma once
// The baseline change: OpenSpec requirements inferred from the code for the
// inventory modules that have no capability yet. This file holds the pure
// parts (module choice, the texts, the task record); `zorv spec baseline`
// writes them.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/task_file.hpp"
#include "openspec/tree.hpp"
#include "project/project.hpp"
#include "scan/inventory.hpp"

namespace zorv::openspec {

// The fixed tasks.md of a baseline change.
extern const std::string_view kBaselineTasks;

// The modules without a capability of the same name, in inventory order; with
// `capability`, only the module of exactly that name (if it has no capability).
std::vector<const scan::ModuleInfo*> select_baseline_modules(const std::vector<scan::ModuleInfo>& modules,
                                                             const std::optional<OpenSpecInfo>& info,
                                                             const std::optional<std::string>& capability);

// proposal.md of a baseline change for the selected modules.
std::string baseline_proposal(const std::vector<const scan::ModuleInfo*>& modules);

// The folder a baseline change named `change_name` is built in before it is
// renamed into place in `<openspec_root>/changes/`, so that the change folder
// only ever appears whole: hidden, beside the changes folder, never read as a
// change.
std::filesystem::path baseline_build_folder(const std::filesystem::path& openspec_root, std::string_view change_name);

// Removes the build folders (and only those) that killed baseline runs left in
// `openspec_root`. Called under the project lock, which every baseline run
// holds: no other run can be building one meanwhile. Nothing is removed
// through a link or outside the project at `root`.
void remove_stale_baseline_builds(const std::filesystem::path& root, const std::filesystem::path& openspec_root);

// The spec-baseline task. `change_rel` is the root-relative change folder and
// `date` the local date as %Y-%m-%d. Throws platform::IoError when the task
// folder exists but cannot be listed.
agents::PlannedTask baseline_task(const project::Project& project, const std::vector<const scan::ModuleInfo*>& modules,
                                  std::string_view change_rel, std::string_view date);

}  // namespace zorv::openspec
