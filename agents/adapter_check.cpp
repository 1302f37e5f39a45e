/*
 * Decides whether agent adapters can be used here and checks their configuration. check_adapter
 * sorts an adapter into three groups: export, unapproved, or probed. Only a trusted non-export
 * adapter reaches probe_version, which runs its command with `--version` under a time limit, and
 * check_all_adapters repeats that check across a map. lint_adapter compares headless args against
 * a per-program table of write flags, asks lint_write_permission for a predefined args list to
 * suggest, and checks that the task reaches the agent. unattended_flags and unattended_warning
 * scan args for flags that skip confirmations, while adapter_may_start and
 * untrusted_adapter_message gate starting a program on a predefined definition or a stored
 * approval.
 */
#include "agents/adapter_check.hpp"

#include <array>
#include <chrono>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "agents/adapter_command.hpp"
#include "platform/process.hpp"
#include "project/adapter.hpp"
#include "project/trust.hpp"

namespace zorv::agents {

namespace {

using project::AdapterConfig;
using project::AdapterMode;

// How often a program answering `--version` is polled.
constexpr std::chrono::milliseconds kVersionPoll{25};

// Pairs a program name, as adapter_program_name returns it, with the flags that count as granting
// write permission. Any one of them is enough, and lint_adapter matches the program by exact
// equality.
struct WriteFlags {
    std::string_view program;
    std::vector<std::string_view> flags;
};

// The flags that let each agent program write files; programs not listed are
// not tested.
const std::vector<WriteFlags>& write_permission_table() {
    // A function-local static, so the table is built once on first use and the returned reference
    // stays valid. If two entries shared a program, only the first would be consulted, since
    // lint_adapter breaks after the first match.
    static const std::vector<WriteFlags> table = {
        {"claude", {"--permission-mode", "--allowedTools", "--allowed-tools", "--dangerously-skip-permissions"}},
        {"codex", {"-s", "--sandbox", "--full-auto", "--dangerously-bypass-approvals-and-sandbox"}},
        {"devin", {"--permission-mode"}},
        {"gemini", {"--approval-mode", "--yolo", "-y"}},
        {"qwen", {"--approval-mode", "--yolo", "-y"}},
        {"agent", {"--force", "-f", "--yolo"}},
        {"copilot", {"--allow-all-tools", "--allow-tool", "--allow-all"}},
        {"amp", {"--dangerously-allow-all"}},
        {"aider", {"--yes-always"}},
    };
    return table;
}

// Matched through matches_flag, so "--yolo=1" counts as "--yolo" but "--yolo1" and "--Yolo" do
// not.
constexpr std::array<std::string_view, 9> kUnattendedFlags = {
    "--dangerously-skip-permissions",
    "--dangerously-bypass-approvals-and-sandbox",
    "--dangerously-allow-all",
    "--allow-all-tools",
    "--allow-all",
    "--yes-always",
    "--yolo",
    "--force",
    "--respect-workspace-trust",
};

// `arg` is `flag`, or `flag` followed by "=" and a value.
bool matches_flag(std::string_view arg, std::string_view flag) {
    // The prefix test alone would accept longer flags. The next line rejects "--permission-modes"
    // but keeps the exact flag or "--permission-mode=acceptEdits". Indexing at flag.size() is in
    // range because the size check comes first.
    if (!arg.starts_with(flag)) return false;
    return arg.size() == flag.size() || arg[flag.size()] == '=';
}

// How a program answered `--version`.
struct VersionProbe {
    // Failed is the default, so the value-initialized `{}` returned by the catch handlers means
    // Failed with no refusal text.
    enum class Result { Answered, Failed, TimedOut, Refused } result = Result::Failed;
    std::string refusal;  // Refused: why the start was refused
};

// Runs `program --version` the way every program of ours runs: its own
// process group (on Windows a Job Object) that is killed once the probe
// ends, at its time-out, or when a stop signal ends us, so nothing it
// started outlives the probe.
VersionProbe probe_version(const std::string& program, std::chrono::milliseconds timeout) {
    // Only `--version` is passed, with every stream on the null device. The adapter's own args are
    // never used here, as the POSIX test checks by recording what the program received.
    platform::ProcessOptions options;
    options.program = program;
    options.args = {"--version"};
    options.stdin_mode = platform::StdinMode::Null;
    options.stdout_mode = platform::OutputMode::Null;
    options.stderr_mode = platform::OutputMode::Null;
    options.timeout = timeout;
    options.poll_interval = kVersionPoll;
    options.kill_group_on_exit = true;
    options.stop_with_us = true;
    try {
        auto result = platform::run_process(options);
        // A time-out is reported apart from the exit code. Any non-zero exit counts as Failed,
        // which check_adapter words as not found on PATH.
        if (result.timed_out) return {VersionProbe::Result::TimedOut, {}};
        return {result.exit_code == 0 ? VersionProbe::Result::Answered : VersionProbe::Result::Failed, {}};
    } catch (const platform::SpawnError& e) {
        // A program that is there but cannot be run unchanged (a batch file
        // cmd.exe would misread) says why, as a run of it does.
        if (e.refused()) return {VersionProbe::Result::Refused, e.message()};
        // Any other spawn error, or any other exception below, yields Failed with no reason, so
        // probing never throws.
        return {};
    } catch (const std::exception&) {
        return {};
    }
}

// "10 s", or "300 ms" for a limit that is not whole seconds.
std::string probe_limit_text(std::chrono::milliseconds limit) {
    // Whole seconds print as seconds: 10000 ms gives "10 s", while 300 ms or 1500 ms print in
    // milliseconds.
    if (limit.count() % 1000 == 0) return fmt::format("{} s", limit.count() / 1000);
    return fmt::format("{} ms", limit.count());
}

}  // namespace

AdapterCheck check_adapter(std::string_view name, const AdapterConfig& adapter,
                           std::chrono::milliseconds probe_timeout) {
    // Starts unavailable with an empty detail. Each branch below sets the detail, and only export
    // mode or an answered probe makes the adapter available.
    AdapterCheck check{std::string(name), "", false, false};
    // Export mode is tested before trust, so an unapproved export adapter is still reported
    // available and nothing is started for it.
    if (adapter.mode == AdapterMode::Export) {
        check.detail = "modo exportación (sin comando)";
        check.is_export = true;
        check.available = true;
        return check;
    }
    // An unapproved adapter returns before the probe, so its command is never run here.
    if (!adapter.trusted) {
        check.detail =
            fmt::format("definido en el repositorio, sin aprobar (revísalo y ejecuta `zorv agent trust {}`)", name);
        return check;
    }
    // An absent command becomes the empty string and is still probed. The tests expect it reported
    // as "'' no encontrado en PATH".
    const std::string command = adapter.command.value_or("");
    const VersionProbe probe = probe_version(command, probe_timeout);
    check.available = probe.result == VersionProbe::Result::Answered;
    // Every probe result has a case, so the detail is always set for a probed adapter.
    switch (probe.result) {
        case VersionProbe::Result::Answered: check.detail = fmt::format("'{}' disponible", command); break;
        case VersionProbe::Result::Failed: check.detail = fmt::format("'{}' no encontrado en PATH", command); break;
        case VersionProbe::Result::TimedOut:
            check.detail = fmt::format("'{}' no respondió a --version en {}", command, probe_limit_text(probe_timeout));
            break;
        case VersionProbe::Result::Refused:
            check.detail = fmt::format("no se pudo lanzar '{}': {}", command, probe.refusal);
            break;
    }
    return check;
}

// Uses the default ten-second limit for each adapter in turn, so the whole call can take that long
// per hung program.
std::vector<std::string> check_all_adapters(const project::AdapterMap& adapters) {
    std::vector<std::string> names;
    for (const auto& [name, adapter] : adapters) {
        if (check_adapter(name, adapter).available) names.push_back(name);
    }
    return names;
}

std::vector<std::string> lint_adapter(std::string_view name, const AdapterConfig& adapter) {
    std::vector<std::string> messages;
    // Export mode skips both checks and gives an empty list.
    if (adapter.mode == AdapterMode::Export) return messages;

    // Without a program name, whether from no command or a path ending in a separator, the write
    // check is skipped but task delivery is still checked.
    if (auto program = adapter_program_name(adapter)) {
        for (const auto& entry : write_permission_table()) {
            if (entry.program != *program) continue;
            bool allowed = false;
            // Only adapter.args is searched, not interactive_args. For example, {"-p",
            // "--allowedTools", "Edit"} matches through its second element.
            for (const auto& arg : adapter.args) {
                for (auto flag : entry.flags) allowed = allowed || matches_flag(arg, flag);
            }
            if (!allowed) {
                // When no predefined adapter matches by name or program, the message simply ends
                // after the notes clause.
                auto suggestion = lint_write_permission(name, *program);
                messages.push_back(fmt::format(
                    "[agent.adapters.{}] sin permiso de escritura ({}): el agente no podrá escribir las notas{}", name,
                    fmt::join(entry.flags, " | "),
                    suggestion ? fmt::format(" (sugerido: args = {})", *suggestion) : std::string()));
            }
            // Stops at the first table entry for this program; programs absent from the table get
            // no write check.
            break;
        }
    }

    // Delivery by stdin, or by any element of args that contains "{prompt_file". That prefix also
    // covers "{prompt_file_content}" and a longer argument such as "--file={prompt_file}".
    bool gets_task = adapter.prompt_on_stdin;
    for (const auto& arg : adapter.args) gets_task = gets_task || arg.find("{prompt_file") != std::string::npos;
    if (!gets_task) {
        messages.push_back(
            fmt::format("[agent.adapters.{}] no recibe la tarea: usa stdin = true o {{prompt_file}} en args", name));
    }
    return messages;
}

std::optional<std::string> lint_write_permission(std::string_view name, std::string_view program) {
    const auto builtins = project::builtin_adapters();
    const AdapterConfig* reference = nullptr;
    // The predefined adapter of the same name wins over a match by program. So an adapter named
    // after a predefined one gets that one's args even if its command runs another program.
    if (auto it = builtins.find(std::string(name)); it != builtins.end()) {
        reference = &it->second;
    } else {
        for (const auto& [builtin_name, builtin] : builtins) {
            // Otherwise the first predefined adapter, in map iteration order, whose command equals
            // the program exactly.
            if (builtin.command && *builtin.command == program) {
                reference = &builtin;
                break;
            }
        }
    }
    if (!reference) return std::nullopt;
    // Renders the args as a bracketed, comma-separated list of double-quoted strings, with no
    // escaping of quotes inside them.
    std::string out = "[";
    for (std::size_t i = 0; i < reference->args.size(); ++i) {
        if (i > 0) out += ", ";
        out += '"' + reference->args[i] + '"';
    }
    out += ']';
    if (reference->prompt_on_stdin) out += " y stdin = true";
    return out;
}

// Whether an argument is one of the flags that let an agent act without asking
// (exactly, or followed by "=" and a value).
static bool is_unattended_flag(std::string_view arg) {
    for (auto flag : kUnattendedFlags) {
        if (matches_flag(arg, flag)) return true;
    }
    return false;
}

std::vector<std::string> unattended_flags(const AdapterConfig& adapter) {
    std::vector<std::string> flags;
    for (const auto* list : {&adapter.args, &adapter.interactive_args}) {
        for (const auto& arg : *list) {
            if (!is_unattended_flag(arg)) continue;
            // Only a repeat of the flag just kept is dropped, and the comparison carries over from
            // args into interactive_args. Thus {"--yolo","-p","--yolo"} gives one "--yolo", while
            // {"--yolo","--force","--yolo"} keeps all three.
            if (!flags.empty() && flags.back() == arg) continue;
            flags.push_back(arg);
        }
    }
    return flags;
}

std::optional<std::string> unattended_warning(std::string_view name, const AdapterConfig& adapter) {
    auto flags = unattended_flags(adapter);
    // The warning ignores mode and trust: any unattended flag in either list produces it.
    if (flags.empty()) return std::nullopt;
    return fmt::format(
        "'{}' corre sin confirmaciones ({}): puede ejecutar comandos de shell. Úsalo solo con repositorios de "
        "confianza; texto malicioso en el código podría darle órdenes",
        name, fmt::join(flags, " "));
}

std::string untrusted_adapter_message(std::string_view name) {
    std::string message = fmt::format(
        "el adaptador '{0}' está definido en velmora-doc.toml y no es uno predefinido: no se ejecuta sin tu "
        "aprobación. Revísalo y apruébalo con `zorv agent trust {0}`",
        name);
    // `agent use --reset` only knows the predefined names.
    if (project::builtin_adapters().count(std::string(name))) {
        message += fmt::format(", o vuelve al predefinido con `zorv agent use {} --reset`", name);
    }
    return message;
}

bool adapter_may_start(const std::filesystem::path& root, std::string_view name, const AdapterConfig& adapter) {
    // A definition equal to a predefined one may start without any approval. Otherwise the stored
    // approval must match this root, name and definition.
    return project::is_builtin_adapter(adapter) || project::has_stored_approval(root, name, adapter);
}

}  // namespace zorv::agents
