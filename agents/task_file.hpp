#pragma once
// Task files: one Markdown file per task in the working area's tasks folder,
// front matter (task_id, type, module, status, depends_on) plus a body with
// the objective, what to read, what to produce and the fixed agent rules.
// Everything here is a pure function on text; nothing touches the disk.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project/config.hpp"
#include "knowledge/frontmatter.hpp"
#include "project/state.hpp"

namespace zorv::agents {

enum class TaskKind {
    Overview,
    Module,
    Feature,
    Contradictions,
    Tests,
    Glossary,
    UserManual,
    Agents,
    SpecCompliance,
    SpecBaseline,
};

// "overview", "module", ..., "spec-baseline".
std::string_view task_kind_text(TaskKind kind);

// A task as planned, before it is written.
struct PlannedTask {
    std::string task_id;
    TaskKind kind = TaskKind::Overview;
    std::optional<std::string> module;  // module names joined with ","
    project::TaskStatus status = project::TaskStatus::Pending;
    std::vector<std::string> depends_on;
    std::vector<std::string> inputs;
    std::vector<std::string> produce;  // an item may end with " (opcional)"
    std::string objective;
    bool operator==(const PlannedTask&) const = default;
};

// A task file as read back.
struct TaskFile {
    std::string task_id;
    std::string type;    // empty when missing
    std::string status;  // "pending" when missing
    std::vector<std::string> depends_on;
    std::vector<std::string> produce;   // items cut before " (" and trimmed
    std::vector<std::string> optional;  // the items marked "(opcional)", cut the same way
    std::optional<std::string> module;  // absent when missing, not text, empty or "null"
    bool operator==(const TaskFile&) const = default;
};

// The light reading of a task file's front matter.
struct TaskHeader {
    std::string task_id;
    std::optional<std::string> type;
    std::string status;  // "pending" when missing
    bool operator==(const TaskHeader&) const = default;
};

// What the fixed rules of every task file mention.
struct TaskRules {
    std::string knowledge;  // paths.knowledge without trailing "/"
    std::string link_style;
    std::vector<std::string> secret_patterns;
};

// 1 to 128 ASCII letters, digits, "-" and "_", not beginning with "-".
bool is_valid_task_id(std::string_view id);

TaskRules knowledge_prefix(const project::VelmoraConfig& config);

// A front-matter value for `text`: the text itself when YAML reads it back as
// the same text and it holds no zero-width or bidirectional mark, else a
// double-quoted YAML string with escapes.
std::string yaml_field_value(std::string_view text);

// The whole text of a task file.
std::string render_task_file(const PlannedTask& task, const TaskRules& rules);

// Reads a task file; nothing when the text is not one (no front matter that
// parses, or a missing or invalid `task_id`).
std::optional<TaskFile> parse_task_file(std::string_view text);

// The raw items of the "# Produce" sections of a task body, in file order.
std::vector<std::string> produce_items(std::string_view body);

// `task_id` (any text), `type` and `status`; nothing without front matter or id.
std::optional<TaskHeader> parse_task_header(std::string_view text);

// The text with its front-matter `status` set to `status`.
std::string set_status_field(std::string_view text, std::string_view status);

// The task file text after an answer: trailing white space trimmed, the
// "# Respuestas" heading added when missing, then the entry.
std::string render_answer_entry(std::string_view text, const std::optional<std::string>& question,
                                std::string_view answer, std::string_view date);

// Whether a comma-separated list holds `value` (pieces trimmed).
bool list_contains(const std::optional<std::string>& list, std::string_view value);

}  // namespace zorv::agents
