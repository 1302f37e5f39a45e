/*
 * Tests adapter_for_run against three adapters (approved headless, unapproved headless, export
 * mode): the model override and each refusal under each lookup option.
 */
#include "agents/adapter_for_run.hpp"

#include <gtest/gtest.h>

#include "agents/adapter_check.hpp"
#include "platform/error.hpp"

namespace zorv::agents {
namespace {

project::VelmoraConfig config_with_adapters() {
    project::VelmoraConfig config = project::new_project_config();
    // Clearing the defaults of new_project_config leaves exactly the three adapters added below.
    config.agent.adapters.clear();
    project::AdapterConfig approved;
    approved.command = "agente";
    approved.model = "lento";
    approved.trusted = true;
    config.agent.adapters["aprobado"] = approved;
    // Same command and model as the approved one; only trusted differs.
    project::AdapterConfig unapproved = approved;
    unapproved.trusted = false;
    config.agent.adapters["nuevo"] = unapproved;
    project::AdapterConfig exported;
    exported.mode = project::AdapterMode::Export;
    config.agent.adapters["manual"] = exported;
    return config;
}

// The thrown message, or "" when the adapter is accepted, so one table can hold both outcomes.
std::string error_of(const project::VelmoraConfig& config, const char* name, AdapterLookup lookup) {
    try {
        adapter_for_run(config, name, std::nullopt, lookup);
    } catch (const platform::Error& e) {
        return e.message();
    }
    return "";
}

TEST(AdapterForRun, CopiesTheAdapterWithTheModelAskedFor) {
    const auto config = config_with_adapters();
    EXPECT_EQ(adapter_for_run(config, "aprobado", std::nullopt).model, "lento");
    const auto adapter = adapter_for_run(config, "aprobado", std::string("rápido"));
    EXPECT_EQ(adapter.model, "rápido");
    EXPECT_EQ(adapter.command, "agente");
    EXPECT_EQ(config.agent.adapters.at("aprobado").model, "lento") << "the configuration is left alone";
}

TEST(AdapterForRun, RefusesUnknownAndUnapprovedAdapters) {
    const auto config = config_with_adapters();
    struct Case {
        const char* name;
        AdapterLookup lookup;
        std::string error;  // empty: accepted
    };
    // An unknown name fails whatever require_approval says. "nuevo" passes only without approval.
    // "manual", in Export mode, passes even with approval required, though its trusted flag is
    // never set.
    const Case cases[] = {
        {"nadie", {}, "adaptador 'nadie' no definido"},
        {"nadie", {.name_config_file = true}, "adaptador 'nadie' no definido en velmora-doc.toml"},
        {"nadie", {.require_approval = false}, "adaptador 'nadie' no definido"},
        {"nuevo", {}, untrusted_adapter_message("nuevo")},
        {"nuevo", {.require_approval = false}, ""},
        {"manual", {}, ""},
        {"aprobado", {}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(config, c.name, c.lookup), c.error)
            << c.name << " approval=" << c.lookup.require_approval << " file=" << c.lookup.name_config_file;
    }
}

}  // namespace
}  // namespace zorv::agents
