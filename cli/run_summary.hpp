#pragma once
// The summary printed after an agent run (`inspect`, `task run`, `resume`):
// what was done, handed over, failed or asked, what touched files outside its
// scope, and why the blocked tasks wait.
#include <string>
#include <string_view>

#include "agents/run_loop.hpp"
#include "cli/run_progress.hpp"
#include "project/project.hpp"

namespace zorv::cli {

// Runs `options` with the observer of `progress`, then finishes and clears
// its spinner whether the run succeeded or failed, and prints the run summary
// (`options.dry_run` chooses its form). The run's error rises unchanged.
void run_and_print_summary(const project::Project& project, agents::RunOptions options, RunProgressSink progress);

// Whether `agent` names an adapter of the project's configuration whose mode
// is headless (the runs that show a progress line).
bool is_headless_adapter(const project::Project& project, std::string_view agent);

// The run summary; `dry_run` gives the list of the tasks that would run
// instead. Never fails.
std::string render_run_summary(const project::Project& project, const agents::RunReport& report, std::string_view agent,
                               bool dry_run);
// The blocked tasks and the reasons why their dependencies are not done.
std::string render_task_explanation(const project::Project& project, const agents::RunReport& report);

}  // namespace zorv::cli
