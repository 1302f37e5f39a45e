/*
 * Lists the .md entries of a project's tasks folder in sorted name order and keeps those whose
 * status reads as a regular file. Each other entry, or one whose status lookup throws, goes to a
 * warning helper that prints it at most once per shown path.
 */
#include "agents/task_folder.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <mutex>
#include <set>
#include <string>

#include "platform/console.hpp"
#include "platform/error.hpp"
#include "platform/file_status.hpp"
#include "platform/folder.hpp"
#include "platform/path_text.hpp"
#include "util/folder_listing.hpp"
#include "util/text_escape.hpp"

namespace zorv::agents {

namespace fs = std::filesystem;

namespace {

// Warns once per command about an entry of the tasks folder left out.
void warn_not_a_task_file(const std::string& shown, const std::string& reason) {
    static std::mutex mutex;
    static std::set<std::string, std::less<>> warned;
    {
        std::lock_guard lock(mutex);
        // The set and mutex are function statics shared by every call and thread. The lock covers
        // only the insert, and a path already in the set returns before anything is printed.
        if (!warned.insert(shown).second) return;
    }
    platform::write_text(stderr, fmt::format("aviso: se omite {}: {}\n", util::escape_control_chars(shown),
                                             util::escape_control_chars(reason)));
}

}  // namespace

bool is_task_file(const fs::path& path) { return platform::file_status(path).is_regular(); }

std::vector<fs::path> list_task_files(const project::Project& project) {
    const fs::path folder = project::tasks_path(project);
    if (!platform::is_folder(folder)) return {};
    std::vector<fs::path> files;
    for (const auto& name : platform::list_folder_sorted(folder)) {
        fs::path path = folder / platform::path_from_utf8(name);
        if (!util::has_md_extension(path)) continue;
        std::string reason;
        try {
            if (is_task_file(path)) {
                files.push_back(std::move(path));
                continue;
            }
            reason = "no es un archivo regular";
        } catch (const platform::IoError& e) {
            // A failing status lookup becomes a warning carrying its message rather than ending
            // the listing.
            reason = e.message();
        }
        warn_not_a_task_file(project::shown_path(project, path), reason);
    }
    return files;
}

}  // namespace zorv::agents
