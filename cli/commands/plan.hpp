#pragma once
// `zorv plan`: computes the plan from the saved inventory and writes one task
// file per planned task into the working area's tasks folder, merging with the
// task files already there.
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "agents/plan.hpp"
#include "agents/task_file.hpp"
#include "cli/args.hpp"
#include "project/project.hpp"
#include "scan/inventory.hpp"

namespace zorv::cli {

// The body of the plan command; the caller holds the project lock. Throws on failure.
void cmd_plan(const project::Project& project, const PlanArgs& args);

// "pequeño", "mediano" or "grande".
std::string_view plan_size_label(agents::PlanSize size);

// The first line the command prints (with its line feed).
std::string plan_profile_line(const scan::Inventory& inventory, const project::PlanSection& plan,
                              std::size_t module_batches);

// Whether a planned task passes every filter given on the command line.
bool task_passes_filters(const agents::PlannedTask& task, const PlanArgs& args);

// The plan already in a tasks folder.
struct ExistingPlan {
    // The task files by id; of two files with the same id the one listed last wins.
    std::map<std::string, agents::TaskFile> tasks;
    // The name of the file each task was read from, by id.
    std::unordered_map<std::string, std::string> sources;
    // The content hash of every regular file of the folder, by name.
    std::unordered_map<std::string, std::string> text_hashes;
};
// Reads every entry of the folder in name order (regular files only: a named
// pipe is never waited on; unreadable entries and texts that are not task
// files are passed over). Throws platform::IoError when the folder cannot be listed.
ExistingPlan read_existing_plan(const std::filesystem::path& folder);

}  // namespace zorv::cli
