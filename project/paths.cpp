#include "project/paths.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "project/error.hpp"

namespace zorv::project {

namespace fs = std::filesystem;

namespace {

const char* env(const char* name) { return std::getenv(name); }

}  // namespace

fs::path config_dir() {
    const char* over = env("VELMORA_DOC_CONFIG_DIR");
    if (!over) over = env("TARNEL_DOC_CONFIG_DIR");
    if (over) {
        fs::path p(over);
        if (p.is_absolute()) return p;
        std::error_code ec;
        auto cwd = fs::current_path(ec);
        if (ec) throw CoreError(platform::IoError(ec.value()));
        return p.empty() ? cwd : cwd / p;
    }
    // An empty home variable counts as unset: it would put the per-user
    // directory into whatever folder the command runs in.
    const char* home = env("HOME");
    if (!home || !*home) home = env("USERPROFILE");
    if (!home || !*home) {
        throw CoreError::invalid_config(
            "no se pudo determinar el directorio home; define VELMORA_DOC_CONFIG_DIR");
    }
    fs::path base(home);
    fs::path current = base / ".velmora-doc";
    fs::path legacy = base / ".tarnel-doc";
    struct stat st {};
    if (::lstat(legacy.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::stat(current.c_str(), &st) != 0) {
        std::error_code ec;
        fs::rename(legacy, current, ec);
        if (!ec) {
            std::fprintf(stderr, "%s",
                         fmt::format("configuración movida de {} a {} (nuevo nombre del proyecto)\n",
                                     legacy.string(), current.string())
                             .c_str());
        } else {
            std::fprintf(stderr, "%s",
                         fmt::format("aviso: no se pudo mover {} a {}: {}\n", legacy.string(), current.string(),
                                     platform::IoError(ec.value()).message())
                             .c_str());
        }
    }
    return current;
}

fs::path canonical_path(const fs::path& path) {
    std::error_code ec;
    auto p = fs::canonical(path, ec);
    if (ec) throw platform::IoError(ec.value());
    return p;
}

}  // namespace zorv::project
