#pragma once
// The program's command line: the root command `zorv`, its two global options
// and the 20 commands with their options and subcommands. Each builder takes a
// command definition and returns it extended; none fails or prints, and
// building twice gives the same definition.
#include "cli/parser.hpp"

namespace zorv::cli {

// The program's version, shown by `-V`/`--version`.
inline constexpr const char* kVersion = "0.1.0";

// Completes the root command (created with the name "zorv"): group, global
// options, the 20 commands, "a command is required", help when empty,
// version and about text.
CommandDef build_cli_command(CommandDef root);
// Adds the 20 commands in their fixed order.
CommandDef build_subcommands(CommandDef root);

CommandDef build_init_args(CommandDef cmd);
CommandDef build_scan_args(CommandDef cmd);
CommandDef build_plan_args(CommandDef cmd);
CommandDef build_inspect_args(CommandDef cmd);
CommandDef build_task_subcommands(CommandDef cmd);
CommandDef build_review_args(CommandDef cmd);
CommandDef build_check_args(CommandDef cmd);
CommandDef build_sync_args(CommandDef cmd);
CommandDef build_site_subcommands(CommandDef cmd);
CommandDef build_agent_subcommands(CommandDef cmd);
CommandDef build_spec_subcommands(CommandDef cmd);
CommandDef build_projects_subcommands(CommandDef cmd);
CommandDef build_resume_args(CommandDef cmd);
CommandDef build_preview_args(CommandDef cmd);
CommandDef build_report_args(CommandDef cmd);
CommandDef build_ask_args(CommandDef cmd);
CommandDef build_graph_args(CommandDef cmd);
CommandDef build_status_args(CommandDef cmd);
CommandDef build_doctor_args(CommandDef cmd);
CommandDef build_uninstall_args(CommandDef cmd);

// The whole definition: build_cli_command(CommandDef("zorv")).
CommandDef cli_definition();

}  // namespace zorv::cli
