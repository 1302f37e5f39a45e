#pragma once
// Project folders for tests: a project's configuration written into a folder,
// and a small opened project in a temporary folder for unit tests of command
// bodies and knowledge helpers: `repo/` with velmora-doc.toml, the per-user
// directory and HOME pointed into the same temporary folder.
#include <filesystem>
#include <functional>
#include <string>

#include "project/config.hpp"
#include "project/project.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/env.hpp"

namespace zorv::testing {

// Writes `velmora-doc.toml` with every default and this id and name into
// `dir`; returns what it wrote.
inline project::VelmoraConfig make_project(const std::filesystem::path& dir, const std::string& id,
                                           const std::string& name) {
    std::filesystem::create_directories(dir);
    auto config = project::new_project_config();
    config.project.id = id;
    config.project.name = name;
    project::save_config(config, dir / "velmora-doc.toml");
    return config;
}

// The project of `make_project` in `sb.repo`, its configuration then
// changed by `edit` when one is given: returns its working area, found with
// `sb`'s per-user folder before the edit (so that a configuration the test
// wants refused has one too).
inline std::filesystem::path make_sandbox_project(const Sandbox& sb, const std::string& id, const std::string& name,
                                                  const std::function<void(project::VelmoraConfig&)>& edit = {}) {
    auto config = make_project(sb.repo, id, name);
    std::filesystem::path workspace;
    {
        ScopedConfigDir scoped(sb);
        workspace = project::open_project_dir(sb.repo).workspace;
    }
    if (edit) {
        edit(config);
        project::save_config(config, sb.repo / "velmora-doc.toml");
    }
    return workspace;
}

class ProjectFixture {
public:
    ProjectFixture()
        : env_((tmp_.path() / "cfg").string(), (tmp_.path() / "home").string()), root(tmp_.path() / "repo") {
        std::filesystem::create_directories(root);
        std::filesystem::create_directories(tmp_.path() / "home");
        config = project::new_project_config();
        config.project.id = "1a2b3c4d-0000-4000-8000-000000000000";
        config.project.name = "Demo";
    }

    // Writes the configuration and opens the project.
    project::Project open() {
        project::save_config(config, root / "velmora-doc.toml");
        return project::open_project_dir(root);
    }
    // Writes a file below the repository.
    void write(const std::string& rel, const std::string& text) const { write_text(root / rel, text); }
    std::string read(const std::string& rel) const { return read_text(root / rel); }

    const std::filesystem::path& tmp() const { return tmp_.path(); }

private:
    TempDir tmp_;
    ScopedConfigDir env_;

public:
    std::filesystem::path root;
    project::VelmoraConfig config;
};

}  // namespace zorv::testing
