#pragma once
// Spec-report notes: knowledge notes of type "spec-report" whose front matter
// lists, requirement by requirement, how far the code implements it.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "knowledge/frontmatter.hpp"

namespace zorv::openspec {

struct RequirementReport {
    std::string id;
    std::string status;  // as written; its meaning is the compliance's business
    std::vector<std::string> evidence;
    std::optional<std::string> finding;
    bool operator==(const RequirementReport&) const = default;
};

// Requirement id -> the report read last for it, ordered by id bytes.
using ReportMap = std::map<std::string, RequirementReport>;

// Reads every "*.md" note of type "spec-report" in `folder` (not recursive),
// in byte order of the file names. Never fails: files that do not fit are
// passed over; an invalid `requirements` item is left out with the warning
// "aviso: <nota>: requirements[<i>] inválido, se ignora (<motivo>)" on stderr.
ReportMap load_spec_reports(const std::filesystem::path& folder);

// One `requirements` item. Throws project::CoreError (Yaml) whose message is
// the reason, e.g. "missing field `status`" or
// "invalid type: integer `5`, expected a string".
RequirementReport deserialize_requirement_report(const knowledge::YamlValue& value);

}  // namespace zorv::openspec
