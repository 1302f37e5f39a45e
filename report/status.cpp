#include "report/status.hpp"

#include <algorithm>
#include <future>
#include <system_error>
#include <utility>

#include "util/text_file.hpp"
#include "platform/folder.hpp"
#include "agents/plan.hpp"
#include "agents/task_file.hpp"
#include "knowledge/frontmatter.hpp"
#include "knowledge/knowledge.hpp"
#include "knowledge/note.hpp"
#include "knowledge/section_index.hpp"
#include "platform/fs.hpp"
#include "platform/memory.hpp"
#include "platform/path_text.hpp"
#include "project/adapter.hpp"
#include "report/openspec_summary.hpp"
#include "report/review.hpp"
#include "report/status_text.hpp"
#include "util/parallel.hpp"
#include "util/u128.hpp"
#include "util/utf8_text.hpp"

namespace zorv::report {

namespace fs = std::filesystem;

namespace {

// What the status record reads of the working state.
constexpr project::StateMembers kStatusStateMembers{.file_hashes = false,
                                                    .tasks = false,
                                                    .source_to_notes = false,
                                                    .stale_notes = false,
                                                    .runs = true,
                                                    .questions = true};

// The latest result of every task: the last occurrence in run order wins.
std::map<std::string, LastRun> last_runs(const project::State& state) {
    std::map<std::string, LastRun> out;
    for (const auto& run : state.runs) {
        for (const auto& result : run.tasks) {
            out[result.task_id] = LastRun{run.agent,        result.status, result.duration_ms, result.attempts,
                                          result.exit_code, result.reason, run.finished_at};
        }
    }
    return out;
}

// Takes what the later steps of build_status no longer read out of `notes`:
// they read the title and path of a FAQ note, the path of a stale note and
// the status, coverage and FAQ facts of every note.
void read_notes(std::vector<NoteFacts>& notes, ProjectStatus& status) {
    std::vector<std::size_t> parsed;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        if (!notes[i].parsed) continue;
        parsed.push_back(i);
        const NoteFacts& note = notes[i];
        if (note.type == "finding" && !note.section_index) {
            status.findings.push_back({note.id.value_or(""), note.title, note.finding_kind.value_or(""),
                                       note.severity.value_or("unknown"), note.state.value_or("open"), note.sources,
                                       platform::path_from_utf8(note.path)});
        }
    }
    // One row per parsed note, made on a few threads: a path costs its
    // components' allocations.
    status.notes.reserve(parsed.size());
    platform::advise_huge_pages(status.notes.data(), parsed.size() * sizeof(StatusNote));
    status.notes.resize(parsed.size());
    util::parallel_for(
        parsed.size(),
        [&](std::size_t i) {
            NoteFacts& note = notes[parsed[i]];
            const bool read_later = note.faq_answer || note.status == "stale";
            StatusNote& row = status.notes[i];
            row.id = std::move(note.id);
            row.kind = note.type ? std::move(*note.type) : "unknown";
            row.title = read_later ? note.title : std::move(note.title);
            row.status = note.status;
            row.sources = std::move(note.sources);
            row.file = platform::path_from_utf8(note.path);
        },
        64);
}

StatusAgent status_agent(const project::VelmoraConfig& config) {
    StatusAgent agent;
    agent.active = config.agent.default_;
    const auto& adapters = config.agent.adapters;
    if (auto it = adapters.find(config.agent.default_); it != adapters.end()) {
        agent.model = it->second.model;
        agent.mode = std::string(project::adapter_mode_name(it->second.mode));
    } else {
        agent.mode = "unknown";
    }
    for (const auto& [name, adapter] : adapters) agent.available.push_back(name);
    for (const auto& [name, adapter] : project::builtin_adapters()) {
        if (!adapters.count(name)) agent.available.push_back(name);
    }
    return agent;
}

}  // namespace

std::string status_profile(const std::string& plan_size, const scan::Inventory* inventory) {
    if (!inventory) return "unknown";
    if (plan_size == "small" || plan_size == "medium" || plan_size == "large") return plan_size;
    const std::uint64_t code_files = agents::count_code_files(*inventory);
    if (code_files <= 150) return "small";
    if (code_files <= 1500) return "medium";
    return "large";
}

std::vector<StatusTask> status_task_rows(const project::Project& project, const project::State& state) {
    const fs::path folder = project::tasks_path(project);
    if (!platform::is_folder(folder)) return {};
    const auto latest = last_runs(state);
    const fs::path runs = project::runs_path(project);
    std::vector<StatusTask> rows;
    for (const auto& name : platform::list_folder_sorted(folder)) {
        fs::path path = folder / platform::path_from_utf8(name);
        // A task file that is a link is not read.
        auto text = util::read_utf8_file_below(folder, name);
        if (!text) continue;
        auto task = agents::parse_task_file(*text);
        if (!task) continue;
        StatusTask row;
        row.id = task->task_id;
        row.kind = task->type;
        row.module = task->module;
        row.status = task->status;
        row.depends_on = task->depends_on;
        row.produce = task->produce;
        row.log = latest_run_log(runs, row.id);
        row.file = std::move(path);
        if (auto q = state.questions.find(row.id); q != state.questions.end()) row.question = q->second;
        if (auto r = latest.find(row.id); r != latest.end()) row.last_run = r->second;
        rows.push_back(std::move(row));
    }
    std::stable_sort(rows.begin(), rows.end(), [](const StatusTask& a, const StatusTask& b) { return a.id < b.id; });
    return rows;
}

