#pragma once
// What an agent receives for one task: the prompt, and the argument list built
// from an adapter's template with the prompt placeholders and the model filled
// in. Pure text work: nothing is started here.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project/adapter.hpp"

namespace zorv::agents {

// The fixed text that opens every prompt.
inline constexpr std::string_view kPromptPreamble =
    "Eres un agente que ejecuta una tarea de velmora-doc en este repositorio. Sigue la tarea al pie de la letra "
    "y escribe los archivos indicados en `# Produce`.";

// The prompt of a task: the preamble, two line feeds, then the task text unchanged.
std::string task_prompt(std::string_view task_text);

// The program an adapter's `command` names, by which the model flag and the
// write-permission flags are chosen: its last path component ("claude" for
// "/usr/bin/claude"); nothing when there is no command or no final component.
// On Windows a backslash ends a component as "/" does, and the name is taken
// without the extension of a program file (.exe, .cmd, .bat, in any case)
// and in lower case, as Windows compares file names: C:\herramientas\Claude.exe
// is claude. Elsewhere the name is compared as written.
std::optional<std::string> adapter_program_name(const project::AdapterConfig& adapter);

// Each argument with "{prompt_file}" replaced by the path of the task file
// (its bytes, as given) and then "{prompt_file_content}" by the prompt. Same
// length and order: an argument stays one argument whatever it now holds.
std::vector<std::string> expand_prompt_placeholders(const std::vector<std::string>& args,
                                                    const std::filesystem::path& prompt_file,
                                                    std::string_view task_text);

// The headless command line: the adapter's `args` through both steps.
std::vector<std::string> headless_args(const project::AdapterConfig& adapter, const std::filesystem::path& prompt_file,
                                       std::string_view task_text);

// The interactive command line: the adapter's `interactive_args` through both steps.
std::vector<std::string> interactive_command_args(const project::AdapterConfig& adapter,
                                                  const std::filesystem::path& prompt_file, std::string_view task_text);

}  // namespace zorv::agents
