#pragma once
// What `zorv projects prune` may delete of the per-user folder.
#include <filesystem>

#include "project/registry.hpp"

namespace zorv::project {

// Whether the working area of an orphaned entry belongs to no project folder
// any more: neither the entry's folder, nor a project root the area recorded,
// nor the root its inventory names still exists. An entry points at the last
// copy of a project that ran a command; the original may still use the area.
// An area whose record is there but cannot be read is kept. Throws
// platform::IoError when the record's presence cannot be told.
bool area_is_orphaned(const std::filesystem::path& area, const RegistryEntry& entry);

}  // namespace zorv::project
