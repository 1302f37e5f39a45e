/*
 * Joins every requirement of the OpenSpec capabilities with the spec report carrying the same id.
 * Each requirement becomes one row whose status is either a recognised report status or
 * "unevaluated". Those statuses are tallied per capability and overall. Report ids that match no
 * requirement, and active changes past the age threshold, are listed as well. compliance_json
 * turns the finished report into JSON with fixed key order.
 */
#include "openspec/compliance.hpp"

#include <array>
#include <set>
#include <string_view>

namespace zorv::openspec {

namespace {

// Only these exact strings are taken from a report. Any other value, including "unevaluated", a
// different letter case or trailing spaces, leaves the row unevaluated.
constexpr std::array<std::string_view, 4> kCountedStatuses = {"implemented", "partial", "not-found", "contradicted"};

bool is_counted_status(std::string_view status) {
    for (auto s : kCountedStatuses) {
        if (s == status) return true;
    }
    return false;
}

// StatusCounts is an ordered map, so status keys come out in ascending order. An empty map gives
// {}.
nlohmann::ordered_json counts_json(const StatusCounts& counts) {
    auto object = nlohmann::ordered_json::object();
    for (const auto& [status, count] : counts) object[status] = count;
    return object;
}

}  // namespace

// An unknown age is never stale, and the comparison is strict: with a threshold of 30, an age of
// 30 is not stale and 31 is.
bool is_stale(const std::optional<std::uint64_t>& age_days, std::uint64_t stale_change_days) {
    return age_days && *age_days > stale_change_days;
}

ComplianceReport build_compliance(const OpenSpecInfo& info, const ReportMap& reports, std::uint64_t stale_change_days) {
    ComplianceReport report;
    std::set<std::string, std::less<>> known;
    for (const auto& capability : info.capabilities) {
        // operator[] creates both entries up front, so a capability without requirements still
        // appears with empty counts and an empty row list.
        auto& counts = report.by_capability[capability.name];
        auto& rows = report.requirements[capability.name];
        for (const auto& requirement : capability.requirements) {
            known.insert(requirement.id);
            // Evidence and finding are copied only together with a counted status. An unrecognised
            // status therefore also drops whatever evidence and finding the report carried.
            ComplianceEntry row{requirement.id, requirement.title, "unevaluated", {}, std::nullopt};
            auto found = reports.find(requirement.id);
            if (found != reports.end() && is_counted_status(found->second.status)) {
                row.status = found->second.status;
                row.evidence = found->second.evidence;
                row.finding = found->second.finding;
            }
            // Counts are keyed by the final status, so only statuses that actually occur get a
            // key.
            ++counts[row.status];
            ++report.totals[row.status];
            rows.push_back(std::move(row));
            ++report.total_requirements;
        }
    }
    // Every report whose id matches no requirement is listed, whatever its status. Requirements
    // sharing an id all count as known.
    for (const auto& [id, unused] : reports) {
        if (known.find(id) == known.end()) report.unknown_ids.push_back(id);
    }
    // Only active changes are checked; archived changes never appear in stale_changes.
    for (const auto& change : info.changes) {
        if (is_stale(change.age_days, stale_change_days)) report.stale_changes.push_back(change.name);
    }
    return report;
}

// Reads the reports from the "specs" folder under the project's knowledge path and applies the
// configured stale_change_days threshold.
ComplianceReport load_compliance(const project::Project& project, const OpenSpecInfo& info) {
    auto reports = load_spec_reports(project::knowledge_path(project) / "specs");
    return build_compliance(info, reports, project.config.openspec.stale_change_days);
}

// ordered_json keeps insertion order, so the top-level keys come out in the order assigned here,
// while capability names follow the ascending order of the maps.
nlohmann::ordered_json compliance_json(const ComplianceReport& report) {
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    auto by_capability = nlohmann::ordered_json::object();
    for (const auto& [name, counts] : report.by_capability) by_capability[name] = counts_json(counts);
    doc["by_capability"] = std::move(by_capability);
    doc["totals"] = counts_json(report.totals);
    doc["total_requirements"] = report.total_requirements;
    auto requirements = nlohmann::ordered_json::object();
    for (const auto& [name, rows] : report.requirements) {
        auto array = nlohmann::ordered_json::array();
        for (const auto& row : rows) {
            nlohmann::ordered_json entry = nlohmann::ordered_json::object();
            entry["id"] = row.id;
            entry["title"] = row.title;
            entry["status"] = row.status;
            entry["evidence"] = row.evidence;
            // A missing finding is written as an explicit null rather than omitted, so every entry
            // has the same five keys.
            entry["finding"] = row.finding ? nlohmann::ordered_json(*row.finding) : nlohmann::ordered_json(nullptr);
            array.push_back(std::move(entry));
        }
        requirements[name] = std::move(array);
    }
    doc["requirements"] = std::move(requirements);
    doc["unknown_ids"] = report.unknown_ids;
    doc["stale_changes"] = report.stale_changes;
    return doc;
}

}  // namespace zorv::openspec
