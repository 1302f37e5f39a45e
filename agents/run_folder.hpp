#pragma once
// Reading back the run folders of the working area's `runs` folder: one
// folder per normal run, named after its UTC start time and run id, holding
// one log per task ("<id>.log") and `run.log`.
#include <filesystem>
#include <optional>
#include <string_view>

namespace zorv::agents {

// One step over the listing of a runs folder: advances `it` to the next run
// folder that holds `<task_id>.log` as a regular file (links followed) and
// returns that run folder; nothing at the end of the listing. Entries that
// cannot be read are skipped.
std::optional<std::filesystem::path> next_run_log(std::filesystem::directory_iterator& it,
                                                  std::string_view task_id);

// The log of a task in the greatest run folder (path order) that holds one:
// run folders begin with their UTC start time, so the newest run wins.
// Nothing when the runs folder cannot be listed or no run folder holds it.
std::optional<std::filesystem::path> latest_run_log(const std::filesystem::path& runs_dir, std::string_view task_id);

}  // namespace zorv::agents
