#pragma once
// Removing a file or a whole folder tree without ever following a link.
// remove_tree is each system's own (tree_removal_posix.cpp,
// tree_removal_windows.cpp, with tree_removal_steps.hpp); the rest is portable
// (tree_removal.cpp).
#include <filesystem>

namespace zorv::platform {

// Removes `path` and, when it is a real folder, everything below it. A link
// met anywhere (a symbolic link, and on Windows a junction or any other
// reparse point) is removed itself: what it points to is never entered nor
// touched, even when `path` itself is the link. A missing `path`, or an entry
// that disappears meanwhile, is fine. Read-only files are removed too. Throws
// IoError "no se pudo borrar <entry>" naming the entry that could not be
// removed, with the system error as its cause.
void remove_tree(const std::filesystem::path& path);

// The same, for cleanups whose failure changes nothing: false when something
// could not be removed (what could be removed is gone).
bool remove_tree_if_possible(const std::filesystem::path& path) noexcept;

}  // namespace zorv::platform
