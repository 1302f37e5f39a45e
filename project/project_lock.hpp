#pragma once
// The project lock: one state-changing command per project at a time.
#include <filesystem>
#include <string_view>

#include "platform/lock.hpp"

namespace zorv::project {

// Takes the exclusive lock `project.lock` in the working area `workspace`
// (created with its parents when missing) for the command `command`, without
// waiting. While held, the file holds "pid <pid> · zorv <command>". The lock
// lasts as long as the returned handle; children never inherit it.
// Throws CoreError: Validation naming the holder when another process holds
// the lock (the file is left untouched), Io on any other failure.
platform::FileLock project_lock(const std::filesystem::path& workspace, std::string_view command);

// Whether a process other than this one holds the project lock of
// `workspace`, as far as can be told without taking it: not when this
// process took it; else when the process its text names still runs, or the
// file cannot be read (a held lock on Windows). A missing file, or one
// naming no process, is held by none. Never throws.
bool project_lock_held_elsewhere(const std::filesystem::path& workspace);

}  // namespace zorv::project
