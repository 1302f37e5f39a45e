#include "agents/adapter_command.hpp"

#include <algorithm>
#include <array>

#include "platform/os.hpp"
#include "platform/path_text.hpp"

namespace zorv::agents {

namespace {

constexpr std::string_view kPromptFile = "{prompt_file}";
constexpr std::string_view kPromptFileContent = "{prompt_file_content}";
constexpr std::string_view kModel = "{model}";

// Programs that accept "--model <name>".
constexpr std::array<std::string_view, 9> kModelFlagPrograms = {
    "claude", "codex", "devin", "gemini", "qwen", "opencode", "agent", "copilot", "aider",
};

void replace_all(std::string& text, std::string_view token, std::string_view value) {
    std::size_t pos = 0;
    while ((pos = text.find(token, pos)) != std::string::npos) {
        text.replace(pos, token.size(), value);
        pos += value.size();
    }
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

}  // namespace

std::string task_prompt(std::string_view task_text) {
    std::string prompt;
    prompt.reserve(kPromptPreamble.size() + 2 + task_text.size());
    prompt.append(kPromptPreamble);
    prompt.append("\n\n");
    prompt.append(task_text);
    return prompt;
}

std::optional<std::string> adapter_program_name(const project::AdapterConfig& adapter) {
    if (!adapter.command) return std::nullopt;
    std::string_view command = *adapter.command;
    constexpr bool kWindows = platform::current_os() == platform::OsKind::Windows;
    // On Windows a backslash ends a component too, and so does the drive of a path
    // relative to that drive's folder ("C:claude").
    auto slash = command.find_last_of(kWindows ? "/\\" : "/");
    if (kWindows && slash == std::string_view::npos && command.size() >= 2 && command[1] == ':' &&
        ((command[0] >= 'A' && command[0] <= 'Z') || (command[0] >= 'a' && command[0] <= 'z'))) {
        slash = 1;
    }
    std::string_view last = slash == std::string_view::npos ? command : command.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") return std::nullopt;
    if (kWindows) {
        // The program file's extension is not part of the program's name:
        // claude.exe, and claude.cmd as npm installs it, are claude.
        for (std::string_view extension : {".exe", ".cmd", ".bat"}) {
            if (last.size() > extension.size() &&
                equals_ignoring_ascii_case(last.substr(last.size() - extension.size()), extension)) {
                last.remove_suffix(extension.size());
                break;
            }
        }
        // Nor is the case of its letters: Windows finds C:\tools\Claude.exe
        // by any spelling, so it is claude too.
        std::string name(last);
        for (char& c : name) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return name;
    }
    return std::string(last);
}

std::vector<std::string> expand_prompt_placeholders(const std::vector<std::string>& args,
                                                    const std::filesystem::path& prompt_file,
                                                    std::string_view task_text) {
    const std::string prompt = task_prompt(task_text);
    const std::string path = platform::utf8_of(prompt_file);
    std::vector<std::string> out;
    out.reserve(args.size());
    for (const auto& arg : args) {
        std::string expanded = arg;
        replace_all(expanded, kPromptFile, path);
        replace_all(expanded, kPromptFileContent, prompt);
        out.push_back(std::move(expanded));
    }
    return out;
}

// Applies the adapter's model (an empty model counts as none) to the list:
//  - no model: arguments that are exactly "{model}" are dropped;
//  - "{model}" somewhere: every occurrence is replaced by the model;
//  - otherwise, for the programs that take a model flag and when no argument
//    is exactly "-m" or "--model": "--model" and the model are added at the
//    end, or before a last argument "-" (the prompt on standard input).
static std::vector<std::string> inject_model(const project::AdapterConfig& adapter, std::vector<std::string> args) {
    if (!adapter.model || adapter.model->empty()) {
        std::erase(args, std::string(kModel));
        return args;
    }
    const std::string& model = *adapter.model;
    if (std::any_of(args.begin(), args.end(), [](const std::string& a) { return contains(a, kModel); })) {
        for (auto& arg : args) replace_all(arg, kModel, model);
        return args;
    }
    auto program = adapter_program_name(adapter);
    if (!program) return args;
    if (std::find(kModelFlagPrograms.begin(), kModelFlagPrograms.end(), *program) == kModelFlagPrograms.end()) {
        return args;
    }
    if (std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "-m" || a == "--model"; })) {
        return args;
    }
    auto at = !args.empty() && args.back() == "-" ? args.end() - 1 : args.end();
    args.insert(at, {"--model", model});
    return args;
}

std::vector<std::string> headless_args(const project::AdapterConfig& adapter, const std::filesystem::path& prompt_file,
                                       std::string_view task_text) {
    return inject_model(adapter, expand_prompt_placeholders(adapter.args, prompt_file, task_text));
}

std::vector<std::string> interactive_command_args(const project::AdapterConfig& adapter,
                                                  const std::filesystem::path& prompt_file,
                                                  std::string_view task_text) {
    return inject_model(adapter, expand_prompt_placeholders(adapter.interactive_args, prompt_file, task_text));
}

}  // namespace zorv::agents
