/*
 * Finds the per-user configuration directory from the environment or the home folder, and resolves
 * paths to their canonical form. The first time it finds only the legacy home folder, it renames
 * it to the current name.
 */
#include "project/paths.hpp"

#include <cstdio>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "project/error.hpp"
#include "platform/console.hpp"
#include "platform/file_status.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"
#include "platform/system.hpp"

namespace zorv::project {

namespace fs = std::filesystem;

fs::path config_dir() {
    auto over = platform::environment_path("VELMORA_DOC_CONFIG_DIR");
    // The legacy variable is read only when the current one is unset.
    if (!over) over = platform::environment_path("TARNEL_DOC_CONFIG_DIR");
    if (over) {
        const fs::path& p = *over;
        if (p.is_absolute()) return p;
        auto cwd = core_io([] { return platform::current_folder(); });
        // An empty value gives the current folder itself, since joining an empty path would add a
        // trailing separator.
        return p.empty() ? cwd : cwd / p;
    }
    // An empty home variable counts as unset: it would put the per-user
    // directory into whatever folder the command runs in.
    const auto home = platform::home_folder();
    if (!home) {
        throw CoreError::invalid_config("no se pudo determinar el directorio home; define VELMORA_DOC_CONFIG_DIR");
    }
    const fs::path& base = *home;
    fs::path current = base / ".velmora-doc";
    fs::path legacy = base / ".tarnel-doc";
    // The legacy folder is checked without following links, so a link by that name is never moved.
    // The move happens only when nothing exists at the current path.
    if (platform::file_status_or_missing(legacy, platform::Links::no_follow).is_folder() &&
        !platform::file_status_or_missing(current).exists()) {
        std::optional<platform::IoError> failure;
        // A failed move only prints a warning, and the current path is still returned.
        try {
            platform::rename_replacing(legacy, current);
        } catch (const platform::IoError& e) {
            failure = e;
        }
        if (!failure) {
            platform::write_text(stderr, fmt::format("configuración movida de {} a {} (nuevo nombre del proyecto)\n",
                                                     platform::utf8_of(legacy), platform::utf8_of(current)));
        } else {
            platform::write_text(stderr, fmt::format("aviso: no se pudo mover {} a {}: {}\n", platform::utf8_of(legacy),
                                                     platform::utf8_of(current), failure->message()));
        }
    }
    return current;
}

fs::path canonical_path(const fs::path& path) { return platform::resolved_path(path); }

}  // namespace zorv::project
