#pragma once
// `zorv sync [--since REV] [--dry-run]`: finds the cited sources that changed,
// marks the notes citing them stale, reopens the done tasks that produced
// those notes, and records the current source hashes.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/args.hpp"
#include "project/project.hpp"

namespace zorv::cli {

// The files git reports as changed since `revision`, relative to `folder`, in
// git's order; nothing when git cannot run or fails, and (without running
// git) for a revision that begins with "-".
using DiffNamesFn = std::function<std::optional<std::vector<std::string>>(const std::filesystem::path& folder,
                                                                          const std::string& revision)>;

// The command body (prints on stdout). The caller holds the project lock.
// Throws platform::Error / project::CoreError.
void cmd_sync(const project::Project& project, const SyncArgs& args);
// The same, with the git query given by the caller.
void cmd_sync(const project::Project& project, const SyncArgs& args, const DiffNamesFn& diff_names);

}  // namespace zorv::cli
