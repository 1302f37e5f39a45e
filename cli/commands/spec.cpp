/*
 * Carries out the three `spec` subcommands, which cmd_spec picks by the alternative held in the
 * command. `status` detects the OpenSpec tree, loads the agents' reports from the knowledge
 * folder's specs folder, builds the compliance report and prints it as JSON or text. `validate`
 * first rejects change names that would leave the changes folder, then runs either the built-in
 * structural check or the external `openspec` CLI, and falls back to the built-in check when the
 * CLI cannot be started. `baseline` reads the scan inventory and picks the modules without a spec.
 * It writes a change folder plus one agent task file, and rolls both back if any step fails.
 */
#include "cli/commands/spec.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <variant>

#include <fmt/format.h>

#include "agents/task_file.hpp"
#include "cli/output.hpp"
#include "openspec/baseline.hpp"
#include "openspec/spec_report.hpp"
#include "openspec/validate.hpp"
#include "platform/console.hpp"
#include "platform/error.hpp"
#include "platform/file_status.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"
#include "platform/process.hpp"
#include "platform/tree_removal.hpp"
#include "project/config.hpp"
#include "project/generated_file.hpp"
#include "scan/inventory.hpp"
#include "util/text_escape.hpp"
#include "util/time_text.hpp"
#include "util/utf8_text.hpp"

