#pragma once
// `zorv agent use`: makes an adapter the project's active agent by editing
// `velmora-doc.toml` in place (only `agent.default`, the adapter's `model` and,
// when asked or needed, the adapter's whole table change), then hands the
// tasks left for manual work back to a headless agent.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/adapter_check.hpp"
#include "cli/args.hpp"
#include "project/project.hpp"

namespace zorv::cli {

// Runs the command on an opened project (the dispatcher holds the project
// lock "agent use"). Everything it prints goes to standard output; the spinner
// of the availability check goes to standard error.
void cmd_agent_use(project::Project& project, AgentUse args);

// What the edit did to the adapter's table.
enum class AdapterTableChange {
    Kept,   // the table in the file was kept (only `model` may change)
    Added,  // the predefined table was added
    Reset,  // the table in the file was replaced by the predefined one
};

// Edits the configuration text for `agent use` and returns the new text. The
// change made to the adapter's table is reported to `on_table` as soon as it
// is made, before the text is checked. `configured` holds the names of the
// project's configured adapters, for the error about an unknown name.
// Throws platform::Error: "velmora-doc.toml inválido" (with the parse error as
// cause), the refusals of an unknown or non-predefined name, "[agent.adapters]
// no es una tabla", and the reader's or validation's error when the edited
// text is not a valid configuration (see check_edited_config).
std::string edit_agent_config(std::string_view text, const AgentUse& args, const std::vector<std::string>& configured,
                              const std::function<void(AdapterTableChange)>& on_table = {});

}  // namespace zorv::cli
