#pragma once
// Inside the platform library only: what each system's remove_tree
// (tree_removal_posix.cpp, tree_removal_windows.cpp) shares with the portable
// code of tree_removal.cpp. A system supplies remove_tree itself.
#include <filesystem>

#include "platform/error.hpp"

namespace zorv::platform::tree_removal_steps {

// The error of an entry that could not be removed: "no se pudo borrar
// <entry>", caused by the system error `os_error` (whose code it keeps).
IoError removal_error(const std::filesystem::path& entry, int os_error);

}  // namespace zorv::platform::tree_removal_steps
