#include "cli/dispatch.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

#include "cli/commands/agent.hpp"
#include "cli/commands/agent_use.hpp"
#include "cli/commands/ask.hpp"
#include "cli/commands/check.hpp"
#include "cli/commands/doctor.hpp"
#include "cli/commands/graph.hpp"
#include "cli/commands/init.hpp"
#include "cli/commands/inspect.hpp"
#include "cli/commands/plan.hpp"
#include "cli/commands/preview.hpp"
#include "cli/commands/projects.hpp"
#include "cli/commands/report.hpp"
#include "cli/commands/resume.hpp"
#include "cli/commands/review.hpp"
#include "cli/commands/scan.hpp"
#include "cli/commands/site.hpp"
#include "cli/commands/spec.hpp"
#include "cli/commands/status.hpp"
#include "cli/commands/sync.hpp"
#include "cli/commands/task.hpp"
#include "cli/commands/uninstall.hpp"
#include "cli/project_context.hpp"
#include "project/config.hpp"
#include "project/project.hpp"
#include "platform/error.hpp"
#include "platform/lock.hpp"
#include "util/overloaded.hpp"

namespace zorv::cli {

namespace {

// The prelude of a command that works on a project: resolve it, record
// `record` in the registry (a failure there only warns), take the project lock
// with `lock_label` (never waited for), run `body`, then release the lock.
// The registry is updated and released before the project lock is taken.
template <class Body>
decltype(auto) with_project(const std::optional<std::string>& key, std::optional<std::string_view> record,
                            std::optional<std::string_view> lock_label, Body&& body) {
    project::Project project = resolve_project(key);
    if (record) touch_registry(project, *record);
    std::optional<platform::FileLock> lock;
    if (lock_label) lock.emplace(project::project_lock(project, *lock_label));
    return std::forward<Body>(body)(project);
}

// Ends the process with `code` when it is not 0, after flushing what the body printed.
void exit_unless_zero(int code) {
    if (code == 0) return;
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(code);
}

// Whether a task subcommand changes project state (and so takes the lock).
bool task_changes_state(const TaskCommand& command) {
    return std::holds_alternative<TaskAnswer>(command) || std::holds_alternative<TaskRun>(command) ||
           std::holds_alternative<TaskDone>(command);
}

// The configuration `agent list` and `agent test` work on: the project's when
// one opens, else the defaults with the predefined adapters (so both also work
// outside any project). Why the project did not open is not shown.
project::VelmoraConfig config_or_default(const std::optional<std::string>& key) {
    try {
        return resolve_project(key).config;
    } catch (...) {
        return project::new_project_config();
    }
}

void dispatch_agent(AgentCommand command, const std::optional<std::string>& key) {
    constexpr std::nullopt_t none = std::nullopt;
    std::visit(
        util::overloaded{
            [&](AgentList&) { cmd_agent_list(config_or_default(key)); },
            [&](AgentTest& test) { cmd_agent_test(config_or_default(key), test); },
            [&](AgentUse& use) {
                with_project(key, none, "agent use", [&](project::Project& p) { cmd_agent_use(p, std::move(use)); });
            },
            [&](AgentTrust& trust) {
                with_project(key, none, none, [&](project::Project& p) { cmd_agent_trust(p, std::move(trust)); });
            },
            [&](AgentUntrust& untrust) {
                with_project(key, none, none, [&](project::Project& p) { cmd_agent_untrust(p, std::move(untrust)); });
            },
        },
        command);
}

}  // namespace

void dispatch_command(Commands command, std::optional<std::string> project) {
    const std::optional<std::string> key = std::move(project);
    constexpr std::nullopt_t none = std::nullopt;
    std::visit(
        util::overloaded{
            [&](InitArgs& a) { cmd_init(std::move(a)); },
            [&](ScanArgs& a) { with_project(key, "scan", "scan", [&](project::Project& p) { cmd_scan(p, a); }); },
            [&](PlanArgs& a) { with_project(key, "plan", "plan", [&](project::Project& p) { cmd_plan(p, a); }); },
            [&](InspectArgs& a) {
                with_project(key, "inspect", "inspect", [&](project::Project& p) { cmd_inspect(p, a); });
            },
            [&](TaskCommand& c) {
                std::optional<std::string_view> lock;
                if (task_changes_state(c)) lock = "task";
                with_project(key, "task", lock, [&](project::Project& p) { cmd_task(p, std::move(c)); });
            },
            [&](ReviewArgs& a) { with_project(key, "review", none, [&](project::Project& p) { cmd_review(p, a); }); },
            [&](CheckArgs& a) {
                int code = with_project(key, "check", none, [&](project::Project& p) { return cmd_check(p, a); });
                exit_unless_zero(code);
            },
            [&](SyncArgs& a) { with_project(key, "sync", "sync", [&](project::Project& p) { cmd_sync(p, a); }); },
            [&](SiteCommand& c) {
                if (auto* setup = std::get_if<SiteSetup>(&c)) return site_setup(setup->version);
                with_project(key, "site", none, [&](project::Project& p) { cmd_site(p, std::move(c)); });
            },
            [&](AgentCommand& c) { dispatch_agent(std::move(c), key); },
            [&](SpecCommand& c) {
                with_project(key, "spec", "spec", [&](project::Project& p) { cmd_spec(p, std::move(c)); });
            },
            [&](ProjectsCommand& c) { cmd_projects(std::move(c)); },
            [&](ResumeArgs& a) { cmd_resume(std::move(a), key); },
            [&](PreviewArgs& a) {
                with_project(key, "preview", none, [&](project::Project& p) { cmd_preview(p, a); });
            },
            [&](ReportArgs& a) { with_project(key, "report", none, [&](project::Project& p) { cmd_report(p, a); }); },
            [&](AskArgs& a) { with_project(key, "ask", none, [&](project::Project& p) { cmd_ask(p, std::move(a)); }); },
            [&](GraphArgs& a) { with_project(key, none, none, [&](project::Project& p) { cmd_graph(p, a); }); },
            [&](StatusArgs& a) { with_project(key, none, none, [&](project::Project& p) { cmd_status(p, a); }); },
            [&](DoctorArgs& a) { exit_unless_zero(cmd_doctor(a, key)); },
            [&](UninstallArgs& a) { cmd_uninstall(a); },
        },
        command);
}

}  // namespace zorv::cli
