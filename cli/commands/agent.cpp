/*
 * Renders and runs the `zorv agent` list, test, trust and untrust commands, and escapes repository
 * text before it reaches the terminal. escape_shown decodes UTF-8 and turns control, zero-width
 * and bidirectional characters into visible escapes; escape_for_terminal and quoted_list are its
 * unquoted and quoted forms, and render_adapter_definition uses both. cmd_agent_list builds one
 * check per adapter in map order and hands both lists to render_agent_list, which pairs them by
 * position. cmd_agent_trust prints the definition, flushes it and asks for confirmation before it
 * records the approval.
 */
#include "cli/commands/agent.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "cli/output.hpp"
#include "cli/terminal_ui.hpp"
#include "platform/error.hpp"
#include "platform/path_text.hpp"
#include "project/trust.hpp"
#include "util/text_escape.hpp"
#include "util/utf8_text.hpp"

namespace zorv::cli {

namespace {

using project::AdapterConfig;
using project::AdapterMode;

// Characters that would hide or rewrite what the terminal shows: controls
// (C0, DEL, C1) and the zero-width and bidirectional format characters.
bool is_hidden_char(char32_t c) {
    // Tab, line feed, carriage return and NUL are in the C0 range but never get here from
    // escape_shown, whose switch gives them backslash forms first; 0xA0, the no-break space, lies
    // just past the C1 range and is kept.
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF;
}

// Whether a configured adapter departs from the predefined adapter of the same
// name in what it starts (mode, program or arguments).
bool differs_from_predefined(const AdapterConfig& adapter, const AdapterConfig& builtin) {
    // Model and env are not compared, so an adapter that changes only those, like gemini in the
    // tests, is not reported as departing.
    return adapter.mode != builtin.mode || adapter.command != builtin.command || adapter.args != builtin.args;
}

// `text` with what would hide or rewrite the terminal's output escaped; with
// `quoted`, also `"` and `\`, as between double quotation marks.
std::string escape_shown(std::string_view text, bool quoted) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t c = 0;
        // utf8_decode gives the byte length of the sequence and puts its code point in c; 0 means
        // the bytes at pos do not form UTF-8.
        std::size_t len = util::utf8_decode(text, pos, c);
        if (len == 0) {  // not UTF-8: shown as the replacement character's code
            out += "\\u{fffd}";
            ++pos;
            continue;
        }
        switch (c) {
            // Quote and backslash are escaped only in the quoted form; outside it they stay
            // single, which keeps a path such as C:\tools readable.
            case '"': out += quoted ? "\\\"" : "\""; break;
            case '\\': out += quoted ? "\\\\" : "\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\0': out += "\\0"; break;
            default:
                if (is_hidden_char(c)) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
                } else {
                    // The original bytes of the sequence are copied, so accented letters and CJK
                    // text pass through unchanged.
                    out.append(text.substr(pos, len));
                }
        }
        pos += len;
    }
    return out;
}

}  // namespace

std::string escape_for_terminal(std::string_view text) { return escape_shown(text, false); }

// Each item is escaped and then quoted: {"-p", "C:\x"} gives ["-p", "C:\\x"].
std::string quoted_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        out += '"' + escape_shown(items[i], true) + '"';
    }
    return out + "]";
}

std::string render_agent_list(const project::VelmoraConfig& config, const std::vector<agents::AdapterCheck>& checks) {
    const auto builtins = project::builtin_adapters();
    // pad_right only pads, so a name or model longer than its column pushes the later columns
    // right instead of being cut.
    std::string out = fmt::format("  {} {} {} {} detalle\n", util::pad_right("agente", 10), util::pad_right("modo", 8),
                                  util::pad_right("disponible", 12), util::pad_right("modelo", 10));
    std::vector<std::string> differing;
    std::size_t i = 0;
    for (const auto& [name, adapter] : config.agent.adapters) {
        // Checks pair with adapters by position, so they must come in the map's iteration order,
        // as cmd_agent_list builds them; adapters past the last check are left out.
        if (i >= checks.size()) break;
        const auto& check = checks[i++];
        std::string status = check.detail;
        auto builtin = builtins.find(name);
        // A departure is reported only for an export adapter or an approved one; an unapproved
        // headless adapter already shows the approval message as its detail, as codex does in the
        // tests.
        if (builtin != builtins.end() && differs_from_predefined(adapter, builtin->second) &&
            (adapter.mode == AdapterMode::Export || adapter.trusted)) {
            status = fmt::format("{} · distinta de la predefinida", check.detail);
            differing.push_back(name);
        }
        // Names, models and details come from velmora-doc.toml: shown with
        // their control characters made visible.
        out += fmt::format("{} {} {} {} {} {}\n", name == config.agent.default_ ? "*" : " ",
                           util::pad_right(util::escape_control_chars(name), 10),
                           util::pad_right(check.is_export ? "export" : "headless", 8),
                           util::pad_right(check.available ? "sí" : "no", 12),
                           util::pad_right(util::escape_control_chars(adapter.model.value_or("—")), 10),
                           util::escape_control_chars(status));
    }
    out += fmt::format("\nactivo: {} · cambiar con `zorv agent use <agente> [--model <modelo>]`\n",
                       util::escape_control_chars(config.agent.default_));
    // One reset hint per departing adapter, after the table and in map order.
    for (const auto& name : differing) {
        out += fmt::format("{0} difiere de la definición predefinida; para usarla: `zorv agent use {0} --reset`\n",
                           util::escape_control_chars(name));
    }
    return out;
}

