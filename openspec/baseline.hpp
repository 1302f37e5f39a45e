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

// The spec-baseline task. `change_rel` is the root-relative change folder and
// `date` the local date as %Y-%m-%d. Throws platform::IoError when the task
// folder exists but cannot be listed.
agents::PlannedTask baseline_task(const project::Project& project, const std::vector<const scan::ModuleInfo*>& modules,
                                  std::string_view change_rel, std::string_view date);

}  // namespace zorv::openspec
