#include "report/severity.hpp"

#include <algorithm>

namespace zorv::report {

namespace {

// The rank of any severity text that is not one of the scale's keys.
constexpr unsigned kUnrankedSeverity = 9;

}  // namespace

unsigned severity_key_rank(std::string_view severity) {
    for (const auto& level : kSeverityScale) {
        if (level.key == severity) return level.rank;
    }
    return kUnrankedSeverity;
}

// (rank of the finding's severity, whether its state differs from "open").
static std::pair<unsigned, bool> severity_rank(const StatusFinding& finding) {
    return {severity_key_rank(finding.severity), finding.state != "open"};
}

std::vector<const StatusFinding*> findings_in_report_order(const std::vector<StatusFinding>& findings) {
    std::vector<const StatusFinding*> order;
    order.reserve(findings.size());
    for (const auto& finding : findings) order.push_back(&finding);
    std::stable_sort(order.begin(), order.end(), [](const StatusFinding* a, const StatusFinding* b) {
        return severity_rank(*a) < severity_rank(*b);
    });
    return order;
}

std::uint64_t open_count(const ProjectStatus& status) {
    return static_cast<std::uint64_t>(
        std::count_if(status.findings.begin(), status.findings.end(),
                      [](const StatusFinding& f) { return f.state == "open" || f.state == "confirmed"; }));
}

}  // namespace zorv::report
