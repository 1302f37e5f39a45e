/*
 * Builds the table of predefined adapters: builtin_adapter fills a headless config with a program,
 * its arguments and the stdin flag and marks it approved, and builtin_adapters adds eleven such
 * entries, each with its interactive arguments, plus one export entry that runs no program, into a
 * fresh map on each call.
 */
#include "project/adapter.hpp"

#include <utility>

namespace zorv::project {

// Any mode other than Export gives the word headless.
std::string_view adapter_mode_name(AdapterMode mode) { return mode == AdapterMode::Export ? "export" : "headless"; }

AdapterConfig builtin_adapter(std::string program, std::vector<std::string> args, bool prompt_on_stdin) {
    AdapterConfig a;
    a.command = std::move(program);
    a.args = std::move(args);
    a.prompt_on_stdin = prompt_on_stdin;
    a.trusted = true;
    return a;
}

AdapterMap builtin_adapters() {
    AdapterMap m;
    // Interactive arguments are set here because builtin_adapter always leaves them empty; when
    // none are passed they stay empty.
    auto add = [&](const char* name, AdapterConfig a, std::vector<std::string> interactive = {}) {
        a.interactive_args = std::move(interactive);
        m.emplace(name, std::move(a));
    };
    // Entries whose prompt goes to standard input carry no prompt placeholder among their headless
    // arguments; the others name the prompt file or its content.
    add("claude", builtin_adapter("claude", {"-p", "--permission-mode", "acceptEdits"}, true),
        {"--permission-mode", "acceptEdits", "{prompt_file_content}"});
    add("codex", builtin_adapter("codex", {"exec", "-s", "workspace-write", "-"}, true), {"{prompt_file_content}"});
    add("devin",
        builtin_adapter("devin",
                        {"-p", "--permission-mode", "smart", "--respect-workspace-trust", "false", "--prompt-file",
                         "{prompt_file}"},
                        false),
        {"--permission-mode", "smart", "--prompt-file", "{prompt_file}"});
    add("gemini", builtin_adapter("gemini", {"--approval-mode", "auto_edit"}, true),
        {"--approval-mode", "auto_edit", "-i", "{prompt_file_content}"});
    add("qwen", builtin_adapter("qwen", {"--approval-mode", "auto-edit"}, true),
        {"--approval-mode", "auto-edit", "-i", "{prompt_file_content}"});
    add("opencode", builtin_adapter("opencode", {"run", "{prompt_file_content}"}, false));
    // The name this adapter is found under differs from the program it runs.
    add("cursor",
        builtin_adapter("agent", {"-p", "--force", "--output-format", "text", "{prompt_file_content}"}, false),
        {"{prompt_file_content}"});
    add("copilot", builtin_adapter("copilot", {"-p", "{prompt_file_content}", "--allow-all-tools"}, false));
    add("amp", builtin_adapter("amp", {"--dangerously-allow-all", "-x", "{prompt_file_content}"}, false));
    add("goose", builtin_adapter("goose", {"run", "-i", "-"}, true));
    add("aider",
        builtin_adapter("aider", {"--message-file", "{prompt_file}", "--yes-always", "--no-auto-commits"}, false));
    // No command and no arguments: in Export mode the prompts are handed to the user instead of to
    // a program.
    AdapterConfig manual;
    manual.mode = AdapterMode::Export;
    manual.trusted = true;
    add("manual", std::move(manual));
    return m;
}

}  // namespace zorv::project
