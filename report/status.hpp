#pragma once
// The status record of a project: everything the program knows about it in
// one read-only value, built afresh from disk on every call. `status`,
// `report`, `preview`, the site's status pages and `task list --format json`
// read it.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "project/project.hpp"
#include "project/state.hpp"
#include "report/status_inventory.hpp"
#include "util/u128.hpp"

namespace zorv::report {

using util::u128;

struct StatusProject {
    std::string name;
    std::string id;
    std::filesystem::path root;
    std::filesystem::path workspace;
    std::filesystem::path knowledge;
    bool has_inventory = false;
    // The docs folder, whose own pages the site's copies keep apart from.
    std::filesystem::path docs = {};
};

struct StatusAgent {
    std::string active;
    std::optional<std::string> model;
    std::string mode;  // "headless", "export" or "unknown"
    std::vector<std::string> available;
};

// The latest result of a task in state.json, with its run's agent and end time.
struct LastRun {
    std::string agent;
    std::string status;
    u128 duration_ms = 0;
    std::uint32_t attempts = 0;
    std::optional<std::int32_t> exit_code;
    std::optional<std::string> reason;
    std::optional<std::string> finished_at;
};

// One task file that reads and parses.
struct StatusTask {
    std::string id;
    std::string kind;
    std::optional<std::string> module;
    std::string status;
    std::vector<std::string> depends_on;
    std::vector<std::string> produce;
    std::optional<std::filesystem::path> log;
    std::filesystem::path file;
    std::optional<std::string> question;
    std::optional<LastRun> last_run;
};

// One note that reads and parses.
struct StatusNote {
    std::optional<std::string> id;
    std::string kind;   // front matter `type`, "unknown" without one
    std::string title;  // front matter `title`, else the file name without its extension
    std::optional<std::string> status;
    std::vector<std::string> sources;
    std::filesystem::path file;
};

// One note whose type is exactly "finding".
struct StatusFinding {
    std::string id;
    std::string title;
    std::string kind;
    std::string severity;
    std::string state;
    std::vector<std::string> sources;
    std::filesystem::path file;
};

// An answered question: from a FAQ note ("agente") or from the answers of a
// task file ("equipo").
struct FaqEntry {
    std::string question;
    std::string answer;
    std::string origin;
    std::filesystem::path file;
    bool operator==(const FaqEntry&) const = default;
};

struct AgentQuestion {
    std::string task;
    std::string question;
};

struct StatusQuestions {
    std::vector<AgentQuestion> agent;
    std::vector<std::string> team;
    std::vector<FaqEntry> faq;
};

struct StatusTiming {
    std::uint64_t runs = 0;
    u128 total_agent_ms = 0;
    std::optional<u128> avg_done_ms;
    std::optional<u128> estimated_remaining_ms;
    std::optional<std::string> last_run_at;
};

struct ProjectStatus {
    StatusProject project;
    StatusAgent agent;
    std::string profile;
    std::uint64_t progress = 0;
    std::vector<StatusTask> tasks;
    std::vector<StatusFinding> findings;
    std::vector<StatusNote> notes;
    std::vector<std::string> stale_notes;
    // Requirement compliance as a generic JSON value (keys in byte order at
    // every depth); absent when no OpenSpec tree was found.
    std::optional<nlohmann::json> specs;
    std::map<std::string, std::uint64_t> severity_totals;
    std::vector<std::string> features_without_tests;
    std::uint64_t missing_scenarios = 0;
    StatusQuestions questions;
    StatusTiming timing;
    std::optional<InventorySummary> inventory;
    std::optional<std::string> overview_excerpt;
};

// Builds the status record. Reads files only. Throws the error of `load_state`
// (project::CoreError) or, when the tasks folder exists but cannot be listed,
// platform::IoError with the system's message. Everything else that cannot be
// read or parsed is left out or defaulted.
ProjectStatus build_status(const project::Project& project);

// The task rows: every entry of the tasks folder that is no link, reads as
// UTF-8 and parses as a task file, with its latest result in `state`, its pending
// question and its latest run log, sorted by id (stable, byte order).
// Throws platform::IoError when the tasks folder exists but cannot be listed.
std::vector<StatusTask> status_task_rows(const project::Project& project, const project::State& state);

// The run timing figures of a state and its task rows. 128-bit sums and the
// estimate stop at the maximum instead of wrapping.
StatusTiming status_timing(const project::State& state, const std::vector<StatusTask>& tasks);

// "small", "medium" or "large" from `plan.size`, else from the code files of
// the inventory; "unknown" without an inventory.
std::string status_profile(const std::string& plan_size, const scan::Inventory* inventory);

}  // namespace zorv::report