namespace zorv::cli {

namespace fs = std::filesystem;

namespace {

void err(const std::string& text) { platform::write_text(stderr, text); }

// Path text for messages, passed through util::utf8_lossy so that a path whose name is not valid
// UTF-8 can still be printed.
std::string display(const fs::path& path) { return util::utf8_lossy(platform::utf8_of(path)); }

// The text form of `spec status`: capabilities with their rows, totals, the
// active changes and the hints.
std::string spec_status_text(const openspec::ComplianceReport& report, const openspec::OpenSpecInfo& info,
                             std::uint64_t stale_change_days);

// ---------------------------------------------------------------------------
// spec status

void spec_status(const project::Project& project, const SpecStatus& args) {
    // A project with no OpenSpec tree is not an error: it gets only the two hints, and the command
    // returns normally.
    auto info = openspec::detect_openspec(project.root, project.config.openspec.path);
    if (!info) {
        print("no se detectó openspec/ en este proyecto\n");
        print("sugerencia: `zorv spec baseline` genera specs base inferidas\n");
        return;
    }
    const auto days = project.config.openspec.stale_change_days;
    auto reports = openspec::load_spec_reports(project::knowledge_path(project) / "specs");
    openspec::ComplianceReport report;
    // An unknown capability name leaves no capabilities, so the report has no requirement rows
    // rather than failing.
    if (args.capability) {
        openspec::OpenSpecInfo selected = *info;
        std::erase_if(selected.capabilities, [&](const openspec::Capability& c) { return c.name != *args.capability; });
        report = openspec::build_compliance(selected, reports, days);
        // A report about another capability's requirement is not unknown.
        report.unknown_ids = openspec::build_compliance(*info, reports, days).unknown_ids;
    } else {
        report = openspec::build_compliance(*info, reports, days);
    }

    // Only the exact text "json" picks JSON. The dump uses an indent of 2 and keeps non-ASCII as
    // it is, and the replace handler swaps invalid UTF-8 instead of throwing.
    if (args.format == "json") {
        print(openspec::compliance_json(report).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
              "\n");
    } else {
        print(spec_status_text(report, *info, days));
    }
}

// ---------------------------------------------------------------------------
// spec validate

// A change name that would leave the changes folder: absolute, or with "..".
// On Windows "\x" (the current drive's root) and "D:x" (a drive's current
// folder) are not absolute and still leave it.
bool leaves_changes_folder(const std::string& change) {
    fs::path path = platform::path_from_utf8(change);
    if (path.is_absolute() || path.has_root_name() || path.has_root_directory()) return true;
    // Any ".." component is refused, even one that comes back inside the folder: "a/../b" is
    // rejected along with "../x".
    return std::any_of(path.begin(), path.end(), [](const fs::path& part) { return part == ".."; });
}

// The built-in structural check; fails when it finds problems.
void validate_builtin(const fs::path& folder, const std::string& change) {
    // Every problem is printed, escaped, before the single error is thrown, so the user sees them
    // all in one run.
    auto problems = openspec::validate_change(folder);
    for (const auto& problem : problems) err(fmt::format("error: {}\n", util::escape_control_chars(problem)));
    if (!problems.empty()) throw platform::Error(fmt::format("el cambio {} no es válido", change));
    print(fmt::format("cambio {} válido\n", change));
}

void spec_validate(const project::Project& project, const SpecValidate& args) {
    const fs::path changes = project::openspec_dir(project.config, project.root) / "changes";
    fs::path folder = changes / platform::path_from_utf8(args.change);
    // The name is checked before is_folder, so a name that escapes the folder is never looked up
    // on disk.
    if (leaves_changes_folder(args.change)) {
        throw platform::Error(fmt::format(
            "nombre de cambio inválido: '{}' (un cambio es una carpeta dentro de {}: ni ruta absoluta ni '..')",
            args.change, project::project_rel_path(project, changes)));
    }
    if (!platform::is_folder(folder)) throw platform::Error(fmt::format("no existe el cambio {}", display(folder)));
    if (!project.config.openspec.validate_with_cli) {
        validate_builtin(folder, args.change);
        return;
    }

    platform::ProcessOptions options;
    options.program = "openspec";
    // The change name is passed as it was given; the check above has already refused absolute
    // names and "..".
    options.args = {"validate", args.change, "--strict", "--no-interactive"};
    options.cwd = project.root;
    options.env = {{"OPENSPEC_TELEMETRY", "0"}};
    // A null stdin means the CLI cannot stop and wait for input.
    options.stdin_mode = platform::StdinMode::Null;
    options.stdout_mode = platform::OutputMode::Capture;
    options.stderr_mode = platform::OutputMode::Capture;
    options.stop_with_us = true;        // Ctrl+C ends the CLI too
    options.kill_group_on_exit = true;  // nothing the CLI leaves behind outlives the run
    platform::ProcessResult result;
    try {
        result = platform::run_process(options);
    } catch (const platform::IoError&) {
        err("aviso: CLI `openspec` no disponible; validación estructural básica\n");
        validate_builtin(folder, args.change);
        return;
    }
    // The captured output is escaped before it is printed, and stdout is flushed before stderr is
    // written, so the two appear in the order the CLI produced them.
    print(util::escape_terminal_text(result.stdout_bytes));
    std::fflush(stdout);
    err(util::escape_terminal_text(result.stderr_bytes));
    std::fflush(stderr);
    // The CLI's own output has already been shown; a non-zero exit only adds the summary error.
    if (result.exit_code != 0) throw platform::Error(fmt::format("el cambio {} no es válido", args.change));
    print(fmt::format("cambio {} válido\n", args.change));
}

// ---------------------------------------------------------------------------
// spec baseline

// Writes one file of the change folder; a target the safe writer refuses fails the command.
void write_change_file(const project::Project& project, const fs::path& path, std::string_view text) {
    auto target = project::check_generated_target(project.root, path);
    // Both a refused target and a write that reports Skipped fail the command. A refusal with an
    // empty reason is reported as "destino rechazado".
    if (target.allowed && project::write_generated_file(project.root, path, text) != project::WriteOutcome::Skipped) {
        return;
    }
    throw platform::Error(fmt::format("no se puede escribir {}: {}", target.display,
                                      target.reason.empty() ? "destino rechazado" : target.reason));
}

void write_task_file(const project::Project& project, const agents::PlannedTask& task) {
    fs::path folder = project::tasks_path(project);
    // The tasks folder may not exist yet; the task file, named after its id plus ".md", is written
    // atomically inside it.
    platform::create_folders(folder);
    platform::atomic_write(folder / platform::path_from_utf8(task.task_id + ".md"),
                           agents::render_task_file(task, agents::knowledge_prefix(project.config)));
}

void spec_baseline(const project::Project& project, const SpecBaseline& args) {
    const auto& config = project.config;
    if (config.openspec.baseline == "off") {
        throw platform::Error("openspec.baseline = \"off\" en velmora-doc.toml");
    }
    const fs::path inventory_file = project::inventory_file_path(project);
    // A missing inventory file becomes an error that carries the hint to run `zorv scan`.
    platform::with_context("no hay inventario; ejecuta `zorv scan` primero", [&] {
        if (!platform::file_status_or_missing(inventory_file).exists()) throw platform::not_found_error();
    });
    // The baseline needs the modules only: the markers are passed over.
    auto inventory = scan::read_inventory_file(inventory_file, [](const scan::MarkerView&) {});
    auto info = openspec::detect_openspec(project.root, config.openspec.path);
    auto modules = openspec::select_baseline_modules(inventory.modules, info, args.capability);
    if (modules.empty()) throw platform::Error("no hay módulos sin spec para generar baseline");

    const std::string date = util::today_local();  // read once: the change name and the task id share it
    const std::string change_name = "baseline-" + date;
    const fs::path openspec_root = project::openspec_dir(config, project.root);
    const fs::path change = openspec_root / "changes" / platform::path_from_utf8(change_name);
    const std::string change_rel = project::project_rel_path(project, change);
    std::string names;
    // Module names joined with ", ", e.g. modules core and cli give "core, cli".
    for (const auto* module : modules) {
        if (!names.empty()) names += ", ";
        names += module->name;
    }

    // A dry run stops before any cleanup, existence check or write, so it changes nothing on disk.
    if (args.dry_run) {
        print(fmt::format("dry-run: se generaría {}/ para: {}\n", change_rel, names));
        print("  proposal.md, tasks.md y una tarea spec-baseline para el agente\n");
        return;
    }

    // Leftover build folders from a stopped run are removed before the new run builds its own.
    openspec::remove_stale_baseline_builds(project.root, openspec_root);
    // Failing to look (other than finding nothing) throws: we cannot tell whether something is there.
    if (platform::file_status(change, platform::Links::no_follow).exists()) {
        throw platform::Error(fmt::format("{} ya existe; revísalo o elimínalo antes de regenerar", change_rel));
    }
    auto target = project::check_generated_target(project.root, change);
    if (!target.allowed) throw platform::Error(fmt::format("no se puede crear {}: {}", target.display, target.reason));

    // The change is built whole under another name, then renamed into place:
    // a run stopped midway leaves no change folder, only a build folder that
    // the next run removes.
    const fs::path build = openspec::baseline_build_folder(openspec_root, change_name);
    agents::PlannedTask task;
    // The flag is set only after the task file is written, so the rollback deletes a task file
    // only when this run created it.
    bool task_written = false;
    try {
        write_change_file(project, build / "proposal.md", openspec::baseline_proposal(modules));
        write_change_file(project, build / "tasks.md", openspec::kBaselineTasks);
        platform::create_folders(build / "specs");
        task = openspec::baseline_task(project, modules, change_rel, date);
        write_task_file(project, task);
        task_written = true;
        platform::create_folders(change.parent_path());
        // The rename is the last step: until it succeeds, the change folder does not exist under
        // its real name.
        platform::rename_replacing(build, change);
    } catch (...) {
        // The build tree and any task file written are removed, and then the original exception is
        // rethrown unchanged.
        platform::remove_tree_if_possible(build);
        if (task_written) {
            platform::remove_entry_if_possible(project::tasks_path(project) /
                                               platform::path_from_utf8(task.task_id + ".md"));
        }
        throw;
    }

    print(fmt::format("cambio preparado en {}/ ({})\n", change_rel, names));
    print(fmt::format("tarea {} creada: ejecútala con `zorv inspect --task {}` y valida con `zorv spec validate {}`\n",
                      task.task_id, task.task_id, change_name));
    // The hint is printed only when the tree has no specs folder.
    if (!platform::is_folder(openspec_root / "specs")) {
        print("sugerencia: ejecuta `openspec init` para adoptar OpenSpec en el proyecto\n");
    }
}

std::string spec_status_text(const openspec::ComplianceReport& report, const openspec::OpenSpecInfo& info,
                             std::uint64_t stale_change_days) {
    // Names, titles and evidence come from the specs and the agents' reports:
    // each line is escaped whole, so none can end it or reach the terminal as
    // an escape sequence.
    auto line = [](const std::string& text) { return util::escape_control_chars(text) + "\n"; };
    std::string text;
    // One block per capability, its heading showing the number of rows.
    for (const auto& [name, rows] : report.requirements) {
        text += line(fmt::format("capability: {} ({} requisitos)", name, rows.size()));
        for (const auto& row : rows) {
            std::string evidence;
            if (!row.evidence.empty()) evidence = fmt::format(" — {}", fmt::join(row.evidence, ", "));
            // The status is padded to 12 columns, e.g. "[pass        ]", and the evidence is
            // joined with ", " after a dash.
            text += line(fmt::format("  [{:<12}] {} {}{}", row.status, row.id, row.title, evidence));
        }
    }
    std::vector<std::string> totals;
    // Totals read like "pass=3  fail=1", joined by two spaces.
    for (const auto& [status, count] : report.totals) totals.push_back(fmt::format("{}={}", status, count));
    text += "\n" + line(fmt::format("total: {}", fmt::join(totals, "  ")));
    if (!info.changes.empty()) {
        text += "\ncambios activos:\n";
        for (const auto& change : info.changes) {
            std::string suffix;
            // A change gets the "possibly abandoned" suffix only when is_stale says its age passes
            // the configured number of days.
            if (openspec::is_stale(change.age_days, stale_change_days)) {
                suffix = fmt::format(" — sin actividad hace {} días (posiblemente abandonado)", *change.age_days);
            }
            text += line(
                fmt::format("  - {} ({}/{} tareas){}", change.name, change.done_tasks, change.total_tasks, suffix));
        }
    }
    if (!report.unknown_ids.empty()) {
        text += "\n" + line(fmt::format("aviso: reportes con requisitos que no existen en las specs: {}",
                                        fmt::join(report.unknown_ids, ", ")));
    }
    // The hint about spec-compliance appears only when some requirement is counted as unevaluated.
    if (report.totals.count("unevaluated") != 0) {
        text += "\nLos requisitos `unevaluated` se evalúan con la tarea spec-compliance (`zorv inspect`).\n";
    }
    return text;
}

}  // namespace

// The lambda is instantiated for each alternative. The final else takes everything that is neither
// SpecStatus nor SpecBaseline and runs spec_validate on it.
void cmd_spec(const project::Project& project, SpecCommand command) {
    std::visit(
        [&](const auto& args) {
            using T = std::decay_t<decltype(args)>;
            if constexpr (std::is_same_v<T, SpecStatus>) {
                spec_status(project, args);
            } else if constexpr (std::is_same_v<T, SpecBaseline>) {
                spec_baseline(project, args);
            } else {
                spec_validate(project, args);
            }
        },
        command);
}

}  // namespace zorv::cli
