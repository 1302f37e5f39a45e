#pragma once
// The project configuration `velmora-doc.toml`: the record, its defaults, and
// loading, validating and writing it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "project/adapter.hpp"
#include "project/error.hpp"

namespace zorv::project {

struct ProjectSection {
    std::string id;
    std::string name;
    std::string language = "es";
    bool operator==(const ProjectSection&) const = default;
};

struct PathsSection {
    std::string knowledge = "knowledge";
    std::string docs = "docs";
    std::vector<std::string> exclude;
    bool operator==(const PathsSection&) const = default;
};

struct ScanSection {
    bool git_history = true;
    std::uint64_t max_file_size_kb = 512;
    std::vector<std::string> secrets_patterns;
    bool operator==(const ScanSection&) const = default;
};

struct PlanSection {
    std::size_t max_files_per_task = 40;
    std::uint64_t max_bytes_per_task = 400000;
    std::vector<std::string> priority;
    std::string size = "auto";
    bool operator==(const PlanSection&) const = default;
};

struct LinksSection {
    std::string style = "wikilink";
    bool operator==(const LinksSection&) const = default;
};

struct AgentSection {
    std::string default_ = "manual";  // `default` in the file
    std::uint64_t timeout_secs = 900;
    std::uint32_t retries = 1;
    AdapterMap adapters;
    bool operator==(const AgentSection&) const = default;
};

struct SiteSection {
    bool enabled = true;
    bool include_knowledge = true;
    bool include_specs = true;
    bool operator==(const SiteSection&) const = default;
};

struct OpenSpecSection {
    std::string enabled = "auto";
    std::string path = "openspec";
    bool validate_with_cli = true;
    std::string baseline = "change";
    std::uint64_t stale_change_days = 30;
    bool operator==(const OpenSpecSection&) const = default;
};

struct ContextSection {
    std::vector<std::string> adapters;
    bool skills = true;
    bool operator==(const ContextSection&) const = default;
};

struct VelmoraConfig {
    ProjectSection project;
    PathsSection paths;
    ScanSection scan;
    PlanSection plan;
    LinksSection links;
    AgentSection agent;
    SiteSection site;
    OpenSpecSection openspec;
    ContextSection context;
    bool operator==(const VelmoraConfig&) const = default;
};

// The 5 default exclude patterns and the 22 default secret patterns, fresh on each call.
std::vector<std::string> default_exclude_patterns();
std::vector<std::string> default_secret_patterns();

// Section defaults: the record that stands in for a section absent from the file.
PathsSection default_paths_section();
ScanSection default_scan_section();
PlanSection default_plan_section();
AgentSection default_agent_section();  // adapters: builtin_adapters()
OpenSpecSection default_openspec_section();
LinksSection default_links_section();
SiteSection default_site_section();
ContextSection default_context_section();

// A random version 4 UUID in lowercase hyphenated form (36 characters).
std::string new_project_id();

// Every section at its section default; `project` stays empty.
VelmoraConfig config_section_defaults();
// A configuration with every default and a fresh project id; `name` is empty.
VelmoraConfig new_project_config();

// Reads, completes, validates and marks the configuration file at `path`.
// Throws CoreError: Io (unreadable, not UTF-8), TomlDe (syntax, shape),
// InvalidConfig (a validation rule).
VelmoraConfig load_config(const std::filesystem::path& path);

// Throws CoreError::InvalidConfig with the first rule the configuration breaks.
void validate_config(const VelmoraConfig& config);

// Whether a path component names a git folder (".git" in any letter case).
// The configured folders never lie inside one: `scan` and `sync` would write
// notes into git's own data.
bool is_git_folder_name(std::string_view component);
// The refusal of a configured folder inside a git folder:
// "{key} = '{value}' no puede estar dentro de la carpeta .git".
CoreError folder_inside_git_error(std::string_view key, std::string_view value);

// The project's OpenSpec folder: `root` joined with `openspec.path`.
std::filesystem::path openspec_dir(const VelmoraConfig& config, const std::filesystem::path& root);
// Whether OpenSpec features are on ("auto": a specs or changes folder exists).
bool openspec_enabled(const VelmoraConfig& config, const std::filesystem::path& root);

// The whole configuration as TOML text. Throws CoreError::TomlSer for an
// integer that TOML cannot hold.
std::string write_config_toml(const VelmoraConfig& config);

// One adapter as the configuration writer writes it: the table
// [agent.adapters.<name>] with its keys in declaration order (absent optional
// values and empty `interactive_args` left out), then its `env` table.
// Throws CoreError::TomlSer for an integer that TOML cannot hold.
std::string write_adapter_toml(std::string_view name, const AdapterConfig& adapter);

// Writes the configuration to `path`, replacing the file atomically.
// Throws CoreError::TomlSer (nothing written) or CoreError::Io.
void save_config(const VelmoraConfig& config, const std::filesystem::path& path);

}  // namespace zorv::project
