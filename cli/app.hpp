#pragma once

namespace zorv::cli {

// The program's entry: parses the command line, sets up logging and the
// progress switch, dispatches the command and returns the exit code.
int run_main(int argc, char** argv);

}  // namespace zorv::cli
