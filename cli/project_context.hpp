#pragma once
// Choosing the project a command works on, and recording project commands in
// the per-user registry.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "project/project.hpp"

namespace zorv::cli {

// The project a command works on. With `key` (the `--project` text): the
// registered project whose id or name equals it, else the only one whose id
// starts with it, opened at exactly its registered folder; the registry is read
// without the lock and not changed. Without `key`: the nearest folder from the
// current one upwards holding `velmora-doc.toml`.
// Throws: the registry's errors, "proyecto '<key>' no está en el registro
// global" for an unknown or ambiguous key, project::CoreError (ProjectNotFound,
// configuration errors, I/O).
project::Project resolve_project(const std::optional<std::string>& key);

// Records `command` as the project's last command (locked update of the
// registry, released before returning). Never fails: a failure is logged as a
// warning "no se pudo actualizar el registro global: <message>".
void touch_registry(const project::Project& project, std::string_view command);

// Adds or refreshes the registry entry of a freshly initialised project with
// the command "init". Throws whatever the registry update throws.
void register_project_at_init(std::string_view id, std::string_view name, const std::filesystem::path& root);

}  // namespace zorv::cli
