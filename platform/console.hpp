#pragma once
// What the entry does with the console before anything else.
#include <string>
#include <vector>

namespace zorv::platform {

// Prepares the standard streams and returns the program's arguments as UTF-8
// text. On POSIX the arguments are `argv` as given and the streams stay as
// they are. On Windows the arguments are taken in UTF-16 from the C runtime
// (whatever the code page) and converted, the console shows UTF-8 output, and
// the standard streams are binary: "\n" is written as "\n", never "\r\n", and
// input is read byte for byte.
std::vector<std::string> prepare_console(int argc, char** argv);

}  // namespace zorv::platform
