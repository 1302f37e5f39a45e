#pragma once
// For the Windows files of platform/ only: their IoErrors carry the Windows
// error code (GetLastError), never an errno value; and the one conversion of
// the system's UTF-16 texts to UTF-8.
#include <string>
#include <string_view>

namespace zorv::platform {

// The UTF-8 text of the UTF-16 text `text` (ill-formed units replaced).
std::string utf8_of_wide(std::wstring_view text);

// Throws IoError for GetLastError().
[[noreturn]] void throw_last_error();
// Throws IoError for the Windows error code `error`.
[[noreturn]] void throw_windows_error(unsigned long error);

}  // namespace zorv::platform
