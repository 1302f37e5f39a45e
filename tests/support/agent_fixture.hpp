#pragma once
// Fixtures for end-to-end tests that run agents: a sandbox with the fake agent
// installed as `claude` first on its PATH and the per-user directory visible to
// the test process; AgentProjectTest adds a project in the sandbox's repository
// whose default agent is `claude`. After each test no agent, and nothing an
// agent started, may be left running.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "project/config.hpp"
#include "project/workspace.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/env.hpp"
#include "tests/support/fake_agent.hpp"

namespace zorv::testing {

class FakeAgentTest : public ::testing::Test {
public:  // case tables reach the fixture through a reference to it
    void TearDown() override {
        // No agent and nothing it started may be left running.
        EXPECT_EQ(agent.processes_left(), std::vector<std::string>{});
    }

    // Installs the fake agent as `claude` and puts it first on the sandbox's
    // PATH with its plan and log (call agent.log_env before).
    void attach_agent() {
        agent.install("claude");
        agent.attach(sb);
    }

    Sandbox sb;
    FakeAgent agent{sb.root() / "agent"};
    ScopedConfigDir scoped{sb};
};

class AgentProjectTest : public FakeAgentTest {
public:
    // Writes velmora-doc.toml in the repository with every default, this id
    // and name, and `claude` as the default agent.
    void make_project(const std::string& id, const std::string& name) {
        config = project::new_project_config();
        config.project.id = id;
        config.project.name = name;
        config.agent.default_ = "claude";
        save();
    }
    // Writes `config` back to velmora-doc.toml.
    void save() { project::save_config(config, sb.repo / "velmora-doc.toml"); }
    std::filesystem::path workspace() const {
        return project::workspace_dir_for(config.project.id, config.project.name);
    }

    project::VelmoraConfig config;
};

}  // namespace zorv::testing
