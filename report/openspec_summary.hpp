#pragma once
// The OpenSpec parts of the review summary and of the status record, read
// afresh from the project's OpenSpec tree and spec reports.
#include <optional>

#include <nlohmann/json.hpp>

#include "project/project.hpp"

namespace zorv::report {

// The review's OpenSpec summary: active_changes, by_capability, by_status,
// capabilities, requirements, stale_changes. Absent when OpenSpec is off, no
// tree is found or the tree cannot be read. Never fails.
std::optional<nlohmann::json> review_openspec_summary(const project::Project& project);

// The status record's requirement compliance: by_capability, requirements,
// stale_changes, total_requirements, totals, unknown_ids. Absent as above.
// Never fails.
std::optional<nlohmann::json> status_compliance(const project::Project& project);

}  // namespace zorv::report
