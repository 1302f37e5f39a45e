#include "cli/commands/sync.hpp"

#include <algorithm>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "cli/output.hpp"
#include "util/text_file.hpp"
#include "platform/folder.hpp"
#include "cli/terminal_ui.hpp"
#include "project/error.hpp"
#include "knowledge/frontmatter.hpp"
#include "knowledge/knowledge.hpp"
#include "knowledge/section_index.hpp"
#include "project/state.hpp"
#include "agents/task_file.hpp"
#include "util/text_escape.hpp"
#include "util/utf8_text.hpp"
#include "platform/error.hpp"
#include "platform/path_text.hpp"
#include "platform/fs.hpp"
#include "scan/git.hpp"

namespace zorv::cli {

namespace fs = std::filesystem;

namespace {

// Sets every done task whose produce list covers one of `stale` back to
// pending (unless `dry_run`); returns the ids, sorted. `stale` holds every
// affected note that is stale now, whether this run or an earlier one marked
// it: a run killed after marking notes must not lose their reopenings. For the
// same reason a task whose file a killed run already set to pending, while the
// state still records it done, has its state entry set to pending as well.
std::vector<std::string> reopen_tasks(const project::Project& project, project::State& state,
                                      const std::vector<std::string>& stale, bool dry_run) {
    std::vector<std::string> reopened;
    const fs::path folder = project::tasks_path(project);
    if (stale.empty() || !platform::is_folder(folder)) return reopened;
    auto names =
        platform::with_context(fmt::format("no se pudo leer la carpeta de tareas {}", platform::utf8_of(folder)),
                               [&] { return platform::list_folder_sorted(folder); });
    for (const auto& name : names) {
        const fs::path path = folder / platform::path_from_utf8(name);
        auto text = util::read_utf8_file(path);
        if (!text) continue;
        auto task = agents::parse_task_file(*text);
        if (!task) continue;
        const auto recorded = state.tasks.find(task->task_id);
        const bool half_reopened =
            task->status == "pending" && recorded != state.tasks.end() && recorded->second == "done";
        if (task->status != "done" && !half_reopened) continue;
        bool qualifies = std::any_of(task->produce.begin(), task->produce.end(), [&](const std::string& item) {
            return std::any_of(stale.begin(), stale.end(), [&](const std::string& note) {
                return item == note || (!item.empty() && item.back() == '/' && note.starts_with(item));
            });
        });
        if (!qualifies) continue;
        if (!dry_run) {
            if (!half_reopened) {
                auto updated = knowledge::set_frontmatter_field(*text, "status", "pending");
                platform::with_context(fmt::format("no se pudo reabrir la tarea {}", task->task_id),
                                       [&] { platform::atomic_write(path, updated); });
            }
            state.tasks[task->task_id] = "pending";
        }
        reopened.push_back(task->task_id);
    }
    std::sort(reopened.begin(), reopened.end());
    return reopened;
}

// Saves the state unless the file already holds exactly its text: a sync that
// finds nothing new rewrites neither the state nor its backup copy. A file
// that cannot be read, or holds anything else (a damaged file the state was
// recovered from included), is written.
void save_state_if_changed(const project::State& state, const fs::path& path) {
    std::optional<std::string> stored;
    try {
        stored = platform::read_file_if_exists(path);
    } catch (const platform::IoError&) {
    }
    if (stored) {
        try {
            if (*stored == project::state_to_json(state)) return;
        } catch (const project::CoreError&) {
            // save_state reports a state it cannot write, naming the file.
        }
    }
    project::save_state(state, path);
}

}  // namespace

void cmd_sync(const project::Project& project, const SyncArgs& args) { cmd_sync(project, args, scan::git_diff_names); }

void cmd_sync(const project::Project& project, const SyncArgs& args, const DiffNamesFn& diff_names) {
    auto spinner = new_spinner_str("Comparando fuentes citadas por las notas…");
    const fs::path state_path = project::state_file_path(project);
    // The state is loaded on its own thread while the notes are read (here,
    // when no thread can be had).
    auto load = [&] { return project::load_state(state_path); };
    std::future<project::State> loading;
    try {
        loading = std::async(std::launch::async, load);
    } catch (const std::system_error&) {
        loading = std::async(std::launch::deferred, load);
    }
    auto index = knowledge::source_notes_index(project);
    project::State state = loading.get();
    state.source_to_notes = std::move(index);

    std::vector<std::string> sources;
    sources.reserve(state.source_to_notes.size());
    for (const auto& [source, notes] : state.source_to_notes) sources.push_back(source);
    auto hashes = knowledge::hash_cited_sources(project, sources);
    std::map<std::string, std::string> current;
    // The sources that are there but cannot be read now (no permission,
    // locked by another program), with the system's reason: neither changed
    // nor gone, their stored hashes kept, their notes left alone.
    std::map<std::string, std::string> unreadable;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        switch (hashes[i].kind) {
            case knowledge::SourceHash::Kind::hashed:
                current.emplace_hint(current.end(), std::move(sources[i]), std::move(hashes[i].text));
                break;
            case knowledge::SourceHash::Kind::unreadable:
                unreadable.emplace_hint(unreadable.end(), std::move(sources[i]), std::move(hashes[i].text));
                break;
            case knowledge::SourceHash::Kind::gone: break;
        }
    }

