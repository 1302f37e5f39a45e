#pragma once
#include <string_view>

namespace zorv::cli {

// The program's entry: parses the command line, sets up logging and the
// progress switch, dispatches the command and returns the exit code
// (0 success, help or version; 1 a command failed; 2 a usage error).
int run_main(int argc, char** argv);

// The default log level for a -v count: "warn", "info", "debug".
std::string_view level_text(unsigned verbose);

}  // namespace zorv::cli
