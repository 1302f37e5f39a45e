#include "project/project_lock.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "project/error.hpp"
#include "util/utf8_text.hpp"
#include "platform/fs.hpp"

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

    const std::string text = fmt::format("pid {} · zorv {}", ::getpid(), command);
    if (::ftruncate(lock->fd(), 0) != 0) throw CoreError(platform::IoError::last());
    std::string_view rest = text;
    off_t offset = 0;
    while (!rest.empty()) {
        ssize_t n = ::pwrite(lock->fd(), rest.data(), rest.size(), offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw CoreError(platform::IoError::last());
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
        offset += n;
    }
    return std::move(*lock);
}

}  // namespace zorv::project
