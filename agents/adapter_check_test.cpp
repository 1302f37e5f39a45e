/*
 * Table-driven tests of the linting, unattended-flag, message and start-permission functions; none
 * of them probes a program. Each case pairs an adapter built by headless with the exact text
 * expected, so any change of wording in the source must be mirrored here. Expectations that differ
 * on Windows are computed before the tables, and the start-permission test writes approvals under
 * a temporary directory.
 */
#include "agents/adapter_check.hpp"

#include <gtest/gtest.h>

#include "platform/os.hpp"
#include "project/trust.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/env.hpp"
#include "tests/support/fake_agent.hpp"

namespace zorv::agents {
namespace {

namespace fs = std::filesystem;
using project::AdapterConfig;
using project::AdapterMode;
using project::builtin_adapters;
using testing::TempDir;
using testing::write_text;

// An approved headless adapter.
AdapterConfig headless(std::string command, std::vector<std::string> args, bool prompt_on_stdin = false) {
    return project::builtin_adapter(std::move(command), std::move(args), prompt_on_stdin);
}

// The write flags in table order, joined by " | " as lint_adapter formats them.
const std::string kClaudeFlags =
    "--permission-mode | --allowedTools | --allowed-tools | --dangerously-skip-permissions";
// Built by lint_write_permission from the matching predefined adapter, so it must change whenever
// that adapter's args or stdin setting does.
const std::string kClaudeSuggestion =
    " (sugerido: args = [\"-p\", \"--permission-mode\", \"acceptEdits\"] y stdin = true)";

TEST(LintAdapter, WritePermissionAndTaskDelivery) {
    auto delivery = [](const std::string& name) {
        return "[agent.adapters." + name + "] no recibe la tarea: usa stdin = true o {prompt_file} en args";
    };
    auto no_write = [](const std::string& name, const std::string& flags, const std::string& suggestion) {
        return "[agent.adapters." + name + "] sin permiso de escritura (" + flags +
               "): el agente no podrá escribir las notas" + suggestion;
    };
    // A placeholder only in interactive_args does not deliver the task, because lint_adapter
    // checks args alone.
    AdapterConfig placeholder_only_interactive = headless("opencode", {"run"});
    placeholder_only_interactive.interactive_args = {"{prompt_file_content}"};
    // No write flag and no stdin, yet export mode should still yield no messages at all.
    AdapterConfig export_mode = headless("claude", {});
    export_mode.mode = AdapterMode::Export;
    // Windows finds a program by any case of its name; elsewhere "Claude" is another program.
    const bool windows = platform::current_os() == platform::OsKind::Windows;
    const std::vector<std::string> claude_on_windows =
        windows ? std::vector<std::string>{no_write("mine", kClaudeFlags, kClaudeSuggestion)}
                : std::vector<std::string>{};

    struct Case {
        const char* label;
        std::string name;
        AdapterConfig adapter;
        std::vector<std::string> expected;
    };
    // clang-format off
    const Case cases[] = {
        {"claude flag joined with =", "claude", headless("claude", {"-p", "--permission-mode=acceptEdits"}, true), {}},
        {"claude flag then value", "claude", headless("/opt/bin/claude", {"-p", "--allowedTools", "Edit"}, true), {}},
        {"claude skip permissions", "c", headless("claude", {"--dangerously-skip-permissions"}, true), {}},
        {"claude without flags", "claude", headless("claude", {"-p"}, true),
         {no_write("claude", kClaudeFlags, kClaudeSuggestion)}},
        {"a longer flag is not the flag", "claude", headless("claude", {"--permission-modes"}, true),
         {no_write("claude", kClaudeFlags, kClaudeSuggestion)}},
        {"flags in interactive args do not count", "claude",
         [] {
             auto a = headless("claude", {"-p"}, true);
             // Flags placed only in interactive_args leave the headless run without write
             // permission.
             a.interactive_args = {"--permission-mode", "acceptEdits"};
             return a;
         }(),
         {no_write("claude", kClaudeFlags, kClaudeSuggestion)}},
        {"suggestion by program", "mine", headless("/usr/bin/codex", {"exec"}, true),
         {no_write("mine", "-s | --sandbox | --full-auto | --dangerously-bypass-approvals-and-sandbox",
                   " (sugerido: args = [\"exec\", \"-s\", \"workspace-write\", \"-\"] y stdin = true)")}},
        {"suggestion by name wins", "codex", headless("claude", {}, true),
         {no_write("codex", kClaudeFlags,
                   " (sugerido: args = [\"exec\", \"-s\", \"workspace-write\", \"-\"] y stdin = true)")}},
        {"no stdin in the suggestion", "x", headless("aider", {"{prompt_file}"}),
         {no_write("x", "--yes-always",
                   " (sugerido: args = [\"--message-file\", \"{prompt_file}\", \"--yes-always\", "
                   "\"--no-auto-commits\"])")}},
        {"gemini without flags nor task: both, write first", "gemini", headless("gemini", {"-m", "x"}),
         {no_write("gemini", "--approval-mode | --yolo | -y",
                   " (sugerido: args = [\"--approval-mode\", \"auto_edit\"] y stdin = true)"),
          delivery("gemini")}},
        {"prompt file content in args", "o", headless("opencode", {"run", "{prompt_file_content}"}), {}},
        {"placeholder inside a longer arg", "o", headless("opencode", {"--file={prompt_file}"}), {}},
        {"placeholder only in interactive args", "o", placeholder_only_interactive, {delivery("o")}},
        {"program not in the table", "mine", headless("/x/my-agent", {}, true), {}},
        {"program in capitals", "mine", headless("Claude", {"-p"}, true), claude_on_windows},
        {"Windows path in capitals", "mine", headless("C:\\tools\\Claude.exe", {"-p"}, true), claude_on_windows},
        {"no command", "mine", [] {
             AdapterConfig a;
             // With no command the write check is skipped, so only the delivery message is
             // expected.
             a.trusted = true;
             return a;
         }(),
         {delivery("mine")}},
        {"command without a last component", "mine", headless("/usr/bin/", {}, true), {}},
        {"export mode", "claude", export_mode, {}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Compares whole lists, so message order is checked too: write permission comes before
        // delivery.
        EXPECT_EQ(lint_adapter(c.name, c.adapter), c.expected);
    }
}

TEST(LintAdapter, PredefinedAdaptersHaveNoProblems) {
    for (const auto& [name, adapter] : builtin_adapters()) {
        SCOPED_TRACE(name);
        // Each predefined adapter must pass both checks, so adding one without a write flag or
        // task delivery fails here.
        EXPECT_TRUE(lint_adapter(name, adapter).empty());
    }
}

TEST(LintWritePermission, NoReferenceAdapter) {
    // A program found in no predefined command gives no suggestion. The next expectation matches
    // by program instead, and adds no stdin clause because that adapter does not read stdin.
    EXPECT_EQ(lint_write_permission("mine", "my-agent"), std::nullopt);
    // The cursor adapter's program is `agent`.
    EXPECT_EQ(lint_write_permission("mine", "agent"),
              "[\"-p\", \"--force\", \"--output-format\", \"text\", \"{prompt_file_content}\"]");
}

// "--yolo" in both lists collapses to one, since adjacency spans the lists. "--yolo=1" then
// "--yolo" differ as text, so both stay. "-y", "-f", "--allow-tool" and a changed case are not
// unattended flags.
TEST(UnattendedFlags, CollectedAsWrittenWithAdjacentRepeatsDropped) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> interactive;
        std::vector<std::string> expected;
    };
    // clang-format off
    const Case cases[] = {
        {{"--yolo"}, {"--yolo"}, {"--yolo"}},
        {{"--yolo", "--force", "--yolo"}, {}, {"--yolo", "--force", "--yolo"}},
        {{"--yolo", "-p", "--yolo"}, {}, {"--yolo"}},
        {{"--yolo=1", "--yolo"}, {}, {"--yolo=1", "--yolo"}},
        {{"-y", "-f", "--yolo1", "--Yolo", "--allow-tool"}, {}, {}},
        {{"--allow-all", "--allow-all-tools"}, {"--respect-workspace-trust=false"},
         {"--allow-all", "--allow-all-tools", "--respect-workspace-trust=false"}},
    };
    // clang-format on
    for (const auto& c : cases) {
        AdapterConfig a = headless("x", c.args);
        a.interactive_args = c.interactive;
        EXPECT_EQ(unattended_flags(a), c.expected);
    }
}

TEST(UnattendedWarning, NamesTheFlagsWhateverTheMode) {
    AdapterConfig a = headless("codex", {"--force", "-p"});
    a.interactive_args = {"--yolo"};
    // Neither export mode nor lack of trust suppresses the warning. Flags from args are listed
    // before those from interactive_args.
    a.mode = AdapterMode::Export;
    a.trusted = false;
    EXPECT_EQ(unattended_warning("mine", a),
              "'mine' corre sin confirmaciones (--force --yolo): puede ejecutar comandos de shell. Úsalo solo con "
              "repositorios de confianza; texto malicioso en el código podría darle órdenes");
    // One predefined adapter uses no unattended flag and another uses one, so the warning depends
    // on the definition only.
    EXPECT_EQ(unattended_warning("claude", builtin_adapters().at("claude")), std::nullopt);
    EXPECT_TRUE(unattended_warning("amp", builtin_adapters().at("amp")));
}

TEST(UntrustedAdapterMessage, OffersTheResetOnlyForPredefinedNames) {
    // A name of its own has no predefined definition to go back to.
    EXPECT_EQ(untrusted_adapter_message("mío"),
              "el adaptador 'mío' está definido en velmora-doc.toml y no es uno predefinido: no se ejecuta sin tu "
              "aprobación. Revísalo y apruébalo con `zorv agent trust mío`");
    EXPECT_EQ(untrusted_adapter_message("claude"),
              "el adaptador 'claude' está definido en velmora-doc.toml y no es uno predefinido: no se ejecuta sin tu "
              "aprobación. Revísalo y apruébalo con `zorv agent trust claude`, o vuelve al predefinido con `zorv agent "
              "use claude --reset`");
    // The predefined lookup is case-sensitive, so no reset is offered.
    EXPECT_EQ(untrusted_adapter_message("Claude").find("--reset"), std::string::npos) << "names compared exactly";
}

TEST(AdapterMayStart, PredefinedOrStoredApprovalOnly) {
    TempDir tmp;
    // Configuration and home point under tmp, so the approvals stored below stay inside the test's
    // temporary tree.
    testing::ScopedConfigDir env((tmp.path() / "cfg").string(), (tmp.path() / "home").string());
    const fs::path root = tmp.path() / "repo";
    fs::create_directories(root);

    AdapterConfig exported;
    exported.mode = AdapterMode::Export;
    exported.command = "/bin/sh";
    AdapterConfig mine = headless("/opt/mine", {"-p"});

    // A predefined definition may start under any name; an export adapter with a command of its
    // own may not until approved.
    EXPECT_TRUE(adapter_may_start(root, "other", builtin_adapters().at("codex")));
    EXPECT_TRUE(adapter_may_start(root, "manual", builtin_adapters().at("manual")));
    EXPECT_FALSE(adapter_may_start(root, "x", exported));
    EXPECT_FALSE(adapter_may_start(root, "mine", mine));

    // Approvals are keyed on root, name and definition. The same definition under another name, or
    // with one more arg, is refused.
    project::trust_adapter(root, "x", exported);
    project::trust_adapter(root, "mine", mine);
    EXPECT_TRUE(adapter_may_start(root, "x", exported));
    EXPECT_TRUE(adapter_may_start(root, "mine", mine));
    EXPECT_FALSE(adapter_may_start(root, "other", mine));
    mine.args.push_back("--more");
    EXPECT_FALSE(adapter_may_start(root, "mine", mine));
}

}  // namespace
}  // namespace zorv::agents
