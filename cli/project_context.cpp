/*
 * Picks the project a command acts on, either by walking up from the current folder or by looking
 * a key up in the per-user registry, and records commands in that registry. Opening always goes
 * through naming_failed_config, which gives the opener an out-parameter for the configuration file
 * it was loading, so a failure there is reported with that file's path.
 */
#include "cli/project_context.hpp"

#include <exception>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "project/registry.hpp"
#include "platform/error.hpp"
#include "platform/path_text.hpp"
#include "platform/log.hpp"
#include "platform/system.hpp"

namespace zorv::cli {

namespace fs = std::filesystem;

namespace {

// Runs `open`; an error in loading the configuration file names that file.
template <class Open>
project::Project naming_failed_config(Open open) {
    // Stays empty unless the opener records the configuration file it was loading; if it is still
    // empty in the catch, the original exception is rethrown unchanged.
    fs::path failed_config;
    try {
        return open(&failed_config);
    } catch (...) {
        if (failed_config.empty()) throw;
        // This is built inside the catch block from the exception being handled. The message
        // naming the file is added as context, and the original error is kept as its cause.
        throw platform::Error::from_current().context(
            fmt::format("no se pudo cargar la configuración {}", project::path_text(failed_config)));
    }
}

}  // namespace

project::Project resolve_project(const std::optional<std::string>& key) {
    if (!key) {
        fs::path here = platform::current_folder();
        return naming_failed_config([&](fs::path* failed) { return project::find_project_upwards(here, failed); });
    }
    project::Registry registry = project::load_registry();
    auto entry = project::find_registry_entry(registry, *key);
    if (!entry) throw platform::Error(fmt::format("proyecto '{}' no está en el registro global", *key));
    return naming_failed_config(
        [&](fs::path* failed) { return project::open_project_dir(platform::path_from_utf8(entry->path), failed); });
}

void touch_registry(const project::Project& project, std::string_view command) {
    try {
        // Any std::exception from the locked update or the upsert is caught below and logged. A
        // registry problem therefore does not fail the command that was touched.
        project::update_registry([&](project::Registry& registry) {
            project::upsert_registry_entry(registry, project.config.project.id, project.config.project.name,
                                           project.root, command);
        });
    } catch (const std::exception&) {
        // The whole chain: the message names the file, its causes say why.
        platform::log_warn("velmora_cli::commands",
                           fmt::format("no se pudo actualizar el registro global: {}",
                                       fmt::join(platform::Error::from_current().chain(), ": ")));
    }
}

void register_project_at_init(std::string_view id, std::string_view name, const fs::path& root) {
    project::update_registry(
        [&](project::Registry& registry) { project::upsert_registry_entry(registry, id, name, root, "init"); });
}

}  // namespace zorv::cli
