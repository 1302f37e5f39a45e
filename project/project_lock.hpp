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

}  // namespace zorv::project
