#pragma once
// `zorv init`: turns a folder into a project. Writes `velmora-doc.toml`, the
// knowledge tree with its note templates and memory notes, the working area,
// the agent context files and the site skeleton, then registers the project.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/args.hpp"

namespace zorv::cli {

// Runs the command. Questions, notices and warnings go to standard error; the
// three closing lines to standard output. With `yes` nothing is asked and
// nothing is printed before the configuration is written.
void cmd_init(InitArgs args);

// The folder's last component as text (bytes that are not UTF-8 replaced),
// "proyecto" for a folder without one (the root).
std::string default_project_name(const std::filesystem::path& root);

// The default agent among the available adapters (in name order): the first
// that is not "manual", else "manual".
std::string detected_default_agent(const std::vector<std::string>& available);

// `context.adapters` of a new project: the `--adapters` list when given, else
// ["claude"] for the agent "claude" and nothing for any other.
std::vector<std::string> init_context_adapters(const std::vector<std::string>& given, std::string_view agent);

}  // namespace zorv::cli
