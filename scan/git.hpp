#pragma once
// Everything we know about version control comes from running `git` and
// reading what it prints. Each query starts its own git runs in the folder it
// is given ("git -c core.quotePath=false ..."; git found on PATH, stdin the
// null device, output captured in memory, no time-out) and never fails: a
// missing git, a folder outside a work tree or a failing git run gives none.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "scan/inventory.hpp"
#include "platform/process.hpp"

namespace zorv::scan {

// History statistics of a project, as the inventory stores them.
// The history statistics are the inventory's git record.
using GitHistory = scan::GitStats;

// How many of the newest commits the hotspot count reads, and how many files it keeps.
inline constexpr std::uint32_t kHistoryCommitLimit = 500;
inline constexpr std::size_t kHotspotLimit = 50;

// A prepared git run in `folder` with the leading "-c core.quotePath=false";
// the caller appends its own arguments and runs it with platform::run_process.
platform::ProcessOptions git_command(const std::filesystem::path& folder);

// The output of a finished run as text: decoded as UTF-8 (invalid sequences
// become U+FFFD) with Unicode white space removed at both ends.
std::string command_output_text(const platform::ProcessResult& result);

// The folder's path relative to the top of the work tree, with a trailing "/"
// ("" at the top), as the bytes git printed. None outside a work tree.
std::optional<std::string> git_show_prefix(const std::filesystem::path& folder);

// Files changed, added, deleted or untracked in the work tree below `folder`
// (the project root), relative to it; a rename or copy gives both its names
// (an old name outside the folder is left out). Paths are kept as the bytes
// git printed (they may not be UTF-8).
std::optional<std::set<std::string>> git_changed_files(const std::filesystem::path& folder);

// Names of the files that differ from `revision`, relative to `folder`, in
// git's order. A revision beginning with "-" is refused (none, git not run).
std::optional<std::vector<std::string>> git_diff_names(const std::filesystem::path& folder,
                                                       const std::string& revision);

// History statistics of the project at `folder`; none when it is not inside a work tree.
std::optional<GitHistory> git_history_stats(const std::filesystem::path& folder);

}  // namespace zorv::scan
