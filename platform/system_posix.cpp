/*
 * Answers system.hpp's questions on POSIX: getpid and kill for processes, libuuid for random
 * identifiers, getenv for variables and the folders derived from them, and getcwd for the current
 * folder. The functions share no state and may be called in any order; only the environment they
 * read ties them together.
 */
#include "platform/system.hpp"

#include <signal.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/error.hpp"

namespace zorv::platform {

namespace fs = std::filesystem;

std::int64_t process_id() { return static_cast<std::int64_t>(::getpid()); }

bool process_is_running(std::int64_t pid) {
    // The round trip through pid_t rejects IDs that do not fit it: with a 32-bit pid_t, 1 << 40
    // comes back as 0, which differs from 1 << 40, so the answer is false and kill never sees a
    // wrapped ID.
    if (pid <= 0 || pid != static_cast<std::int64_t>(static_cast<pid_t>(pid))) return false;
    // Signal 0 only asks whether the process exists; EPERM means it does.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

std::string random_uuid() {
    uuid_t raw;
    uuid_generate_random(raw);
    // Version and variant set here, whatever the library's source did.
    raw[6] = static_cast<unsigned char>((raw[6] & 0x0F) | 0x40);
    // The top two bits become 10, so byte 8 lies between 0x80 and 0xBF and the text's 20th
    // character is 8, 9, a or b.
    raw[8] = static_cast<unsigned char>((raw[8] & 0x3F) | 0x80);
    // 36 characters plus the terminating NUL that uuid_unparse_lower writes.
    char text[37];
    uuid_unparse_lower(raw, text);
    return std::string(text, 36);
}

std::optional<std::string> environment_value(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

std::optional<fs::path> environment_path(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return fs::path(value);
}

std::optional<fs::path> home_folder() {
    for (const char* name : {"HOME", "USERPROFILE"}) {
        const char* value = std::getenv(name);
        // An empty HOME is skipped, so HOME="" with USERPROFILE=/p gives /p.
        if (value && *value) return fs::path(value);
    }
    return std::nullopt;
}

std::optional<fs::path> user_config_folder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg);
    const char* home = std::getenv("HOME");
    // USERPROFILE is not consulted here, so an empty HOME gives nothing even when home_folder
    // finds a folder.
    if (!home || !*home) return std::nullopt;
    return fs::path(home) / ".config";
}

// Returned whether or not the file exists.
std::optional<fs::path> system_git_config() { return fs::path("/etc/gitconfig"); }

std::optional<fs::path> program_data_git_config() { return std::nullopt; }

fs::path current_folder() {
    // A null buffer with size zero makes getcwd allocate the text; the unique_ptr frees it with
    // std::free even if building the path throws.
    const std::unique_ptr<char, void (*)(void*)> text(::getcwd(nullptr, 0), std::free);
    if (!text) throw_errno();
    return fs::path(text.get());
}

fs::path absolute_path(const fs::path& path) {
    // An empty path is an error rather than the current folder.
    if (path.empty()) throw_errno(EINVAL);
    // The join keeps "." and ".." as written: "a/../b" in /w gives "/w/a/../b".
    return path.is_absolute() ? path : current_folder() / path;
}

}  // namespace zorv::platform
