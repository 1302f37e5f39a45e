#pragma once
// For the Windows files of platform/ only: their IoErrors carry the Windows
// error code (GetLastError), never an errno value.

namespace zorv::platform {

// Throws IoError for GetLastError().
[[noreturn]] void throw_last_error();
// Throws IoError for the Windows error code `error`.
[[noreturn]] void throw_windows_error(unsigned long error);

}  // namespace zorv::platform
