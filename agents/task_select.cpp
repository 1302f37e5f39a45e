#include "agents/task_select.hpp"

#include <algorithm>
#include <deque>
#include <exception>
#include <future>
#include <optional>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "platform/error.hpp"
#include "platform/file_status.hpp"
#include "platform/fs.hpp"
#include "platform/folder.hpp"
#include "platform/path_text.hpp"
#include "project/error.hpp"
#include "project/project_lock.hpp"
#include "util/folder_listing.hpp"
#include "util/parallel.hpp"
#include "util/utf8_text.hpp"

namespace zorv::agents {

namespace fs = std::filesystem;

namespace {

bool status_eligible(std::string_view status, project::AdapterMode mode, bool resume) {
    if (status == "pending") return true;
    if (status == "running" || status == "failed") return resume;
    if (status == "manual") return resume && mode == project::AdapterMode::Headless;
    return false;
}

// The permission bits of the existing file `path` (links followed), which its
// rewrite keeps. Throws IoError when it cannot be examined.
unsigned existing_permissions(const fs::path& path) {
    const auto status = platform::file_status(path);
    if (!status.exists()) throw platform::not_found_error();
    return status.permissions;
}

// Closes the files of a batch on a few threads in the background, with at
// most two batches closing at once.
void release_in_background(std::vector<platform::FileDescriptor> held, std::deque<std::future<void>>& releases) {
    if (releases.size() == 2) {
        releases.front().get();
        releases.pop_front();
    }
    try {
        releases.push_back(std::async(std::launch::async, [held = std::move(held)]() mutable {
            util::parallel_for(
                held.size(), [&](std::size_t i) { held[i] = platform::FileDescriptor(); }, 8);
        }));
    } catch (const std::system_error&) {
        // No thread to be had: the files were closed here.
    }
}

}  // namespace

std::vector<LoadedTask> load_tasks(const project::Project& project) {
    const fs::path dir = project::tasks_path(project);
    if (!platform::is_folder(dir)) return {};

    std::vector<fs::path> entries;
    for (const auto& name : project::core_io([&] { return platform::list_folder_sorted(dir); })) {
        entries.push_back(dir / platform::path_from_utf8(name));
    }

    // Read and parsed on a few threads, each file into its own slot; the
    // first failure in listing order is the one reported, as when they were
    // read one after the other.
    struct Slot {
        std::optional<LoadedTask> task;
        std::exception_ptr error;
    };
    std::erase_if(entries, [](const fs::path& path) { return !util::has_md_extension(path); });
    std::vector<Slot> slots(entries.size());
    util::parallel_for(entries.size(), [&](std::size_t i) {
        const fs::path& path = entries[i];
        try {
            // A file that cannot be read stops the run, named in the error.
            const std::string unreadable = fmt::format("no se pudo leer {}", project::shown_path(project, path));
            std::string text = project::core_io([&] {
                try {
                    return platform::read_file(path);
                } catch (const platform::IoError& e) {
                    throw platform::IoError::custom(unreadable, e.message());
                }
            });
            if (!util::is_valid_utf8(text)) {
                throw project::CoreError(platform::IoError::custom(unreadable, "stream did not contain valid UTF-8"));
            }
            auto task = parse_task_file(text);
            if (task) slots[i].task = LoadedTask{std::move(*task), path, std::move(text)};
        } catch (...) {
            slots[i].error = std::current_exception();
        }
    });
    std::vector<LoadedTask> tasks;
    tasks.reserve(slots.size());
    for (auto& slot : slots) {
        if (slot.error) std::rethrow_exception(slot.error);
        if (slot.task) tasks.push_back(std::move(*slot.task));
    }
    std::stable_sort(tasks.begin(), tasks.end(),
                     [](const LoadedTask& a, const LoadedTask& b) { return a.task.task_id < b.task.task_id; });
    return tasks;
}

std::vector<LoadedTask> select_tasks(std::vector<LoadedTask> tasks, project::AdapterMode mode,
                                     const RunOptions& options) {
    std::vector<LoadedTask> selected;
    for (auto& t : tasks) {
        if (!status_eligible(t.task.status, mode, options.resume)) continue;
        if (!options.tasks.empty() &&
            std::find(options.tasks.begin(), options.tasks.end(), t.task.task_id) == options.tasks.end()) {
            continue;
        }
        if (options.module && !list_contains(t.task.module, *options.module)) continue;
        selected.push_back(std::move(t));
    }
    return selected;
}

bool running_task_agent_alive(const project::Project& project) {
    return project::project_lock_held_elsewhere(project::workspace_path(project));
}

std::optional<std::string> next_unfinished_dependency(const std::vector<std::string>& depends_on, std::size_t& pos,
                                                      const StatusTable& statuses) {
    while (pos < depends_on.size()) {
        const std::string& id = depends_on[pos++];
        auto it = statuses.find(id);
        if (it == statuses.end() || it->second != "done") return id;
    }
    return std::nullopt;
}

std::vector<std::string> pending_dependencies(const std::vector<std::string>& depends_on, const StatusTable& statuses) {
    std::vector<std::string> pending;
    std::size_t pos = 0;
    while (auto id = next_unfinished_dependency(depends_on, pos, statuses)) pending.push_back(std::move(*id));
    return pending;
}

std::vector<std::pair<std::string, std::string>> check_dependencies(
    const std::vector<std::pair<std::string, std::vector<std::string>>>& blocked,
    const std::vector<std::pair<std::string, std::string>>& failed, const StatusTable& statuses) {
    std::set<std::string> explained;
    for (const auto& [id, deps] : blocked) explained.insert(id);
    for (const auto& [id, reason] : failed) explained.insert(id);

    std::map<std::string, std::string> blockers;
    for (const auto& [id, deps] : blocked) {
        for (const auto& dep : deps) {
            if (explained.contains(dep)) continue;
            auto it = statuses.find(dep);
            blockers.emplace(dep, it == statuses.end() ? std::string("inexistente") : it->second);
        }
    }
    return {blockers.begin(), blockers.end()};
}

std::string read_task_file(const fs::path& path) {
    return platform::reading_file(platform::utf8_of(path), [&] { return platform::read_file(path); });
}

void set_task_status(const fs::path& path, std::string_view status) {
    write_task_file(path, set_status_field(read_task_file(path), status));
}

void write_task_file(const fs::path& path, std::string_view text) {
    try {
        platform::atomic_write(path, text, {.mode = existing_permissions(path)});
    } catch (const platform::IoError& e) {
        throw platform::file_write_error(platform::utf8_of(path), e);
    }
}

bool align_state_with_task_files(project::State& state, const StatusTable& statuses) {
    bool changed = false;
    for (const auto& [id, status] : statuses) {
        const auto it = state.tasks.find(id);
        if (it == state.tasks.end()) {
            if (status == "pending") continue;  // no entry reads as pending
            state.tasks.emplace(id, status);
        } else if (it->second != status) {
            it->second = status;
        } else {
            continue;
        }
        changed = true;
    }
    return changed;
}

void hand_over_task_files(const std::vector<const LoadedTask*>& tasks, std::string_view status) {
    // The files are written one after the other, as creations and renames in
    // one folder take turns in the system anyway, and threads waiting for
    // each other only lose their turn on a busy machine. The permission bits
    // are looked up on a few threads. Where giving back a replaced file's
    // storage waits for the device, each rename would wait in turn: there the
    // old files are held open through their replacement, a batch at a time,
    // and closed on a few threads while the next batch is written.
    if (tasks.empty()) return;
    const bool hold = platform::release_waits_for_device(tasks.front()->path.parent_path());
    const std::size_t batch = hold ? 256 : tasks.size();
    std::deque<std::future<void>> releases;
    for (std::size_t first = 0; first < tasks.size(); first += batch) {
        const std::size_t count = std::min(batch, tasks.size() - first);
        std::vector<unsigned> modes(count);
        std::vector<platform::FileDescriptor> held(hold ? count : 0);
        std::vector<std::exception_ptr> failures(count);
        util::parallel_for(
            count,
            [&](std::size_t i) {
                const fs::path& path = tasks[first + i]->path;
                try {
                    modes[i] = existing_permissions(path);
                    if (hold) held[i] = platform::hold_replaced_file(path);
                } catch (const platform::IoError& e) {
                    failures[i] = std::make_exception_ptr(platform::file_write_error(platform::utf8_of(path), e));
                } catch (...) {
                    failures[i] = std::current_exception();
                }
            },
            hold ? 16 : 64);
        for (std::size_t i = 0; i < count; ++i) {
            if (failures[i]) std::rethrow_exception(failures[i]);
            const LoadedTask& task = *tasks[first + i];
            try {
                platform::atomic_write(task.path, set_status_field(task.text, status),
                                       {.flush = false, .sweep = false, .mode = modes[i]});
            } catch (const platform::IoError& e) {
                throw platform::file_write_error(platform::utf8_of(task.path), e);
            }
        }
        if (hold) release_in_background(std::move(held), releases);
    }
    for (auto& release : releases) release.get();
}

}  // namespace zorv::agents
