/*
 * Runs the inspect command. It picks the agent, warns about unattended mode for headless adapters
 * outside dry runs, and starts the progress display. It then moves the run options and that
 * display into run_and_print_summary, which runs the tasks and prints the result.
 */
#include "cli/commands/inspect.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "agents/adapter_check.hpp"
#include "agents/run_loop.hpp"
#include "cli/run_progress.hpp"
#include "cli/run_summary.hpp"
#include "util/text_escape.hpp"
#include "platform/console.hpp"

namespace zorv::cli {

void cmd_inspect(const project::Project& project, const InspectArgs& args) {
    const std::string agent = args.agent.value_or(project.config.agent.default_);

    // This one flag gates both the warning and the visible progress line, so a dry run shows
    // neither.
    const bool show = !args.dry_run && is_headless_adapter(project, agent);
    if (show) {
        if (auto warning = agents::unattended_warning(agent, project.config.agent.adapters.at(agent))) {
            // Control characters in the warning are escaped before it reaches the terminal.
            platform::write_text(stderr, fmt::format("aviso: {}\n", util::escape_control_chars(*warning)));
        }
    }

    // The progress is started before the run and handed over to the summary step, which owns it
    // from then on.
    RunProgressSink progress = start_run_progress(agent, show);
    agents::RunOptions options;
    options.agent = agent;
    options.tasks = args.task;
    options.module = args.module;
    options.model = args.model;
    options.resume = args.resume;
    options.dry_run = args.dry_run;
    run_and_print_summary(project, std::move(options), std::move(progress));
}

}  // namespace zorv::cli