StatusTiming status_timing(const project::State& state, const std::vector<StatusTask>& tasks) {
    StatusTiming timing;
    const project::RunRecord* last_with_results = nullptr;
    for (const auto& run : state.runs) {
        for (const auto& result : run.tasks)
            timing.total_agent_ms = util::saturating_add(timing.total_agent_ms, result.duration_ms);
        if (!run.tasks.empty()) {
            ++timing.runs;
            last_with_results = &run;
        }
    }
    u128 done_sum = 0;
    u128 done_count = 0;
    u128 not_done = 0;
    for (const auto& task : tasks) {
        if (task.status != "done") {
            ++not_done;
        } else if (task.last_run && task.last_run->duration_ms > 0) {
            done_sum = util::saturating_add(done_sum, task.last_run->duration_ms);
            ++done_count;
        }
    }
    if (done_count > 0) {
        timing.avg_done_ms = done_sum / done_count;
        timing.estimated_remaining_ms = util::saturating_mul(*timing.avg_done_ms, not_done);
    }
    if (last_with_results) timing.last_run_at = last_with_results->finished_at;
    return timing;
}

ProjectStatus build_status(const project::Project& project) {
    ProjectStatus status;
    // The state, then the task rows with their latest results, on a
    // thread of their own while the notes are read (here, when no thread can
    // be had). Of the state only the runs and the questions are kept: the
    // file hashes and the source index of a large base run to megabytes.
    struct StateAndTasks {
        project::State state;
        std::vector<StatusTask> tasks;
    };
    auto load = [&] {
        StateAndTasks out;
        out.state = project::load_state_members(project::state_file_path(project), kStatusStateMembers);
        out.tasks = status_task_rows(project, out.state);
        return out;
    };
    std::future<StateAndTasks> loading;
    try {
        loading = std::async(std::launch::async, load);
    } catch (const std::system_error&) {
        loading = std::async(std::launch::deferred, load);
    }

    // Notes and findings; every note is read once, for all the steps below.
    std::vector<NoteFacts> notes;
    try {
        notes = read_note_facts(project);
    } catch (...) {
        loading.get();  // an error of the state comes first, as when it was read first
        throw;
    }
    StateAndTasks loaded = loading.get();
    const project::State& state = loaded.state;
    status.tasks = std::move(loaded.tasks);
    const auto done = static_cast<std::uint64_t>(std::count_if(status.tasks.begin(), status.tasks.end(),
                                                               [](const StatusTask& t) { return t.status == "done"; }));
    read_notes(notes, status);

    // Inventory and profile.
    // Read as a stream: an inventory may hold millions of markers, of which
    // the digest keeps a few.
    std::optional<scan::Inventory> inventory;
    MarkerDigest markers;
    try {
        inventory = scan::read_inventory_file(project::inventory_file_path(project), [&](const scan::MarkerView& m) {
            markers.add(m.kind, m.path, m.line, m.text);
        });
    } catch (const std::exception&) {
        inventory.reset();
    }
    status.profile = status_profile(project.config.plan.size, inventory ? &*inventory : nullptr);

    // Compliance.
    status.specs = status_compliance(project);

    // Open or confirmed findings by severity.
    for (const auto& finding : status.findings) {
        if (finding.state == "open" || finding.state == "confirmed") ++status.severity_totals[finding.severity];
    }

    // Feature coverage.
    FeatureCoverage coverage = feature_coverage(notes);
    status.features_without_tests = std::move(coverage.features_without_tests);
    status.missing_scenarios = coverage.missing_scenarios;

    // The FAQ, the agents' pending questions and the team's questions.
    for (const auto& note : notes) {
        if (note.parsed && note.faq_answer) {
            status.questions.faq.push_back(
                {note.title, *note.faq_answer, "agente", platform::path_from_utf8(note.path)});
        }
    }
    auto answers = task_file_answers(status.tasks);
    status.questions.faq.insert(status.questions.faq.end(), std::make_move_iterator(answers.begin()),
                                std::make_move_iterator(answers.end()));
    for (const auto& task : status.tasks) {
        if (task.question) status.questions.agent.push_back({task.id, *task.question});
    }
    status.questions.team = read_team_questions(project);

    // Agent and timing.
    status.agent = status_agent(project.config);
    status.timing = status_timing(state, status.tasks);

    // Project and progress.
    status.project = StatusProject{project.config.project.name, project.config.project.id,        project.root,
                                   project.workspace,           project::knowledge_path(project), inventory.has_value(),
                                   project::docs_path(project)};
    if (!status.tasks.empty()) status.progress = done * 100 / status.tasks.size();

    // Stale notes, inventory digest, overview excerpt.
    for (const auto& note : notes) {
        if (note.parsed && note.status == "stale")
            status.stale_notes.push_back(project::project_rel_path(project, platform::path_from_utf8(note.path)));
    }
    if (inventory) status.inventory = summarize_inventory(*inventory, markers);
    status.overview_excerpt = read_overview_excerpt(project);
    return status;
}

}  // namespace zorv::report
