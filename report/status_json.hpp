#pragma once
// The status document: the status record as pretty-printed JSON with every
// key always present (null for absent values), and the one-line text form.
// 128-bit durations are written digit by digit and never pass through a JSON
// library number.
#include <optional>
#include <string>
#include <vector>

#include "report/status.hpp"
#include "util/json_writer.hpp"

namespace zorv::report {

// The task summaries as a pretty JSON array, without a final line feed.
// Throws platform::Error for a path that is not UTF-8.
std::string task_list_json(const std::vector<StatusTask>& tasks);

// The whole document with its final line feed, assembled in memory. Throws
// platform::Error for a path that is not UTF-8.
std::string status_json(const ProjectStatus& status);

// "{name} · agente {active} · {progress}% · {n} tareas · {n} hallazgos · {n} notas\n"
std::string status_line(const ProjectStatus& status);

}  // namespace zorv::report