    std::vector<std::string> changed;
    // With --since, the sources git names that are gone now.
    std::vector<char> since_gone;
    if (args.since) {
        auto names = diff_names(project.root, *args.since);
        if (!names) throw platform::Error(fmt::format("no se pudo hacer git diff contra {}", *args.since));
        changed = std::move(*names);
        for (const auto& source : changed) {
            if (current.count(source) || unreadable.count(source)) {
                since_gone.push_back(false);
                continue;
            }
            auto now = knowledge::hash_cited_source(project, source);
            if (now.kind == knowledge::SourceHash::Kind::unreadable) unreadable.emplace(source, std::move(now.text));
            since_gone.push_back(now.kind == knowledge::SourceHash::Kind::gone);
        }
    } else {
        for (const auto& [source, notes] : state.source_to_notes) {
            auto stored = state.file_hashes.find(source);
            if (stored == state.file_hashes.end() || unreadable.count(source)) continue;
            auto now = current.find(source);
            if (now == current.end() || now->second != stored->second) changed.push_back(source);
        }
    }
    spinner.finish_and_clear();

    for (const auto& [source, reason] : unreadable) {
        print_error(util::escape_control_chars(fmt::format("aviso: no se pudo leer {}: {}", source, reason)) + "\n");
    }
    auto affected = project::notes_for_sources(state, changed);
    if (changed.empty()) {
        print("sync: sin cambios detectados\n");
    } else {
        print(fmt::format("sync: {} fuentes cambiadas\n", changed.size()));
        for (std::size_t i = 0; i < changed.size(); ++i) {
            const std::string& source = changed[i];
            const bool gone = args.since ? since_gone[i] != 0 : !current.count(source);
            print(fmt::format("  - {}{}\n", util::escape_control_chars(source), gone ? " (eliminado)" : ""));
        }
    }

    // The affected notes that are stale now: those this run marks and those
    // an earlier (perhaps killed) run marked.
    std::vector<std::string> stale_now;
    for (const auto& note : affected) {
        if (args.dry_run) {
            print(fmt::format("  stale: {}\n", util::escape_control_chars(note)));
            stale_now.push_back(note);
            continue;
        }
        auto outcome = platform::with_context(fmt::format("no se pudo marcar {} como desactualizada", note), [&] {
            return knowledge::mark_note_stale(project.root / platform::path_from_utf8(note));
        });
        switch (outcome) {
            case knowledge::StaleMarkOutcome::Marked:
                print(fmt::format("  stale: {}\n", util::escape_control_chars(note)));
                stale_now.push_back(note);
                break;
            case knowledge::StaleMarkOutcome::Locked:
                print(fmt::format("  bloqueada (locked), no se toca: {}\n", util::escape_control_chars(note)));
                break;
            case knowledge::StaleMarkOutcome::AlreadyStale: stale_now.push_back(note); break;
            case knowledge::StaleMarkOutcome::NotANote: break;
        }
    }

    auto reopened = reopen_tasks(project, state, stale_now, args.dry_run);
    if (!reopened.empty()) {
        std::string ids;
        for (std::size_t i = 0; i < reopened.size(); ++i) ids += (i > 0 ? ", " : "") + reopened[i];
        print(fmt::format("tareas reabiertas: {} — ejecuta `zorv inspect`\n", ids));
    }
    if (args.dry_run) {
        print("(dry-run: notas, tareas y estado sin modificar)\n");
        std::fflush(stdout);
        return;
    }
    std::fflush(stdout);

    for (const auto& [source, hash] : current) state.file_hashes[source] = hash;
    // A changed source without a current hash (gone, or no longer cited) loses
    // its stored one; one that could not be read keeps it.
    for (const auto& source : changed) {
        if (!current.count(source) && !unreadable.count(source)) state.file_hashes.erase(source);
    }
    state.stale_notes = knowledge::list_stale_notes(project);
    save_state_if_changed(state, state_path);
    knowledge::write_section_indexes(project.root, project.config.paths.knowledge, project.config.links.style);
}

}  // namespace zorv::cli