void cmd_agent_list(const project::VelmoraConfig& config) {
    // Every check finishes before anything is printed, and the spinner is cleared first so the
    // table does not mix with it.
    auto spinner = new_spinner_str("Comprobando agentes…");
    std::vector<agents::AdapterCheck> checks;
    for (const auto& [name, adapter] : config.agent.adapters) checks.push_back(agents::check_adapter(name, adapter));
    spinner.finish_and_clear();
    print(render_agent_list(config, checks));
}

void cmd_agent_test(const project::VelmoraConfig& config, const AgentTest& args) {
    std::vector<std::string> names;
    // With --agent only that name is tested; a name missing from the configuration prints a line
    // and the loop goes on instead of throwing.
    if (args.agent) {
        names.push_back(*args.agent);
    } else {
        for (const auto& [name, adapter] : config.agent.adapters) names.push_back(name);
    }
    for (const auto& name : names) {
        auto it = config.agent.adapters.find(name);
        if (it == config.agent.adapters.end()) {
            print(fmt::format("{}: no definido en la configuración\n", util::escape_control_chars(name)));
            continue;
        }
        print(fmt::format("{}: {}\n", util::escape_control_chars(name),
                          util::escape_control_chars(agents::check_adapter(name, it->second).detail)));
        for (const auto& message : agents::lint_adapter(name, it->second)) {
            print(fmt::format("  aviso: {}\n", util::escape_control_chars(message)));
        }
        // Each result shows as soon as it is known: a check may take seconds.
        std::fflush(stdout);
    }
}

std::string render_adapter_definition(std::string_view name, const std::filesystem::path& root,
                                      const AdapterConfig& adapter) {
    // Each field from the configuration passes through escape_for_terminal, and the root passes
    // through terminal_path.
    std::string out =
        fmt::format("Adaptador [agent.adapters.{}] de {}:\n", escape_for_terminal(name), terminal_path(root));
    out += fmt::format("  command = {}\n", adapter.command ? escape_for_terminal(*adapter.command) : "(ninguno)");
    out += fmt::format("  args    = {}\n", quoted_list(adapter.args));
    // interactive_args shows only when set, while args always shows, as [] when empty.
    if (!adapter.interactive_args.empty()) {
        out += fmt::format("  interactive_args = {}\n", quoted_list(adapter.interactive_args));
    }
    // env is printed in the map's key order.
    for (const auto& [key, value] : adapter.env) {
        out += fmt::format("  env     {}={}\n", escape_for_terminal(key), escape_for_terminal(value));
    }
    out += fmt::format("  stdin   = {}\n", adapter.prompt_on_stdin ? "true" : "false");
    out += "\nEste comando se ejecutará en tu máquina con tus permisos y tus credenciales.\n";
    return out;
}

void cmd_agent_trust(const project::Project& project, const AgentTrust& args) {
    auto it = project.config.agent.adapters.find(args.name);
    if (it == project.config.agent.adapters.end()) {
        throw platform::Error(fmt::format("adaptador '{}' no definido", args.name));
    }
    const AdapterConfig& adapter = it->second;
    const std::string shown_name = escape_for_terminal(args.name);
    // An export adapter with a program still starts it in an interactive run,
    // so only one without a program goes without approval.
    bool starts_nothing = adapter.mode == AdapterMode::Export && !adapter.command;
    // Predefined adapters, and export adapters with no program, print a notice and return without
    // asking or writing anything.
    if (starts_nothing || project::is_builtin_adapter(adapter)) {
        print(fmt::format("'{}' es predefinido o de exportación: no necesita aprobación\n", shown_name));
        return;
    }
    print(render_adapter_definition(args.name, project.root, adapter));
    // The definition is flushed so it is on screen before confirm asks.
    std::fflush(stdout);
    // A refusal returns before trust_adapter, so nothing is recorded.
    if (!confirm("¿Aprobar este adaptador?", args.yes)) {
        print("no se aprobó\n");
        return;
    }
    // The approval is recorded for the adapter as it is defined now, under this project's root.
    project::trust_adapter(project.root, args.name, adapter);
    print(fmt::format("'{}' aprobado para este proyecto\n", shown_name));
}

void cmd_agent_untrust(const project::Project& project, const AgentUntrust& args) {
    // untrust_adapter reports whether an approval existed; both outcomes only print.
    if (project::untrust_adapter(project.root, args.name)) {
        print(fmt::format("aprobación de '{}' retirada\n", args.name));
    } else {
        print(fmt::format("'{}' no tenía aprobación en este proyecto\n", args.name));
    }
}

}  // namespace zorv::cli
