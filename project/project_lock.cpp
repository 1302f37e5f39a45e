#include "project/project_lock.hpp"

#include <cerrno>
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

}  // namespace

platform::FileLock project_lock(const fs::path& workspace, std::string_view command) {
    core_io([&] { platform::create_folders(workspace); });

    const fs::path file = workspace / "project.lock";
    // try_lock opens without truncating, so a refused attempt leaves the holder's text.
    auto lock = core_io([&] { return platform::FileLock::try_lock(file); });
    if (!lock) {
        throw CoreError::validation(fmt::format(
            "otro proceso está modificando este proyecto ({}); espera a que termine", holder_text(file)));
    }

    const std::string text = fmt::format("pid {} · zorv {}", platform::process_id(), command);
    core_io([&] { platform::rewrite_open_file(lock->fd(), text); });
    return std::move(*lock);
}

}  // namespace zorv::project
