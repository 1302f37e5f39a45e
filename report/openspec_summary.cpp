#include "report/openspec_summary.hpp"

#include "openspec/compliance.hpp"
#include "openspec/tree.hpp"
#include "project/config.hpp"

namespace zorv::report {

namespace {

// The project's OpenSpec tree; nothing when OpenSpec is off, no tree is found
// or the tree cannot be read (the reason is not shown).
std::optional<openspec::OpenSpecInfo> find_tree(const project::Project& project) {
    if (!project::openspec_enabled(project.config, project.root)) return std::nullopt;
    try {
        return openspec::detect_openspec(project.root, project.config.openspec.path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<nlohmann::json> review_openspec_summary(const project::Project& project) {
    auto info = find_tree(project);
    if (!info) return std::nullopt;
    const openspec::ComplianceReport report = openspec::load_compliance(project, *info);
    // A generic value: members come out in the byte order of their keys.
    nlohmann::json summary = nlohmann::json::object();
    nlohmann::json active = nlohmann::json::array();
    for (const auto& change : info->changes) active.push_back(change.name);
    summary["active_changes"] = std::move(active);
    summary["by_capability"] = report.by_capability;
    summary["by_status"] = report.totals;
    summary["capabilities"] = info->capabilities.size();
    summary["requirements"] = report.total_requirements;
    summary["stale_changes"] = report.stale_changes;
    return summary;
}

std::optional<nlohmann::json> status_compliance(const project::Project& project) {
    auto info = find_tree(project);
    if (!info) return std::nullopt;
    // Held as a generic value, so every object lists its keys in byte order.
    return nlohmann::json(openspec::compliance_json(openspec::load_compliance(project, *info)));
}

}  // namespace zorv::report
