#include "report/openspec_summary.hpp"

namespace zorv::report {

// The OpenSpec reader is not part of this build yet: no tree is ever found.
std::optional<nlohmann::json> review_openspec_summary(const project::Project&) { return std::nullopt; }
std::optional<nlohmann::json> status_compliance(const project::Project&) { return std::nullopt; }

}  // namespace zorv::report
