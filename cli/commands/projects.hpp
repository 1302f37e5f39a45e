#pragma once
// `zorv projects`: list, add, discover and prune entries of the per-user registry.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/args.hpp"
#include "project/registry.hpp"

namespace zorv::cli {

// Runs one `projects` subcommand. Results go to standard output; the prune
// question and the notices of opening projects go to standard error.
void cmd_projects(ProjectsCommand command);

// One line of `projects list`.
struct ProjectRow {
    project::RegistryEntry entry;
    bool available = false;
    std::optional<std::int64_t> progress;
    std::optional<std::uint64_t> open_findings;
    std::optional<std::string> compliance;
    std::optional<std::string> agent;
};

// The table of `projects list` (header and one line per row); the
// "no hay proyectos registrados" line when there are no rows.
std::string render_projects_text(const std::vector<ProjectRow>& rows);

// "implemented/total" from an OpenSpec summary object holding `requirements`
// and `by_status.implemented`; nothing when it does not have that shape.
std::optional<std::string> compliance_text(const nlohmann::json& openspec);

}  // namespace zorv::cli
