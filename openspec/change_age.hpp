#pragma once
// How long ago a change folder last saw activity: the newest commit that
// touched it when its work tree is clean, else the newest file time in it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace zorv::openspec {

// Whole days since the change's last activity; nothing when no time is known.
// git runs twice in the folder ("log -1 --format=%ct -- ." and
// "status --porcelain -- ."). A folder whose real path lies outside `root`
// (the project root) is never walked: its age comes from git alone.
std::optional<std::uint64_t> change_age_days(const std::filesystem::path& folder, const std::filesystem::path& root);

// The ages of change folders of one OpenSpec tree whose changes folder is
// `changes` (each folder `changes/<name>` or `changes/archive/<name>`), in the
// order given, each what change_age_days gives for it, from three git runs in
// `changes` whatever the number of folders: its place in the work tree
// ("rev-parse --show-prefix"), its pending edits ("status --porcelain -z") and
// the commits that touched it ("log --name-only" against each parent). A
// folder these runs cannot speak for (a link, a folder holding a repository
// of its own, a history they could not read) gets its own two runs. Once a
// git run has passed its deadline no other is started: the remaining ages
// come from file times.
std::vector<std::optional<std::uint64_t>> change_ages_days(const std::filesystem::path& changes,
                                                           const std::vector<std::filesystem::path>& folders,
                                                           const std::filesystem::path& root);

// The newest modification time (seconds since the epoch) of the files below
// `folder`. Real folders are descended into; a link counts with its target's
// time and is never descended into. Folder times do not count. Nothing for an
// unlistable folder or a tree without files.
std::optional<std::int64_t> newest_mtime(const std::filesystem::path& folder);

}  // namespace zorv::openspec
