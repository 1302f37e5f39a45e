#pragma once
// `zorv uninstall`: removes the program's executables (or asks the package
// manager that installed it to remove its package) and, with `--purge`, the
// per-user folder, after checking that the folder looks like one of ours.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args.hpp"
#include "platform/os.hpp"

namespace zorv::cli {

// The closing hint on the folder the program was installed in, which may
// still be on PATH: where `os` keeps that setting.
std::string path_entry_hint(const std::filesystem::path& exe_dir, platform::OsKind os);

// Runs the command. Everything it prints goes to standard output; the
// confirmation question goes to standard error. Nothing is changed before the
// confirmation.
void cmd_uninstall(const UninstallArgs& args);

// The next existing executable of `exe_dir` after the `index` names already
// looked at, of the names the program is shipped under ("zorv", then
// "velmora-doc"): "<exe_dir>/<name>" when it exists and is not a folder.
// `index` moves past the name returned; nothing once every name has been
// looked at.
std::optional<std::filesystem::path> next_existing_executable(const std::filesystem::path& exe_dir, std::size_t& index);
// The same for the files of `os`: on Windows each name carries ".exe".
std::optional<std::filesystem::path> next_existing_executable(const std::filesystem::path& exe_dir, std::size_t& index,
                                                              platform::OsKind os);

// The name the running executable `exe` is moved to before its deletion: its
// extension replaced by "old-<pid>" (zorv.exe of process 512: zorv.old-512).
std::filesystem::path old_executable_path(const std::filesystem::path& exe, std::int64_t pid);

// The executables an uninstall on `os` renamed for deletion and left behind
// in `exe_dir`: the regular files named "<name>.old-<pid>" after the names
// the program is shipped under, whose process no longer runs (a kill at the
// moment the interpreter that deletes it was to start). Sorted by name; none
// but on Windows, where alone the running executable is renamed.
std::vector<std::filesystem::path> old_executable_leftovers(const std::filesystem::path& exe_dir, platform::OsKind os);

// Removes one executable of the program. `running` says whether it is the
// running executable: on Windows that one is renamed (old_executable_path)
// and deleted by the command interpreter once this process has ended; every
// other one, and on other systems the running one too, is deleted at once.
// Throws platform::Error "no se pudo mover <path>", "no se pudo programar el
// borrado" or "no se pudo borrar <path>", with the system error as cause.
void remove_executable(const std::filesystem::path& path, bool running, platform::OsKind os);

// A package manager that may have installed the program.
struct PackageManager {
    std::string home_var;        // variable naming the manager's home folder
    std::string default_home;    // the home folder's name under the user's home folder
    std::string install_record;  // file in the manager's home folder that records its install
    std::string program;         // the manager's program
};

// The manager's home folder: its home variable when set (any value), else the
// user's home folder (HOME, else USERPROFILE) joined with the default name;
// nothing when none of these is set.
std::optional<std::filesystem::path> package_manager_home(const PackageManager& manager);

// Whether the executables in `exe_dir` were installed by `manager`: the folder
// is the home folder's `bin` (both canonicalised when possible) and the home
// folder holds the install record as a file.
bool is_package_manager_install(const PackageManager& manager, const std::filesystem::path& exe_dir);

// "<program> uninstall velmora-cli".
std::string package_uninstall_command(const PackageManager& manager);

// Runs the manager's uninstall command with the terminal inherited and waits for it.
// Throws platform::Error: "no se pudo ejecutar <program>" (with the system
// error as cause) or "`<command>` falló" for a non-zero exit.
void run_package_uninstall(const PackageManager& manager);

}  // namespace zorv::cli
