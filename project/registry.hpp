#pragma once
// The per-user project registry: `registry.toml` in the per-user directory,
// guarded by `registry.lock` beside it.
//
// Errors:
// - I/O failures rise as project::CoreError (Io variant);
// - a file that does not parse or does not hold a registry rises as
//   platform::Error "registro global corrupto: <file>" with the TOML error as cause;
// - a lock held elsewhere beyond the time-out rises as platform::Error
//   "registro global bloqueado por otro proceso (<lock file>); reintenta";
// - the per-user directory's own failure is config_dir's CoreError.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/lock.hpp"
#include "project/recovery.hpp"

namespace zorv::project {

// One registered project. All fields are text, kept in this order in the file.
struct RegistryEntry {
    std::string id;
    std::string name;
    std::string path;
    std::string last_activity;
    std::string last_command;

    bool operator==(const RegistryEntry&) const = default;
};

// The registry: entries in the order of first registration.
struct Registry {
    std::vector<RegistryEntry> projects;

    bool operator==(const Registry&) const = default;
};

// How long every writer waits for `registry.lock`.
inline constexpr std::chrono::milliseconds kRegistryLockTimeout{10'000};

// The per-user directory (config_dir), after moving the contents of the legacy
// folder ($XDG_CONFIG_HOME or ~/.config, then tarnel-doc/config) into it once.
// The move is skipped when VELMORA_DOC_CONFIG_DIR is set and never fails.
std::filesystem::path global_config_dir();

// `registry.toml` in the per-user directory.
std::filesystem::path registry_path();

// Reads a registry file. A missing file, or one that is not a regular file,
// reads as an empty registry; but a missing file whose whole new text a
// replace cut short left in its temporary file reads from it, with a warning.
Registry read_registry(const std::filesystem::path& path);

// The registry in the text of a registry file; `path` names the file in the
// error "registro global corrupto: {}". Throws CoreError (Io: not UTF-8) or
// platform::Error.
Registry parse_registry(std::string_view text, const std::filesystem::path& path);

// read_registry(registry_path()), without the lock; for readers that only look.
Registry load_registry();

// The file text of a registry; the same registry always gives the same text.
std::string registry_to_toml(const Registry& registry);

// The locked read-modify-write of a per-user file shared by every process of
// the user (the registry, the trust store): creates the folder of `file`,
// locks the file beside it named with the extension "lock" (lock_registry:
// the same waiting and the same message), calls `change`, which reads the file
// and returns its new text (nullopt: nothing to write), writes that text to
// `<name>.<pid>.tmp` beside it and renames it over `file`, then releases the
// lock. Either way the temporary files of dead writers of `file` are swept;
// before anything, a file missing after a replace cut short is put back from
// the whole temporary file (`whole` tells it; see project/recovery.hpp).
// Whatever `change` throws leaves the file as it was.
void update_locked_file(const std::filesystem::path& file, const WholeText& whole,
                        const std::function<std::optional<std::string>()>& change,
                        std::chrono::milliseconds timeout = kRegistryLockTimeout);

// The locked read-modify-write every writer goes through: creates the folder of
// `registry_file`, locks `registry.lock` beside it, reads the registry, applies
// `change`, writes `registry.toml.<pid>.tmp` and renames it over the registry,
// then releases the lock. On failure the registry file is left as it was.
void update_registry_file(const std::filesystem::path& registry_file, const std::function<void(Registry&)>& change,
                          std::chrono::milliseconds timeout = kRegistryLockTimeout);
// update_registry_file on registry_path().
void update_registry(const std::function<void(Registry&)>& change,
                     std::chrono::milliseconds timeout = kRegistryLockTimeout);

// The first entry whose id or name equals `key` exactly; else the only entry
// whose id starts with `key`; else none (no match, or an ambiguous prefix).
std::optional<RegistryEntry> find_registry_entry(const Registry& registry, std::string_view key);

// Records `command` for the project `id`: updates the first entry with that id
// in place (name, canonical folder, time, command) or appends a new one.
void upsert_registry_entry(Registry& registry, std::string_view id, std::string_view name,
                           const std::filesystem::path& folder, std::string_view command);

// Removes the entries whose path is not an existing folder and returns them,
// in their former order. Touches nothing on disk.
std::vector<RegistryEntry> prune_registry(Registry& registry);

// Project folders (holding velmora-doc.toml or tarnel-doc.toml) under `root`,
// depth first, down to `max_depth` levels below it; the folders below a project,
// hidden folders, `target` and `node_modules` are not searched.
std::vector<std::filesystem::path> discover_projects(const std::filesystem::path& root, std::size_t max_depth);

// UTC time as stored in `last_activity`: RFC 3339 with seconds, a fraction of
// 3, 6 or 9 digits only when the sub-second part is not zero, and "+00:00".
std::string format_registry_time(std::chrono::system_clock::time_point time);
// The current time in that form.
std::string registry_time_now();

// The text of a path for display and storage; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

// `text` when it has at most `width` characters (Unicode scalar values), else
// its first width-1 characters followed by "…".
std::string fit_column(std::string_view text, std::size_t width);

}  // namespace zorv::project
