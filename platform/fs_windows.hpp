#pragma once
// For the Windows files of platform/ only (fs_windows.cpp holds it): the
// text of a path as the wide-character file functions of the system take it,
// at any length.
#include <filesystem>
#include <string>

namespace zorv::platform {

// `path` as given while it is short; from 248 characters on (where the
// system's 260-character limit begins to bite, folders included) its full
// absolute form with the "\\?\" prefix ("\\?\UNC\" for a network path), which
// lifts the limit. Without the prefix the limit is lifted only where the
// system allows long paths and the executable's manifest asks for them.
std::wstring native_path(const std::filesystem::path& path);

// The full absolute form of `path` with the "\\?\" prefix, at any length,
// its last component taken as it is: a name the system keeps for a device
// ("con.md", "Aux.tar.md") or drops from a path ("nota.") names the entry
// itself, which is how such an entry, left by another system, can be removed.
// The folders before it are resolved as the system resolves a path.
std::wstring verbatim_native_path(const std::filesystem::path& path);

}  // namespace zorv::platform
