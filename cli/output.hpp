#pragma once
// What the commands print on standard output, written as it is: no line ending
// added, no conversion.
#include <filesystem>
#include <string>
#include <string_view>

namespace zorv::cli {

void print(std::string_view text);
// The same, then flushed: for text that must be seen before what follows it
// (a prompt, a slow step, a child that writes to the same terminal).
void print_flushed(std::string_view text);
// Written as it is to standard error.
void print_error(std::string_view text);

// A path as the terminal shows it in a message: its text (a whole path with the
// system's separators, a relative one with "/"), with every control
// character and hidden mark escaped (util::escape_control_chars), so that a
// folder named with escape sequences can neither retitle nor colour the
// terminal.
std::string terminal_path(const std::filesystem::path& path);

}  // namespace zorv::cli
