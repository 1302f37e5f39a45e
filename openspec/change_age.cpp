#include "openspec/change_age.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"
#include "project/project.hpp"
#include "scan/git.hpp"

namespace zorv::openspec {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// A git run in `folder`; nothing when git cannot be started.
std::optional<platform::ProcessResult> run_git(const fs::path& folder, std::vector<std::string> args) {
    auto options = scan::git_command(folder);
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.stop_with_us = true;        // Ctrl+C ends git too
    options.kill_group_on_exit = true;  // nothing git leaves behind outlives the run
    try {
        return platform::run_process(options);
    } catch (const platform::IoError&) {
        return std::nullopt;
    }
}

// "+12", "-3", "42": a signed 64-bit decimal; nothing for anything else.
std::optional<std::int64_t> parse_i64(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    constexpr auto kMax = static_cast<std::uint64_t>(INT64_MAX);
    if (negative) {
        if (magnitude > kMax + 1) return std::nullopt;
        return magnitude == kMax + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > kMax) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

// The committer time of the newest commit that touched the folder, when the
// folder has no pending or untracked edits.
std::optional<std::int64_t> clean_commit_time(const fs::path& folder) {
    std::optional<std::int64_t> commit_time;
    auto log = run_git(folder, {"log", "-1", "--format=%ct", "--", "."});
    if (log && log->exit_code == 0) commit_time = parse_i64(scan::command_output_text(*log));
    auto status = run_git(folder, {"status", "--porcelain", "--", "."});
    bool clean = status && status->exit_code == 0 && status->stdout_bytes.empty();
    if (clean && commit_time) return commit_time;
    return std::nullopt;
}

bool is_real_folder(const fs::path& path, unsigned char type) {
    if (type == DT_DIR) return true;
    if (type != DT_UNKNOWN) return false;
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::optional<std::int64_t> newest_mtime(const fs::path& folder) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return std::nullopt;
    // Entries are gathered first so that one descriptor is open per level only
    // while it is being read.
    std::vector<std::pair<std::string, unsigned char>> entries;
    while (true) {
        errno = 0;
        struct dirent* entry = ::readdir(dir.get());
        if (!entry) break;
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        entries.emplace_back(std::string(name), entry->d_type);
    }
    dir.reset();

    std::optional<std::int64_t> newest;
    auto take = [&](std::int64_t t) {
        if (!newest || t > *newest) newest = t;
    };
    for (const auto& [name, type] : entries) {
        fs::path path = folder / name;
        if (is_real_folder(path, type)) {
            if (auto t = newest_mtime(path)) take(*t);
            continue;
        }
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) continue;  // a dangling link
        if (st.st_mtim.tv_sec < 0) continue;
        take(static_cast<std::int64_t>(st.st_mtim.tv_sec));
    }
    return newest;
}

std::optional<std::uint64_t> change_age_days(const fs::path& folder, const fs::path& root) {
    using namespace std::chrono;
    const std::int64_t now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();

    std::optional<std::int64_t> activity = clean_commit_time(folder);
    // A folder that leads out of the project (a link in the tree) is never
    // walked: its age comes from git or is unknown.
    if (!activity && project::is_inside_root(root, folder)) activity = newest_mtime(folder);
    if (!activity) return std::nullopt;
    if (*activity >= now) return 0;
    // The difference of two 64-bit times may not fit in 64 bits.
    auto diff = static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(*activity);
    return diff / static_cast<std::uint64_t>(kSecondsPerDay);
}

}  // namespace zorv::openspec
