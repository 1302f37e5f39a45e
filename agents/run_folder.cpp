/*
 * Finds the log of a task among run folders. next_run_log advances a shared directory iterator to
 * each folder holding `<task_id>.log`, and latest_run_log drains the whole listing through it,
 * keeping the greatest folder path.
 */
#include "agents/run_folder.hpp"

#include <sys/stat.h>

#include <string>
#include <system_error>

namespace zorv::agents {

namespace fs = std::filesystem;

std::optional<fs::path> next_run_log(fs::directory_iterator& it, std::string_view task_id) {
    const std::string log_name = std::string(task_id) + ".log";
    std::error_code ec;
    while (it != fs::directory_iterator()) {
        fs::path folder = it->path();
        // Advancing before the check leaves `it` past this folder when it is returned, so the next
        // call resumes with the following entry.
        it.increment(ec);
        if (ec) it = fs::directory_iterator();  // the listing broke off: nothing more to read
        struct stat st {};
        if (::stat((folder / log_name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) return folder;
    }
    return std::nullopt;
}

std::optional<fs::path> latest_run_log(const fs::path& runs_dir, std::string_view task_id) {
    std::error_code ec;
    fs::directory_iterator it(runs_dir, ec);
    if (ec) return std::nullopt;
    std::optional<fs::path> latest;
    while (auto folder = next_run_log(it, task_id)) {
        // Path order decides, so with start-time names the newest run replaces older ones.
        if (!latest || *latest < *folder) latest = std::move(*folder);
    }
    if (!latest) return std::nullopt;
    return *latest / (std::string(task_id) + ".log");
}

}  // namespace zorv::agents
