#pragma once
// Requirement compliance: every requirement of the OpenSpec capabilities with
// the status the spec reports give it, counts per status and per capability,
// report ids that match no requirement, and the active changes gone stale.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "openspec/spec_report.hpp"
#include "openspec/tree.hpp"
#include "project/project.hpp"

namespace zorv::openspec {

// "implemented", "partial", "not-found", "contradicted", or "unevaluated".
struct ComplianceEntry {
    std::string id;
    std::string title;
    std::string status;
    std::vector<std::string> evidence;
    std::optional<std::string> finding;
    bool operator==(const ComplianceEntry&) const = default;
};

// Status -> count; only statuses that occur.
using StatusCounts = std::map<std::string, std::uint64_t>;

struct ComplianceReport {
    std::map<std::string, StatusCounts> by_capability;  // every capability, even without requirements
    StatusCounts totals;
    std::uint64_t total_requirements = 0;
    std::map<std::string, std::vector<ComplianceEntry>> requirements;  // every capability
    std::vector<std::string> unknown_ids;                              // report ids matching no requirement, ascending
    std::vector<std::string> stale_changes;  // active changes older than the threshold, in input order
    bool operator==(const ComplianceReport&) const = default;
};

// Joins the requirements of `info` with the reports by id. Cannot fail.
ComplianceReport build_compliance(const OpenSpecInfo& info, const ReportMap& reports, std::uint64_t stale_change_days);

// The reports under <knowledge>/specs joined with `info`, with the project's
// `openspec.stale_change_days`. Cannot fail (bad report items only warn).
ComplianceReport load_compliance(const project::Project& project, const OpenSpecInfo& info);

// Whether an active change of this age counts as stale (strictly older than the threshold).
bool is_stale(const std::optional<std::uint64_t>& age_days, std::uint64_t stale_change_days);

// The JSON form: by_capability, totals, total_requirements, requirements,
// unknown_ids, stale_changes.
nlohmann::ordered_json compliance_json(const ComplianceReport& report);

}  // namespace zorv::openspec
