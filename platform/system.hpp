#pragma once
// Facts the operating system holds about this process, its user and the time:
// process IDs, random identifiers, environment variables that name folders,
// the home and per-user settings folders, and calendar time.
// Wholly each system's own (system_posix.cpp, system_windows.cpp).
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

namespace zorv::platform {

// The ID of this process.
std::int64_t process_id();

// Whether a process with the ID `pid` still runs (one we may not signal
// counts as running). Never true for an ID of zero or below.
bool process_is_running(std::int64_t pid);

// A random UUID of version 4 as 36 lowercase characters
// ("xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx"), from the system's random source.
std::string random_uuid();

// The value of the environment variable `name` as UTF-8 text: nothing when
// it is not set.
std::optional<std::string> environment_value(const char* name);

// The value of the environment variable `name` as a path: nothing when it is
// not set; an empty path when it is set to nothing.
std::optional<std::filesystem::path> environment_path(const char* name);

// The user's home folder: $HOME, else $USERPROFILE (a variable set to nothing
// counts as unset); on Windows, else the profile folder the system keeps for
// the user. Nothing when none of them is known.
std::optional<std::filesystem::path> home_folder();

// The folder where programs keep the user's settings: $XDG_CONFIG_HOME when it
// is absolute, else ".config" in $HOME (set and not empty); on Windows the
// user's roaming application-data folder. Nothing when it cannot be told.
std::optional<std::filesystem::path> user_config_folder();

// The settings file git reads for every user of the machine (its "system"
// settings) when $GIT_CONFIG_SYSTEM does not name another: /etc/gitconfig on
// POSIX; on Windows "etc\gitconfig" of the Git for Windows installation whose
// git.exe is on PATH (in its "cmd", "bin" or "mingw64\bin" folder). Nothing
// when it cannot be told. The file need not exist.
std::optional<std::filesystem::path> system_git_config();

// The settings file Git for Windows reads for every user of the machine
// before system_git_config: "Git\config" in the folder of programs' data for
// all users ($PROGRAMDATA, else the one the system keeps). Nothing on POSIX,
// and when that folder cannot be told. The file need not exist.
std::optional<std::filesystem::path> program_data_git_config();

// The folder the process works in. Throws IoError.
std::filesystem::path current_folder();

// `path` as an absolute path: a relative one joined to the current folder
// (on Windows completed as the system completes a path, "." and ".." taken
// by the text). Throws IoError, for an empty path as well.
std::filesystem::path absolute_path(const std::filesystem::path& path);

}  // namespace zorv::platform
