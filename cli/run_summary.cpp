/*
 * Runs the agent loop behind a progress spinner and builds the text printed afterwards.
 * run_and_print_summary moves the progress observer into the options and runs the tasks. It clears
 * the spinner on success or failure, then prints render_run_summary. The summary lists done,
 * exported, failed, questioned, out-of-scope and interrupted tasks, and ends with
 * render_task_explanation. Ids, reasons and paths pass through escape_control_chars before they
 * are shown.
 */
#include "cli/run_summary.hpp"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "cli/output.hpp"
#include "report/status_text.hpp"
#include "util/text_escape.hpp"

namespace zorv::cli {

namespace {

// More blocked tasks than this are counted instead of listed.
constexpr std::size_t kBlockedListMax = 5;

// Ids, statuses, paths, reasons and questions come from task files and agents:
// shown with their control characters made visible.
std::string shown_list(const std::vector<std::string>& items) {
    // Escaping after the join covers every item in one pass. The ", " separator has no control
    // characters, so it comes out unchanged.
    return util::escape_control_chars(fmt::format("{}", fmt::join(items, ", ")));
}

// " (log: <path>)" with the dependency's newest task log, or nothing.
std::string failed_log_part(const project::Project& project, const std::string& id) {
    auto log = report::latest_run_log(project::runs_path(project), id);
    return log ? fmt::format(" (log: {})", project::shown_path(project, *log)) : "";
}

std::string blocker_reason(const project::Project& project, const std::string& raw_id, const std::string& status) {
    const std::string id = util::escape_control_chars(raw_id);
    // Statuses are matched exactly. Any other value, such as one no branch knows, falls through to
    // the generic "estado" form at the end.
    if (status == "question") return fmt::format("espera tu respuesta — `zorv task answer {} \"…\"`", id);
    if (status == "running") return "quedó interrumpida — reintenta con `zorv inspect --resume`";
    if (status == "pending") {
        return fmt::format("está pendiente pero fuera del filtro — ejecútala con `zorv inspect --task {}`", id);
    }
    if (status == "failed") {
        // The log lookup gets the raw id, because it names a file on disk. Only the shown id is
        // escaped.
        return fmt::format("falló en una corrida anterior{} — reintenta con `zorv inspect --resume`",
                           failed_log_part(project, raw_id));
    }
    if (status == "manual") return fmt::format("está en modo manual — complétala y usa `zorv task done {}`", id);
    return fmt::format("estado `{}`", util::escape_control_chars(status));
}

// Prints the run summary on standard output; `dry_run` gives the list of the
// tasks that would run instead. Never fails.
void print_run_summary(const project::Project& project, const agents::RunReport& report, std::string_view agent,
                       bool dry_run) {
    print(render_run_summary(project, report, agent, dry_run));
}

}  // namespace

bool is_headless_adapter(const project::Project& project, std::string_view agent) {
    auto it = project.config.agent.adapters.find(std::string(agent));
    // An agent name missing from the adapters map, including an empty one, counts as not headless.
    return it != project.config.agent.adapters.end() && it->second.mode == project::AdapterMode::Headless;
}

void run_and_print_summary(const project::Project& project, agents::RunOptions options, RunProgressSink progress) {
    // The observer moves into the options, and the sink keeps only its spinner handle, which still
    // shares the display with the observer.
    options.progress = std::move(progress.observer);
    agents::RunReport report;
    try {
        report = agents::run_tasks(project, options);
    } catch (...) {
        progress.spinner.finish_and_clear();
        throw;
    }
    // The spinner line is erased before printing so the summary does not land on the same line.
    progress.spinner.finish_and_clear();
    print_run_summary(project, report, options.agent, options.dry_run);
}

std::string render_task_explanation(const project::Project& project, const agents::RunReport& report) {
    std::string out;
    // Up to five blocked tasks are listed with their dependencies; six or more collapse to a
    // single count.
    if (report.blocked.size() > kBlockedListMax) {
        out += fmt::format("  {} tareas bloqueadas por dependencias sin completar\n", report.blocked.size());
    } else {
        for (const auto& [id, deps] : report.blocked) {
            out += fmt::format("  bloqueada {}: espera a {}\n", util::escape_control_chars(id), shown_list(deps));
        }
    }
    // Every blocker gets its reason even when the blocked list has collapsed to a count.
    for (const auto& [id, status] : report.blockers) {
        out += fmt::format("  → {} {}\n", util::escape_control_chars(id), blocker_reason(project, id, status));
    }
    return out;
}

std::string render_run_summary(const project::Project& project, const agents::RunReport& report,
                               std::string_view raw_agent, bool dry_run) {
    std::string out;
    const std::string agent = util::escape_control_chars(raw_agent);
    if (dry_run) {
        // A dry run prints only the exported list, as the tasks that would run, plus the blocked
        // explanation. It skips the done, failure, question, scope and interruption lines.
        out += fmt::format("dry-run (agente: {}): se ejecutarían {} tareas:\n", agent, report.exported.size());
        for (const auto& id : report.exported) out += fmt::format("  - {}\n", util::escape_control_chars(id));
        return out + render_task_explanation(project, report);
    }

    out += fmt::format("run {} (agente: {})\n", report.run_id, agent);
    if (!report.done.empty()) out += fmt::format("  completadas: {}\n", shown_list(report.done));
    if (!report.exported.empty()) {
        out += fmt::format("  exportadas (modo manual): {} — complétalas con tu agente y usa `task done <id>`\n",
                           shown_list(report.exported));
    }
    for (const auto& [id, reason] : report.failed)
        out += fmt::format("  falló {}: {}\n", util::escape_control_chars(id), util::escape_control_chars(reason));
    for (const auto& [raw_id, question] : report.questions) {
        const std::string id = util::escape_control_chars(raw_id);
        out += fmt::format("  ? {} pregunta: {}\n", id, util::escape_control_chars(question));
        out += fmt::format(
            "    responde con: zorv task answer {} \"<respuesta>\"  (o hazla en vivo: zorv task run {} --interactive)\n",
            id, id);
    }
    for (const auto& [id, paths] : report.out_of_scope) {
        out += fmt::format("  aviso: {} modificó archivos fuera de su alcance: {}\n", util::escape_control_chars(id),
                           shown_list(paths));
    }
    for (const auto& id : report.interrupted) {
        // A dependency of a blocked task is explained with it.
        const bool explained = std::any_of(report.blockers.begin(), report.blockers.end(),
                                           [&](const auto& blocker) { return blocker.first == id; });
        if (!explained) {
            out += fmt::format("  interrumpida {}: retómala con `zorv inspect --resume`\n",
                               util::escape_control_chars(id));
        }
    }
    out += render_task_explanation(project, report);

    // The closing hints appear only when the run completed, exported, failed and asked nothing.
    if (report.done.empty() && report.exported.empty() && report.failed.empty() && report.questions.empty()) {
        // Manual tasks are mentioned only when nothing is blocked. With blocked tasks, the
        // explanation above is the whole answer even if manual is not empty.
        if (report.blocked.empty() && !report.manual.empty()) {
            out += fmt::format("  {} tareas en modo manual (exportadas para hacerlas a mano):\n", report.manual.size());
            out += "    · hazlas en ese agente y ciérralas con `zorv task done <id>` (ver `zorv task show <id>`)\n";
            // The raw agent name is looked up in the configuration, but the escaped name is
            // printed.
            if (is_headless_adapter(project, raw_agent)) {
                out += fmt::format("    · o ejecútalas con {}: `zorv inspect --resume`\n", agent);
            } else {
                out +=
                    "    · o cambia a un agente con CLI: `zorv agent use claude` (las reabre) y luego `zorv inspect`\n";
            }
        } else if (report.blocked.empty() && report.interrupted.empty()) {
            out += "  no hay tareas pendientes\n";
        }
    }
    return out;
}

}  // namespace zorv::cli
