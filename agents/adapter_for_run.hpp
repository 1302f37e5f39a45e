#pragma once
// The adapter a command runs an agent with: looked up in the configuration,
// given the model asked for, and refused when it may not run unattended.
#include <optional>
#include <string>
#include <string_view>

#include "project/adapter.hpp"
#include "project/config.hpp"

namespace zorv::agents {

// How the adapter is looked up.
struct AdapterLookup {
    // A headless adapter must be approved (a dry run starts nothing).
    bool require_approval = true;
    // The error for an unknown adapter names the configuration file.
    bool name_config_file = false;
};

// A copy of the adapter `name` of `config`, carrying `model` when one is
// given. Throws platform::Error: "adaptador '<name>' no definido" (with " en
// velmora-doc.toml" when `lookup.name_config_file`) when there is none, and the
// refusal of untrusted_adapter_message for a headless adapter that is not
// approved when `lookup.require_approval`.
project::AdapterConfig adapter_for_run(const project::VelmoraConfig& config, std::string_view name,
                                       const std::optional<std::string>& model, AdapterLookup lookup = {});

}  // namespace zorv::agents
