#include "project/project_lock.hpp"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "project/error.hpp"
#include "util/utf8_text.hpp"
#include "platform/fs.hpp"
#include "platform/system.hpp"

namespace zorv::project {

namespace fs = std::filesystem;

namespace {

// The holder's text as the lock file gives it, or "zorv" when it cannot be read.
std::string holder_text(const fs::path& file) {
    std::string text;
    try {
        text = platform::read_file(file);
    } catch (const platform::IoError&) {
        text.clear();
    }
    if (!util::is_valid_utf8(text)) text.clear();
    const auto trimmed = util::trim_unicode_ws(text);
    if (trimmed.empty()) return "zorv";
    return std::string(trimmed);
}

// The working areas whose lock this process has taken: a process asks about
// its own lock only while it holds it, and on Windows it cannot read the
// file through a second handle then.
std::mutex taken_mutex;
std::set<fs::path>& taken_here() {
    static std::set<fs::path> taken;
    return taken;
}

}  // namespace

bool project_lock_held_elsewhere(const fs::path& workspace) {
    {
        const std::lock_guard guard(taken_mutex);
        if (taken_here().contains(workspace)) return false;
    }
    std::optional<std::string> text;
    try {
        text = platform::read_file_if_exists(workspace / "project.lock");
    } catch (const platform::IoError&) {
        return true;
    }
    if (!text || !text->starts_with("pid ")) return false;
    const std::string_view rest = std::string_view(*text).substr(4);
    const std::string_view digits = rest.substr(0, rest.find(' '));
    std::int64_t pid = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (ec != std::errc() || end != digits.data() + digits.size() || pid <= 0) return false;
    return pid != platform::process_id() && platform::process_is_running(pid);
}

platform::FileLock project_lock(const fs::path& workspace, std::string_view command) {
    core_io([&] { platform::create_folders(workspace); });

    const fs::path file = workspace / "project.lock";
    // try_lock opens without truncating, so a refused attempt leaves the holder's text.
    auto lock = core_io([&] { return platform::FileLock::try_lock(file); });
    if (!lock) {
        throw CoreError::validation(
            fmt::format("otro proceso está modificando este proyecto ({}); espera a que termine", holder_text(file)));
    }

    const std::string text = fmt::format("pid {} · zorv {}", platform::process_id(), command);
    core_io([&] { platform::rewrite_open_file(lock->fd(), text); });
    {
        const std::lock_guard guard(taken_mutex);
        taken_here().insert(workspace);
    }
    return std::move(*lock);
}

}  // namespace zorv::project
