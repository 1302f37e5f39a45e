#pragma once
// `zorv agent`: list the adapters with their availability, test them, and
// approve or withdraw the approval of a user-defined adapter for a project.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "agents/adapter_check.hpp"
#include "cli/args.hpp"
#include "project/config.hpp"
#include "project/project.hpp"

namespace zorv::cli {

// `agent list`: checks every adapter under a spinner, then prints the table.
void cmd_agent_list(const project::VelmoraConfig& config);
// `agent test [--agent NAME]`: one check line and the lint warnings per adapter.
void cmd_agent_test(const project::VelmoraConfig& config, const AgentTest& args);
// `agent trust NAME [--yes]`: shows the definition and, once confirmed, approves it.
void cmd_agent_trust(const project::Project& project, const AgentTrust& args);
// `agent untrust NAME`: withdraws the approval of NAME for this project.
void cmd_agent_untrust(const project::Project& project, const AgentUntrust& args);

// The text of `agent list` for the configuration's adapters and their checks
// (one check per adapter, in map order).
std::string render_agent_list(const project::VelmoraConfig& config, const std::vector<agents::AdapterCheck>& checks);

// The definition that `agent trust` shows before asking, ending with the
// warning about running on the user's machine.
std::string render_adapter_definition(std::string_view name, const std::filesystem::path& root,
                                      const project::AdapterConfig& adapter);

// Repository text made safe to show on a terminal: backslash escapes for
// tab, line feed, carriage return and NUL, and `\u{hex}` for the other
// control characters and the invisible format characters (zero-width and
// bidirectional). Ordinary text, `"` and `\` among it, is shown as written
// (a Windows path keeps its single backslashes).
std::string escape_for_terminal(std::string_view text);
// `["a", "b"]`: each item escaped as above and quoted, a `"` or `\` in it
// preceded by a backslash; `[]` when empty.
std::string quoted_list(const std::vector<std::string>& items);

}  // namespace zorv::cli
