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

// A writer whose texts must be UTF-8; any other text (in practice a path
// that is not UTF-8) fails with platform::Error "path contains invalid UTF-8
// characters".
util::JsonWriter status_json_writer();

// Writes the task summaries as the next value: a JSON array of objects with
// id, kind, module, status, depends_on, produce, question, file, log, last_run.
void write_task_list_json(util::JsonWriter& writer, const std::vector<StatusTask>& tasks);
// The task summaries as a pretty JSON array, without a final line feed.
// Throws platform::Error for a path that is not UTF-8.
std::string task_list_json(const std::vector<StatusTask>& tasks);

// Each writes its member into the open top-level object.
void write_questions_json(util::JsonWriter& writer, const StatusQuestions& questions);
void write_timing_json(util::JsonWriter& writer, const StatusTiming& timing);
void write_inventory_summary_json(util::JsonWriter& writer, const std::optional<InventorySummary>& inventory);

// The whole document with its final line feed, assembled in memory. Throws
// platform::Error for a path that is not UTF-8.
std::string status_json(const ProjectStatus& status);

// "{name} · agente {active} · {progress}% · {n} tareas · {n} hallazgos · {n} notas\n"
std::string status_line(const ProjectStatus& status);

}  // namespace zorv::report
