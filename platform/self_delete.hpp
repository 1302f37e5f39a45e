#pragma once
// Deleting the file of the running program.
// Wholly each system's own (self_delete_posix.cpp, self_delete_windows.cpp).
#include <filesystem>

namespace zorv::platform {

// Deletes the file `path`, which may be the running program's own file, at
// the latest a few seconds after this process has ended.
//
// POSIX removes the name of a running program's file at once, so it is
// deleted here and now. Windows keeps that file while the program runs: this
// starts the command interpreter, with its three standard streams on the null
// device and the path in its environment as ZORV_OLD_EXE (never in its
// command text), to wait about two seconds and then delete the file; it is
// not waited for and is meant to outlive this process.
//
// Throws IoError when the file cannot be deleted (POSIX) or the interpreter
// cannot be started (Windows).
void delete_after_exit(const std::filesystem::path& path);

}  // namespace zorv::platform
