#pragma once
// The summary printed after an agent run (`inspect`, `task run`, `resume`):
// what was done, handed over, failed or asked, what touched files outside its
// scope, and why the blocked tasks wait.
#include <string>
#include <string_view>

#include "agents/run_loop.hpp"
#include "project/project.hpp"

namespace zorv::cli {

// Prints the run summary on standard output; `dry_run` gives the list of the
// tasks that would run instead. Never fails.
void print_run_summary(const project::Project& project, const agents::RunReport& report, std::string_view agent,
                       bool dry_run);

// Prints the blocked tasks and the reasons why their dependencies are not done.
void explain_task(const project::Project& project, const agents::RunReport& report);

// The texts the two functions above print.
std::string render_run_summary(const project::Project& project, const agents::RunReport& report,
                               std::string_view agent, bool dry_run);
std::string render_task_explanation(const project::Project& project, const agents::RunReport& report);

}  // namespace zorv::cli
