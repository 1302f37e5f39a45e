#pragma once
// A git repository whose OpenSpec changes went through every kind of history
// that decides a change's age: plain commits, merges from either side and
// from both, a branch merged over an untouched main line, renames into the
// archive, staged renames, uncommitted and untracked edits, files newer than
// a clean change's last commit, names with blanks and non-ASCII letters.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "tests/support/e2e.hpp"

namespace zorv::testing::change_history {

// Builds the history in `sb.repo` (which must not be a repository yet) and
// returns the expected age in days of every change, keyed by its folder
// relative to openspec/changes ("alfa", "archive/2024-01-01-viejo").
std::map<std::string, std::optional<std::uint64_t>> build(Sandbox& sb);

// Seconds since the epoch now, and `days` whole days (and an hour) before it.
std::int64_t now();
std::int64_t days_ago(std::int64_t days);

// Sets the modification time of `path` (a link itself, not its target).
void set_mtime(const std::filesystem::path& path, std::int64_t seconds);

}  // namespace zorv::testing::change_history
