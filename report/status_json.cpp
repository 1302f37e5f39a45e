/*
 * Serializes the project status record to JSON through util::JsonWriter. status_json opens one
 * top-level object and calls one writer per section in a fixed key order, while task_list_json
 * writes the task array alone with the same task writer. The section writers write their own key,
 * whereas write_last_run, write_git, write_counts and the task writer write only a value after the
 * caller's key. Every writer comes from status_json_writer, so text that is not UTF-8 aborts the
 * whole document with platform::Error. status_line gives the one-line text form instead.
 */
#include "report/status_json.hpp"

#include <fmt/format.h>

#include "platform/error.hpp"
#include "platform/memory.hpp"
#include "platform/path_text.hpp"
#include "util/text_escape.hpp"

namespace zorv::report {

namespace fs = std::filesystem;
using util::JsonWriter;

namespace {

// The failure callback given to each JsonWriter built in this file; being [[noreturn]], it ends
// the write by throwing.
[[noreturn]] void invalid_path_text() { throw platform::Error("path contains invalid UTF-8 characters"); }

// Whole paths, with the system's separators.
void write_path(JsonWriter& w, const fs::path& path) { w.string(platform::utf8_of(path)); }

// Absent text becomes JSON null, so the key is still written with a value.
void write_optional_string(JsonWriter& w, const std::optional<std::string>& text) { w.string_or_null(text); }

void write_optional_number(JsonWriter& w, const std::optional<u128>& value) { w.number_or_null(value); }

void write_strings(JsonWriter& w, const std::vector<std::string>& list) { w.strings(list); }

// Keys come out in std::map order, that is sorted, and an empty map gives an empty object. Counts
// are widened to u128 so they use the writer's u128 number overload.
void write_counts(JsonWriter& w, const std::map<std::string, std::uint64_t>& counts) {
    w.begin('{');
    for (const auto& [key, count] : counts) {
        w.key(key);
        w.number(static_cast<u128>(count));
    }
    w.end('}');
}

void write_last_run(JsonWriter& w, const std::optional<LastRun>& run) {
    // Without a run the value is null, so the caller's "last_run" key still gets a value.
    if (!run) return w.null();
    w.begin('{');
    w.key("agent");
    w.string(run->agent);
    w.key("status");
    w.string(run->status);
    w.key("duration_ms");
    w.number(run->duration_ms);
    w.key("attempts");
    w.number(static_cast<u128>(run->attempts));
    w.key("exit_code");
    // The exit code goes through the int64 overload; a missing code is null.
    if (run->exit_code) {
        w.number(static_cast<std::int64_t>(*run->exit_code));
    } else {
        w.null();
    }
    w.key("reason");
    write_optional_string(w, run->reason);
    w.key("finished_at");
    write_optional_string(w, run->finished_at);
    w.end('}');
}

// Writes its own "project" key before the object, so it must be called while the top-level object
// is open.
void write_project(JsonWriter& w, const StatusProject& project) {
    w.key("project");
    w.begin('{');
    w.key("name");
    w.string(project.name);
    w.key("id");
    w.string(project.id);
    w.key("root");
    write_path(w, project.root);
    w.key("workspace");
    write_path(w, project.workspace);
    w.key("knowledge");
    write_path(w, project.knowledge);
    w.key("has_inventory");
    w.boolean(project.has_inventory);
    w.end('}');
}

void write_agent(JsonWriter& w, const StatusAgent& agent) {
    w.key("agent");
    w.begin('{');
    w.key("active");
    w.string(agent.active);
    w.key("model");
    write_optional_string(w, agent.model);
    w.key("mode");
    w.string(agent.mode);
    w.key("available");
    write_strings(w, agent.available);
    w.end('}');
}

void write_findings(JsonWriter& w, const std::vector<StatusFinding>& findings) {
    w.key("findings");
    w.begin('[');
    for (const auto& f : findings) {
        // Every array element in this file is preceded by w.item().
        w.item();
        w.begin('{');
        w.key("id");
        w.string(f.id);
        w.key("title");
        w.string(f.title);
        w.key("kind");
        w.string(f.kind);
        w.key("severity");
        w.string(f.severity);
        w.key("state");
        w.string(f.state);
        w.key("sources");
        write_strings(w, f.sources);
        w.key("file");
        write_path(w, f.file);
        w.end('}');
    }
    w.end(']');
}

void write_notes(JsonWriter& w, const std::vector<StatusNote>& notes) {
    w.key("notes");
    w.begin('[');
    for (const auto& n : notes) {
        w.item();
        w.begin('{');
        w.key("id");
        // Notes may lack an id and a status, so these two become null. A finding's members are
        // plain strings and are always written as text.
        write_optional_string(w, n.id);
        w.key("kind");
        w.string(n.kind);
        w.key("title");
        w.string(n.title);
        w.key("status");
        write_optional_string(w, n.status);
        w.key("sources");
        write_strings(w, n.sources);
        w.key("file");
        write_path(w, n.file);
        w.end('}');
    }
    w.end(']');
}

void write_git(JsonWriter& w, const std::optional<GitSummary>& git) {
    // Writes a value only, like write_last_run, and gives null when there is no git data.
    if (!git) return w.null();
    w.begin('{');
    w.key("commits_analyzed");
    w.number(static_cast<u128>(git->commits_analyzed));
    w.key("authors");
    write_strings(w, git->authors);
    w.key("last_commit_hash");
    write_optional_string(w, git->last_commit_hash);
    w.key("last_commit_date");
    write_optional_string(w, git->last_commit_date);
    w.key("last_commit_subject");
    write_optional_string(w, git->last_commit_subject);
    w.key("hotspots");
    w.begin('[');
    // Each hotspot becomes a two-element array [path, changes], in the summary's order.
    for (const auto& [path, changes] : git->hotspots) {
        w.item();
        w.begin('[');
        w.item();
        w.string(path);
        w.item();
        w.number(static_cast<u128>(changes));
        w.end(']');
    }
    w.end(']');
    w.end('}');
}

// A little more than the document takes, unless its texts need many escapes.
std::size_t approximate_status_json_size(const ProjectStatus& status) {
    // Each text in a list counts as its length plus 16 bytes for its quotes and the punctuation
    // and indentation around it.
    auto texts = [](const std::vector<std::string>& list) {
        std::size_t size = 0;
        for (const auto& text : list) size += text.size() + 16;
        return size;
    };
    // A fixed 64 KiB base. The inventory summary and the specs are not counted entry by entry
    // below, so they draw on this base.
    std::size_t size = 64 * 1024;
    for (const auto& n : status.notes) {
        // For a note with a 4-byte kind, a 20-byte title, a path hint of 30 and two sources of 10
        // bytes: 192 + 4 + 20 + 30 + 2 × 26 = 298.
        size += 192 + n.kind.size() + n.title.size() + platform::utf8_size_hint(n.file) + texts(n.sources);
        if (n.id) size += n.id->size();
        if (n.status) size += n.status->size();
    }
    for (const auto& f : status.findings) {
        size += 256 + f.id.size() + f.title.size() + f.kind.size() + f.severity.size() + f.state.size() +
                platform::utf8_size_hint(f.file) + texts(f.sources);
    }
    for (const auto& t : status.tasks) {
        // Tasks get the largest base, 512, because each also carries a module, a question, a log
        // and a nested last_run that are not measured.
        size += 512 + t.id.size() + t.kind.size() + t.status.size() + platform::utf8_size_hint(t.file) +
                texts(t.depends_on) + texts(t.produce);
    }
    for (const auto& e : status.questions.faq) {
        size += 128 + e.question.size() + e.answer.size() + e.origin.size() + platform::utf8_size_hint(e.file);
    }
    for (const auto& q : status.questions.agent) size += 64 + q.task.size() + q.question.size();
    size += texts(status.questions.team);
    return size;
}

}  // namespace

// A writer whose texts must be UTF-8; any other text (in practice a path
// that is not UTF-8) fails with platform::Error "path contains invalid UTF-8
// characters".
static JsonWriter status_json_writer() { return JsonWriter(invalid_path_text); }

// Writes the task summaries as the next value: a JSON array of objects with
// id, kind, module, status, depends_on, produce, question, file, log, last_run.
static void write_task_list_json(JsonWriter& w, const std::vector<StatusTask>& tasks) {
    w.begin('[');
    for (const auto& t : tasks) {
        w.item();
        w.begin('{');
        w.key("id");
        w.string(t.id);
        w.key("kind");
        w.string(t.kind);
        w.key("module");
        write_optional_string(w, t.module);
        w.key("status");
        w.string(t.status);
        w.key("depends_on");
        write_strings(w, t.depends_on);
        w.key("produce");
        write_strings(w, t.produce);
        w.key("question");
        write_optional_string(w, t.question);
        w.key("file");
        write_path(w, t.file);
        w.key("log");
        if (t.log) {
            write_path(w, *t.log);
        } else {
            w.null();
        }
        w.key("last_run");
        // last_run is a nested object or null, written after this key.
        write_last_run(w, t.last_run);
        w.end('}');
    }
    w.end(']');
}

// Unlike status_json, this reserves no room and adds no final line feed; the writer's buffer is
// moved out as the result.
std::string task_list_json(const std::vector<StatusTask>& tasks) {
    JsonWriter w = status_json_writer();
    write_task_list_json(w, tasks);
    return std::move(w.out);
}

// Each of these writes its member into the open top-level object.
static void write_questions_json(JsonWriter& w, const StatusQuestions& questions) {
    w.key("questions");
    w.begin('{');
    w.key("agent");
    w.begin('[');
    // Each agent question pairs a task id with its question, while team questions are plain
    // strings.
    for (const auto& q : questions.agent) {
        w.item();
        w.begin('{');
        w.key("task");
        w.string(q.task);
        w.key("question");
        w.string(q.question);
        w.end('}');
    }
    w.end(']');
    w.key("team");
    write_strings(w, questions.team);
    w.key("faq");
    w.begin('[');
    for (const auto& e : questions.faq) {
        w.item();
        w.begin('{');
        w.key("question");
        w.string(e.question);
        w.key("answer");
        w.string(e.answer);
        w.key("origin");
        w.string(e.origin);
        w.key("file");
        write_path(w, e.file);
        w.end('}');
    }
    w.end(']');
    w.end('}');
}

// Durations are written as u128, and runs is widened to u128. An average or estimate that could
// not be worked out is null.
static void write_timing_json(JsonWriter& w, const StatusTiming& timing) {
    w.key("timing");
    w.begin('{');
    w.key("runs");
    w.number(static_cast<u128>(timing.runs));
    w.key("total_agent_ms");
    w.number(timing.total_agent_ms);
    w.key("avg_done_ms");
    write_optional_number(w, timing.avg_done_ms);
    w.key("estimated_remaining_ms");
    write_optional_number(w, timing.estimated_remaining_ms);
    w.key("last_run_at");
    write_optional_string(w, timing.last_run_at);
    w.end('}');
}

static void write_inventory_summary_json(JsonWriter& w, const std::optional<InventorySummary>& inventory) {
    w.key("inventory");
    // The key is always written; its value is null when there is no inventory.
    if (!inventory) return w.null();
    const InventorySummary& s = *inventory;
    w.begin('{');
    w.key("generated_at");
    w.string(s.generated_at);
    w.key("total_files");
    w.number(static_cast<u128>(s.total_files));
    w.key("total_bytes");
    w.number(static_cast<u128>(s.total_bytes));
    w.key("total_lines");
    w.number(static_cast<u128>(s.total_lines));
    w.key("code_files");
    w.number(static_cast<u128>(s.code_files));
    w.key("languages");
    w.begin('[');
    for (const auto& lang : s.languages) {
        w.item();
        w.begin('{');
        w.key("name");
        w.string(lang.name);
        w.key("files");
        w.number(static_cast<u128>(lang.files));
        w.key("bytes");
        w.number(static_cast<u128>(lang.bytes));
        w.key("lines");
        w.number(static_cast<u128>(lang.lines));
        w.end('}');
    }
    w.end(']');
    // clang-format off
    const std::pair<const char*, const std::vector<std::string>*> lists[] = {
        {"frameworks", &s.frameworks}, {"test_frameworks", &s.test_frameworks}, {"manifests", &s.manifests},
        {"entrypoints", &s.entrypoints}, {"test_files", &s.test_files},       {"disabled_tests", &s.disabled_tests},
        {"ci_files", &s.ci_files},       {"doc_files", &s.doc_files},
    };
    // clang-format on
    for (const auto& [key, list] : lists) {
        w.key(key);
        write_strings(w, *list);
    }
    w.key("markers_by_kind");
    write_counts(w, s.markers_by_kind);

    // No key is written here before the markers or the modules, while "git" between them gets one.
    scan::write_markers_json(w, s.markers);
    w.key("git");
    write_git(w, s.git);
    scan::write_modules_json(w, s.modules);
    w.end('}');
}

std::string status_json(const ProjectStatus& status) {
    JsonWriter w = status_json_writer();
    // Room for the document made at once: grown step by step, a document of
    // many notes is copied over and over, each time into fresh memory.
    w.out.reserve(approximate_status_json_size(status));
    // The advice covers the whole reserved buffer, from data() up to capacity(), which is why it
    // comes after reserve.
    platform::advise_huge_pages(w.out.data(), w.out.capacity());
    // The members appear in the document in the order of the calls below.
    w.begin('{');
    write_project(w, status.project);
    write_agent(w, status.agent);
    w.key("profile");
    w.string(status.profile);
    w.key("progress");
    w.number(static_cast<u128>(status.progress));
    w.key("tasks");
    write_task_list_json(w, status.tasks);
    write_findings(w, status.findings);
    write_notes(w, status.notes);
    w.key("stale_notes");
    write_strings(w, status.stale_notes);
    w.key("specs");
    if (status.specs) {
        // specs is already a JSON value. Its dump, indented by two spaces, is inserted as is
        // through raw instead of being escaped as a string.
        w.raw(status.specs->dump(2));
    } else {
        w.null();
    }
    w.key("severity_totals");
    write_counts(w, status.severity_totals);
    w.key("features_without_tests");
    write_strings(w, status.features_without_tests);
    w.key("missing_scenarios");
    w.number(static_cast<u128>(status.missing_scenarios));
    write_questions_json(w, status.questions);
    write_timing_json(w, status.timing);
    write_inventory_summary_json(w, status.inventory);
    w.key("overview_excerpt");
    write_optional_string(w, status.overview_excerpt);
    w.end('}');
    // Only the whole document ends with a line feed.
    w.out.push_back('\n');
    return std::move(w.out);
}

// Control characters in the name and the agent are escaped so neither can break the line. The
// three counts are the sizes of the task, finding and note lists, and progress is printed as a
// percentage.
std::string status_line(const ProjectStatus& status) {
    // The name and the agent come from velmora-doc.toml: shown on one line.
    return fmt::format("{} · agente {} · {}% · {} tareas · {} hallazgos · {} notas\n",
                       util::escape_control_chars(status.project.name), util::escape_control_chars(status.agent.active),
                       status.progress, status.tasks.size(), status.findings.size(), status.notes.size());
}

}  // namespace zorv::report
