#pragma once
// Wholly each system's own (terminal_posix.cpp, terminal_windows.cpp).

namespace zorv::platform {

// Whether standard input / standard error is a terminal.
bool stdin_is_terminal();
bool stderr_is_terminal();

// The descriptors of standard output and standard error, for writing to them
// with write_all_to (platform/fs.hpp).
inline constexpr int kStdoutDescriptor = 1;
inline constexpr int kStderrDescriptor = 2;

}  // namespace zorv::platform
