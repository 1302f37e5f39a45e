#include "cli/commands/inspect.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "agents/adapter_check.hpp"
#include "agents/run_loop.hpp"
#include "cli/run_progress.hpp"
#include "cli/run_summary.hpp"

namespace zorv::cli {

void cmd_inspect(const project::Project& project, const InspectArgs& args) {
    const std::string agent = args.agent.value_or(project.config.agent.default_);

    bool show = false;
    if (!args.dry_run) {
        auto it = project.config.agent.adapters.find(agent);
        if (it != project.config.agent.adapters.end() && it->second.mode == project::AdapterMode::Headless) {
            if (auto warning = agents::unattended_warning(agent, it->second)) {
                std::fputs(fmt::format("aviso: {}\n", *warning).c_str(), stderr);
            }
            show = true;
        }
    }

    RunProgressSink progress = start_run_progress(agent, show);
    agents::RunOptions options;
    options.agent = agent;
    options.tasks = args.task;
    options.module = args.module;
    options.model = args.model;
    options.progress = std::move(progress.observer);
    options.resume = args.resume;
    options.dry_run = args.dry_run;

    agents::RunReport report;
    try {
        report = agents::run_tasks(project, options);
    } catch (...) {
        progress.spinner.finish_and_clear();
        throw;
    }
    progress.spinner.finish_and_clear();
    print_run_summary(project, report, agent, args.dry_run);
}

}  // namespace zorv::cli
