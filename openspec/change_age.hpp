#pragma once
// How long ago a change folder last saw activity: the newest commit that
// touched it when its work tree is clean, else the newest file time in it.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace zorv::openspec {

// Whole days since the change's last activity; nothing when no time is known.
// git runs twice in the folder ("log -1 --format=%ct -- ." and
// "status --porcelain -- ."). A folder whose real path lies outside `root`
// (the project root) is never walked: its age comes from git alone.
std::optional<std::uint64_t> change_age_days(const std::filesystem::path& folder, const std::filesystem::path& root);

// The newest modification time (seconds since the epoch) of the files below
// `folder`. Real folders are descended into; a link counts with its target's
// time and is never descended into. Folder times do not count. Nothing for an
// unlistable folder or a tree without files.
std::optional<std::int64_t> newest_mtime(const std::filesystem::path& folder);

}  // namespace zorv::openspec
