#pragma once
// The program's command line: the root command `zorv`, its two global options
// and the 20 commands with their options and subcommands. Each builder takes a
// command definition and returns it extended; none fails or prints, and
// building twice gives the same definition.
#include "cli/parser.hpp"

namespace zorv::cli {

// The program's version, shown by `-V`/`--version`.
inline constexpr const char* kVersion = "0.1.0";

// The whole definition: build_cli_command(CommandDef("zorv")).
CommandDef cli_definition();

}  // namespace zorv::cli
