#pragma once
// What the commands print on standard output, written as it is: no line ending
// added, no conversion.
#include <string_view>

namespace zorv::cli {

void print(std::string_view text);
// The same, then flushed: for text that must be seen before what follows it
// (a prompt, a slow step, a child that writes to the same terminal).
void print_flushed(std::string_view text);
// Written as it is to standard error.
void print_error(std::string_view text);

}  // namespace zorv::cli
