#pragma once
// The working state `state.json` of a project: file hashes, task statuses,
// the source-to-notes index, stale notes, agent runs and open questions.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/u128.hpp"

namespace zorv::project {

// The status of a task, as written in task files and in `State::tasks`.
enum class TaskStatus { Pending, Running, Done, Failed, Manual, Question };

// All statuses in the order of the status table.
inline constexpr std::array<TaskStatus, 6> kTaskStatuses = {TaskStatus::Pending, TaskStatus::Running,
                                                            TaskStatus::Done,    TaskStatus::Failed,
                                                            TaskStatus::Manual,  TaskStatus::Question};

// "pending", "running", "done", "failed", "manual" or "question".
std::string_view task_status_text(TaskStatus status);

using util::u128;

// One task's result within a run.
struct TaskRun {
    std::string task_id;
    std::string status;
    u128 duration_ms = 0;
    std::optional<std::int32_t> exit_code;
    std::uint32_t attempts = 0;
    std::optional<std::string> reason;

    bool operator==(const TaskRun&) const = default;
};

// One run of the agents.
struct RunRecord {
    std::string run_id;
    std::string started_at;
    std::optional<std::string> finished_at;
    std::string agent;
    std::vector<std::string> tasks_done;
    std::vector<std::string> tasks_failed;
    std::vector<TaskRun> tasks;

    bool operator==(const RunRecord&) const = default;
};

// The working state. Maps are ordered byte-wise, as they are written.
struct State {
    std::uint32_t version = 1;
    std::map<std::string, std::string> file_hashes;
    std::map<std::string, std::string> tasks;
    std::map<std::string, std::vector<std::string>> source_to_notes;
    std::vector<std::string> stale_notes;
    std::vector<RunRecord> runs;
    std::map<std::string, std::string> questions;

    bool operator==(const State&) const = default;
};

// The JSON text of a state, exactly as `save_state` writes it (two-space
// indentation, no final line break). Throws CoreError::json for text that is
// not UTF-8.
std::string state_to_json(const State& state);

// Parses the JSON text of a state (object or array form; unknown keys are
// skipped, repeated fields refused). Throws CoreError::json.
State state_from_json(std::string_view text);

// The members of a state that a reader keeps (the version always).
struct StateMembers {
    bool file_hashes = true;
    bool tasks = true;
    bool source_to_notes = true;
    bool stale_notes = true;
    bool runs = true;
    bool questions = true;
};

// Reads the JSON text of a state in one pass, keeping the members of `keep`;
// the others are checked as the full reader checks them, but not kept (they
// stay empty). When it gives a state, it is the one `state_from_json` gives,
// less the members not kept. Nothing when the full reader must decide: a text
// it would refuse, or the array form.
std::optional<State> state_members_from_json(std::string_view text, const StateMembers& keep);

// The backup copy beside a state file: the extension replaced by "json.bak".
std::filesystem::path state_backup_path(const std::filesystem::path& path);

// Loads the state at `path`. A missing file gives a fresh state (version 1).
// A damaged file is read from its backup copy instead, with a notice on
// standard error; nothing is written. A stored version 0 reads as 1.
// Throws CoreError: Io (the file cannot be inspected or read, or is not
// UTF-8), Json (damaged and no usable backup copy: the file's own error).
State load_state(const std::filesystem::path& path);

// `load_state` for a reader of a few members: the same state less the
// members `keep` leaves out, the same errors and the same recovery, but the
// members left out cost no copy. For the commands that only read the state;
// those that write it back load it whole.
State load_state_members(const std::filesystem::path& path, const StateMembers& keep);

// Replaces the state file atomically, first copying the current file to the
// backup copy when it holds a readable state. Throws CoreError (Io, Json).
void save_state(const State& state, const std::filesystem::path& path);

// The notes that cite any of `sources`, each once, in order of first appearance.
std::vector<std::string> notes_for_sources(const State& state, const std::vector<std::string>& sources);

}  // namespace zorv::project
