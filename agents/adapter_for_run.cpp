/*
 * Copies the named adapter from the configuration, sets the requested model on the copy, and
 * throws for an unknown name or, when approval is required, for a headless adapter not marked
 * trusted.
 */
#include "agents/adapter_for_run.hpp"

#include <fmt/format.h>

#include "agents/adapter_check.hpp"
#include "platform/error.hpp"

namespace zorv::agents {

project::AdapterConfig adapter_for_run(const project::VelmoraConfig& config, std::string_view name,
                                       const std::optional<std::string>& model, AdapterLookup lookup) {
    const auto found = config.agent.adapters.find(std::string(name));
    if (found == config.agent.adapters.end()) {
        throw platform::Error(
            fmt::format("adaptador '{}' no definido{}", name, lookup.name_config_file ? " en velmora-doc.toml" : ""));
    }
    // A copy, so the model override never reaches config. An engaged model replaces the configured
    // one even when it is an empty string.
    project::AdapterConfig adapter = found->second;
    if (model) adapter.model = *model;
    if (lookup.require_approval && adapter.mode == project::AdapterMode::Headless && !adapter.trusted) {
        throw platform::Error(untrusted_adapter_message(name));
    }
    return adapter;
}

}  // namespace zorv::agents
