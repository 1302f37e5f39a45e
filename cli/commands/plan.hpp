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

// The first line the command prints (with its line feed).
std::string plan_profile_line(const scan::Inventory& inventory, const project::PlanSection& plan,
                              std::size_t module_batches);

// Whether a planned task passes every filter given on the command line.
bool task_passes_filters(const agents::PlannedTask& task, const PlanArgs& args);

}  // namespace zorv::cli
