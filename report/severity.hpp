#pragma once
// The severity scale of findings, shared by the HTML report and the Markdown
// status pages: the four known keys in order, their ranks and Spanish labels,
// and the order in which the report lists findings.
#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "report/status.hpp"

namespace zorv::report {

struct SeverityLevel {
    std::string_view key;  // matched exactly, byte for byte
    unsigned rank;
    std::string_view label;  // plural Spanish label of the Markdown pages
};

inline constexpr std::array<SeverityLevel, 4> kSeverityScale{{
    {"critical", 0, "Críticos"},
    {"high", 1, "Altos"},
    {"medium", 2, "Medios"},
    {"low", 3, "Bajos"},
}};

// The rank of a severity text: 0 to 3 for the scale's keys, else 9.
unsigned severity_key_rank(std::string_view severity);

// The findings in report order: by severity_rank ascending (open before the
// rest within a rank), ties in record order. The record is not reordered.
std::vector<const StatusFinding*> findings_in_report_order(const std::vector<StatusFinding>& findings);

// The number of findings whose state is exactly "open" or "confirmed".
std::uint64_t open_count(const ProjectStatus& status);

}  // namespace zorv::report
