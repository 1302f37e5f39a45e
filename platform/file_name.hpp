#pragma once
// File names a system will not give a file by its ordinary path. On Windows:
// the device names CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9 (also
// COM and LPT with a superscript ¹, ² or ³), in any case, alone or before an
// extension ("con.md", "Aux.tar.gz") and with spaces or dots after them
// ("nul .txt"); every name that ends in a space or a dot, which the system
// drops from a path; and every name that holds a character the system refuses
// inside a name: < > : " | ? * \ and the control characters U+0001 to
// U+001F. Such a name opens the device, or another file (for ":" a stream of
// another file), instead of the file itself, or nothing at all; yet a
// listing shows it where another system wrote it (a volume shared with
// Linux, a folder that wine maps). Every name serves on the other systems.
// Portable (file_name.cpp): the rule is text work, chosen by the system built for.
#include <string_view>

namespace zorv::platform {

// Whether `name` (one path component, UTF-8) is such a name on this system.
bool is_reserved_file_name(std::string_view name);

// Whether `name` is such a name on Windows, whatever the system built for.
bool is_windows_reserved_file_name(std::string_view name);

}  // namespace zorv::platform
