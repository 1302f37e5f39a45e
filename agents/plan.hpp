#pragma once
// Plan generation: turns the inventory and the `[plan]` section into the
// ordered list of planned tasks. How large the plan is, which modules come
// first, how modules are grouped into batches, which tasks exist, how they
// depend on one another and the Spanish instructions each one carries.
// Everything here is a pure computation: no file is read or written.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "agents/task_file.hpp"
#include "project/config.hpp"
#include "scan/inventory.hpp"

namespace zorv::agents {

enum class PlanSize { Small, Medium, Large };

// The number of code files of an inventory: the sum of the modules'
// `code_files`; when that is 0, the files of every language that is not a
// document language (Markdown, JSON, YAML, TOML, XML, HTML, CSS). Sums stop at
// the maximum instead of wrapping.
std::uint64_t count_code_files(const scan::Inventory& inventory);

// `plan.size` when it is exactly "small", "medium" or "large"; otherwise from
// the code files (up to 150 small, up to 1500 medium, else large).
PlanSize plan_size(const scan::Inventory& inventory, const project::PlanSection& plan);

// Whether a repository path belongs to a module: the root module "." holds
// the paths without "/"; another module the paths under its folder (only its
// direct files when it is not recursive).
bool module_contains_path(const scan::ModuleInfo& module, std::string_view path);

// One count per priority key, in the keys' order: "hotspots" (the change
// counts of the hotspots the module holds), "untested" (1 without tests),
// "entrypoints" (the entry points it holds); any other key counts 0.
std::vector<std::uint64_t> module_priority_key(const scan::ModuleInfo& module, const scan::Inventory& inventory,
                                               const std::vector<std::string>& keys);

// module_priority_key of every module of the inventory, in inventory order,
// computed together: each hotspot and entry point is looked up among the
// modules of its ancestor folders only.
std::vector<std::vector<std::uint64_t>> module_priority_keys(const scan::Inventory& inventory,
                                                             const std::vector<std::string>& keys);

// The inventory's modules in ranking order (a stable sort).
std::vector<const scan::ModuleInfo*> sort_modules_by_priority(const scan::Inventory& inventory,
                                                              const std::vector<std::string>& keys);

// Modules that share one module task, in path order.
using ModuleBatch = std::vector<const scan::ModuleInfo*>;

// Greedy batches in one pass over `modules` (already in path order): a module
// joins the current batch while the batch's summed files and bytes stay within
// the limits, else it starts a new batch.
std::vector<ModuleBatch> batch_modules(const std::vector<const scan::ModuleInfo*>& modules, std::uint64_t max_files,
                                       std::uint64_t max_bytes);

// The first ranking position of every module name.
using RankIndex = std::unordered_map<std::string_view, std::size_t>;
RankIndex rank_index(const std::vector<const scan::ModuleInfo*>& ranking);

// A batch with its position: the best ranking position among its members, or
// the largest position when none of them is ranked.
struct PlacedBatch {
    ModuleBatch modules;
    std::size_t position = 0;
};
PlacedBatch place_batch(const RankIndex& ranking, ModuleBatch batch);

// Whether batch `a` comes before `b` (smaller position).
bool compare_batches(const PlacedBatch& a, const PlacedBatch& b);

// Of an inventory's markers, the plan reads only the first few that are not
// "TODO" (named in the contradictions task). Whether a marker read in file
// order is one of them, given the markers kept so far.
bool plan_keeps_marker(std::string_view kind, const scan::MarkerList& kept);

// The planned tasks in plan order, ids "T-001", "T-002", ...
std::vector<PlannedTask> plan_tasks(const scan::Inventory& inventory, const project::PlanSection& plan,
                                    std::string_view knowledge, bool has_openspec);

}  // namespace zorv::agents
