#pragma once
// Everything we know about version control comes from running `git` and
// reading what it prints. Each query starts its own git runs in the folder it
// is given ("git -c core.quotePath=false ..."; git found on PATH, stdin the
// null device, output captured in memory) and never fails: a missing git, a
// folder outside a work tree or a failing git run gives none. Every run has a
// deadline: git reads the work tree (a named pipe there would block it for
// ever), so a run that has not ended in time is killed with its process
// group, logged as a warning that names git and the folder, and counts as a
// run that failed. From then on no query of that folder (or of one above or
// below it) runs in this process: each counts as past its deadline at once.
#include <chrono>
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

// How long a git run may take: `folder` for the queries limited to one folder
// (or to one changes tree), `history` for those that read the whole work tree
// or its history (the history statistics of a scan, the diff against a
// revision). The environment variable ZORV_GIT_TIMEOUT_MS, when it holds a
// positive number of milliseconds, sets both (for tests).
struct GitDeadlines {
    std::chrono::milliseconds folder{20'000};
    std::chrono::milliseconds history{300'000};
};
GitDeadlines git_deadlines();
void set_git_deadlines(const GitDeadlines& deadlines);

// A prepared git run in `folder` with the leading "-c core.quotePath=false";
// the caller appends its own arguments and runs it with platform::run_process.
platform::ProcessOptions git_command(const std::filesystem::path& folder);

// Runs git in `folder` with `args` (after the leading "-c core.quotePath=false")
// and waits at most `deadline`; whatever git leaves in its process group ends
// with it. None when git cannot be started. A run past its deadline is killed
// with its group and returned with `timed_out` set and no exit code, after a
// warning that names git and the folder; so is, without running git, a run in
// a folder where one has expired before. With `stop_with_us`, Ctrl+C ends git and then us.
// `input`, when not empty, is git's standard input (else the null device).
std::optional<platform::ProcessResult> run_git(const std::filesystem::path& folder,
                                               const std::vector<std::string>& args, std::chrono::milliseconds deadline,
                                               bool stop_with_us = false, std::string input = {});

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
// git's order (with the `history` deadline). A revision beginning with "-" is refused (none, git not run).
std::optional<std::vector<std::string>> git_diff_names(const std::filesystem::path& folder,
                                                       const std::string& revision);

// History statistics of the project at `folder`; none when it is not inside a work tree.
std::optional<GitHistory> git_history_stats(const std::filesystem::path& folder);

}  // namespace zorv::scan
