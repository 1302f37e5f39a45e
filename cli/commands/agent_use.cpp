/*
 * Runs `zorv agent use`: it makes an agent the default and may write that agent's predefined table
 * or change its model, editing the configuration's own text. edit_agent_config decides whether the
 * adapter table is added, reset or kept. It applies the edits through TomlEditor and reads the
 * result back as a whole configuration before returning it, so a failing edit throws before
 * anything is written. cmd_agent_use then replaces the file atomically and reloads the
 * configuration. It reopens tasks left in manual status when the new agent is not in export mode,
 * then checks the adapter under a spinner for warnings.
 */
#include "cli/commands/agent_use.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/output.hpp"
#include "util/text_file.hpp"
#include "platform/folder.hpp"
#include "agents/task_file.hpp"
#include "agents/task_select.hpp"
#include "cli/terminal_ui.hpp"
#include "knowledge/knowledge.hpp"
#include "platform/error.hpp"
#include "platform/file_status.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"
#include "project/config.hpp"
#include "project/config_read.hpp"
#include "project/paths.hpp"
#include "project/project.hpp"
#include "project/error.hpp"
#include "project/state.hpp"
#include "project/toml_edit.hpp"
#include "util/toml_text.hpp"

namespace zorv::cli {

namespace fs = std::filesystem;

namespace {

// Heading of the error raised when the file itself does not parse.
constexpr std::string_view kConfigInvalid = "velmora-doc.toml inválido";

const project::TomlPath kAgent{"agent"};
const project::TomlPath kAdapters{"agent", "adapters"};

// Writes the predefined table of `name` in place of the adapter's item, or
// beside the other agent tables when the file has none.
void write_predefined_table(project::TomlEditor& editor, const std::string& name, project::AdapterConfig adapter,
                            const AgentUse& args) {
    // The model asked for goes straight into the written table.
    if (args.model) adapter.model = *args.model;
    // This runs after the model is applied, so with both --model and --no-model the written table
    // has no model.
    if (args.no_model) adapter.model.reset();
    const std::string table = project::write_adapter_toml(name, adapter);
    // The generated table is parsed on its own, so a table that does not read back throws a
    // TomlReadError before the editor changes; edit_agent_config turns that into a CoreError.
    project::parse_toml_document(table);

    using Form = project::TomlTableForm;
    const Form agent = editor.table_form(kAgent);
    const Form adapters = editor.table_form(kAdapters);
    // A new table header cannot go inside an inline or non-table [agent.adapters], so both forms
    // are refused.
    if (adapters == Form::Inline || adapters == Form::NotTable)
        throw platform::Error("[agent.adapters] no es una tabla");
    if (agent == Form::NotTable) throw platform::Error("[agent] no es una tabla");
    // A table cannot be added inside braces: `agent = { ... }` becomes an
    // [agent] table with the same keys and values.
    if (agent == Form::Inline) editor.expand_inline_table(kAgent.front());

    project::TomlPath path = kAdapters;
    path.push_back(name);
    const Form old = editor.table_form(path);
    std::optional<std::size_t> at = editor.remove_item(path);
    // An old header or implicit table is replaced at its own offset. For any other old form, or
    // none, the table is appended at the end of the agent group, or at the end of the text when
    // there is no group.
    if (at && (old == Form::Header || old == Form::Implicit)) return editor.insert_block(*at, table, false);
    at = editor.group_end(kAgent);
    editor.insert_block(at.value_or(editor.text().size()), table);
}

}  // namespace

// The message printed when the predefined table was written; empty for Kept.
static std::string adapter_table_message(AdapterTableChange change, std::string_view name) {
    // Kept falls through to the empty return, so the callback prints nothing for it.
    switch (change) {
        case AdapterTableChange::Added:
            return fmt::format("añadido el adaptador predefinido [agent.adapters.{}]\n", name);
        case AdapterTableChange::Reset:
            return fmt::format("restablecido el adaptador predefinido [agent.adapters.{}]\n", name);
        case AdapterTableChange::Kept: break;
    }
    return {};
}

// Reads the edited text back as a whole configuration and validates it.
// Throws project::CoreError (TomlDe, InvalidConfig).
static void check_edited_config(std::string_view text) {
    project::VelmoraConfig config;
    try {
        config = project::read_config_table(project::parse_toml_document(text));
    } catch (const project::TomlReadError& e) {
        // The read error is rendered against the edited text, so its positions point into what was
        // about to be written.
        throw project::CoreError::toml_de(e.render(text));
    }
    // Parsing is not enough: the configuration's own rules must also hold, or validate_config
    // throws.
    project::validate_config(config);
}

std::string edit_agent_config(std::string_view text, const AgentUse& args, const std::vector<std::string>& configured,
                              const std::function<void(AdapterTableChange)>& on_table) {
    // Held in an optional so that construction can sit in its own try while the editor outlives
    // it.
    std::optional<project::TomlEditor> parsed;
    try {
        parsed.emplace(std::string(text));
    } catch (const project::TomlReadError& e) {
        throw platform::Error({std::string(kConfigInvalid), e.render(text)});
    }
    project::TomlEditor& editor = *parsed;

    // The predefined definitions come from a fresh project configuration, not from the file.
    const project::AdapterMap predefined = project::new_project_config().agent.adapters;
    const auto builtin = predefined.find(args.name);
    project::TomlPath adapter_path = kAdapters;
    adapter_path.push_back(args.name);
    // Presence is judged on the file's text, so an adapter known only as predefined counts as
    // absent.
    const bool present = editor.find(adapter_path) != nullptr;

    AdapterTableChange change = AdapterTableChange::Kept;
    // With --reset the predefined table is written whether or not the file has the adapter: Reset
    // when it does, Added when it does not. A name that is not predefined throws.
    if (args.reset) {
        if (builtin == predefined.end()) {
            throw platform::Error(
                fmt::format("'{}' no es un agente predefinido; no hay definición a la que volver", args.name));
        }
        change = present ? AdapterTableChange::Reset : AdapterTableChange::Added;
    } else if (!present) {
        if (builtin == predefined.end()) {
            throw platform::Error(fmt::format("agente '{}' desconocido; disponibles: {} (o define [agent.adapters.{}])",
                                              args.name, fmt::join(configured, ", "), args.name));
        }
        change = AdapterTableChange::Added;
    }

    try {
        if (change != AdapterTableChange::Kept) {
            // builtin is valid here, since every path that leaves change other than Kept has found
            // the name among the predefined adapters.
            write_predefined_table(editor, args.name, builtin->second, args);
            // The callback runs as soon as the table is written, before default is set and before
            // the whole text is validated.
            if (on_table) on_table(change);
        }
        // default is set in every case.
        editor.set(kAgent, "default", util::toml_string(args.name));
        // On Kept the adapter's table keeps its contents and only model changes; a newly written
        // table already carries the model.
        if (change == AdapterTableChange::Kept) {
            using Form = project::TomlTableForm;
            if (args.model) {
                editor.set(adapter_path, "model", util::toml_string(*args.model));
            } else if (args.no_model) {
                const Form form = editor.table_form(adapter_path);
                // model is removed only when the adapter is some kind of table; a missing or
                // non-table item has nothing to remove.
                if (form != Form::NotTable && form != Form::Missing) editor.remove(adapter_path, "model");
            }
        }
    } catch (const project::TomlReadError& e) {
        // An edit that does not read back: nothing is written.
        throw project::CoreError::toml_de(e.render(editor.text()));
    }

    // Validation runs on the final text, after every edit.
    check_edited_config(editor.text());
    return editor.text();
}

// Sets every task file of the working area whose status is "manual" back to
// "pending" (file and `state.json`) unless `export_mode`; returns how many.
static std::size_t reopen_manual_tasks(const project::Project& project, bool export_mode) {
    // In export mode nothing is reopened and the state is never loaded.
    if (export_mode) return 0;
    const fs::path folder = project::tasks_path(project);
    // With no tasks folder there are no task files, so there is nothing to do.
    if (!platform::is_folder(folder)) return 0;

    project::State state = project::load_state(project::state_file_path(project));
    // The listing is sorted so tasks are rewritten in a fixed order.
    const std::vector<std::string> entries = project::core_io([&] { return platform::list_folder_sorted(folder); });

    std::size_t count = 0;
    agents::StatusTable statuses;  // of every task file, as it stands after this
    for (const auto& entry : entries) {
        const fs::path path = folder / platform::path_from_utf8(entry);
        auto text = util::read_utf8_file(path);
        // Unreadable or unparsable files are skipped: they are not counted and take no part in
        // aligning the state.
        if (!text) continue;
        auto task = agents::parse_task_file(*text);
        if (!task) continue;
        if (task->status != "manual") {
            statuses[task->task_id] = task->status;
            continue;
        }
        try {
            // Files are written one by one, before the single state save at the end.
            platform::atomic_write(path, agents::set_status_field(*text, "pending"));
        } catch (const platform::IoError& e) {
            throw platform::file_write_error(project::shown_path(project, path), e);
        }
        state.tasks[task->task_id] = "pending";
        statuses[task->task_id] = "pending";
        ++count;
    }
    // A state left behind the files by a run of this command that was killed
    // before it saved is brought in line as well.
    const bool behind = agents::align_state_with_task_files(state, statuses);
    // The state is saved only when a task was reopened or the alignment changed it.
    if (count > 0 || behind) project::save_state(state, project::state_file_path(project));
    return count;
}

// Runs check_adapter under a spinner with `message`.
static agents::AdapterCheck check_adapter_with_spinner(std::string message, std::string_view name,
                                                       const project::AdapterConfig& adapter) {
    Spinner spinner = new_spinner(std::move(message));
    agents::AdapterCheck check = agents::check_adapter(name, adapter);
    spinner.finish_and_clear();
    return check;
}

void cmd_agent_use(project::Project& project, AgentUse args) {
    const fs::path config_path = project::config_file_path(project);
    // The edit works on the file's raw text rather than on project.config, so whatever it does not
    // touch stays as written.
    const std::string text = project::core_io([&] { return platform::read_file(config_path); });

    std::vector<std::string> configured;
    for (const auto& [name, adapter] : project.config.agent.adapters) configured.push_back(name);
    // Table messages are printed flushed while the edit runs; any later failure still throws
    // before the file is written.
    const std::string edited = edit_agent_config(text, args, configured, [&](AdapterTableChange change) {
        print_flushed(adapter_table_message(change, args.name));
    });

    // The file is replaced atomically with its permissions kept; a link keeps
    // pointing at the file, which is the one replaced.
    fs::path target = config_path;
    // The path is checked without following links; for a link, the file it resolves to is
    // replaced, so the link stays.
    if (platform::file_status_or_missing(config_path, platform::Links::no_follow).is_link()) {
        target = project::canonical_path(config_path);
    }
    const auto status = platform::file_status_or_missing(target);
    // Existing permissions are kept, and a file missing at this point gets 0644.
    unsigned mode = status.exists() ? status.permissions : 0644;
    try {
        platform::atomic_write(target, edited, {.mode = mode});
    } catch (const platform::IoError& e) {
        throw platform::file_write_error(project::shown_path(project, target), e);
    }

    // The configuration is reloaded from disk. at() finds the name because the edit either found
    // the adapter present or wrote its table, and then validated the result.
    project.config = project::load_config(config_path);
    const project::AdapterConfig adapter = project.config.agent.adapters.at(args.name);
    const bool export_mode = adapter.mode == project::AdapterMode::Export;

    // Tasks are reopened only after the write, so they change only once the new agent is in the
    // file.
    std::size_t reopened = reopen_manual_tasks(project, export_mode);
    std::string out;
    if (reopened > 0) {
        out += fmt::format(
            "{} tareas exportadas en modo manual vuelven a `pending` para {}: ejecútalas con `zorv inspect`\n",
            reopened, args.name);
    }
    out += fmt::format("agente activo: {}{}\n", args.name,
                       adapter.model ? fmt::format(" · modelo {}", *adapter.model) : std::string());
    // Export adapters start nothing, so they are not checked and the command ends here.
    if (export_mode) {
        out += fmt::format(
            "modo exportación: `zorv inspect` marcará las tareas como manuales; ejecútalas en {} y ciérralas con "
            "`zorv task done <id>`\n",
            args.name);
        print_flushed(out);
        return;
    }
    // This is printed before the check so the new agent shows while the spinner runs.
    print_flushed(out);

    agents::AdapterCheck check =
        check_adapter_with_spinner(fmt::format("Comprobando {}…", args.name), args.name, adapter);
    out.clear();
    // Warnings are collected and printed together after the spinner clears.
    if (!check.available) out += fmt::format("aviso: {}\n", check.detail);
    for (const auto& message : agents::lint_adapter(args.name, adapter)) out += fmt::format("aviso: {}\n", message);
    if (auto warning = agents::unattended_warning(args.name, adapter)) out += fmt::format("aviso: {}\n", *warning);
    print_flushed(out);
}

}  // namespace zorv::cli
