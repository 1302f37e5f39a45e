#pragma once
// The parsed command line as typed records: `Cli` holds the global options and
// the chosen command (`Commands`), each command's options form one record.
//
// The readers take values out of a parse result (`Matches`, cli/parser.hpp) by
// argument id. They print nothing; on a parse result that does not match the
// definition they throw `UsageError` with one of the messages
// "the following required argument was not provided: <id>",
// "a subcommand is required but one was not provided" or
// "the subcommand '<name>' wasn't recognized".
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/parser.hpp"

namespace zorv::cli {

struct InitArgs {
    bool yes = false;
    std::optional<std::string> agent;
    std::string lang;
    std::optional<std::string> name;
    std::vector<std::string> adapters;
    std::optional<std::string> dir;
};

struct ScanArgs {
    bool no_git = false;
    bool json = false;
};

struct PlanArgs {
    std::optional<std::string> module;
    std::optional<std::string> type;
    std::optional<std::string> path;
    bool force = false;
};

struct InspectArgs {
    std::optional<std::string> agent;
    std::optional<std::string> model;
    std::vector<std::string> task;
    std::optional<std::string> module;
    bool resume = false;
    bool dry_run = false;
};

struct TaskList {
    std::optional<std::string> status;
    std::string format;
};
struct TaskShow {
    std::string id;
};
struct TaskExport {
    std::optional<std::string> out;
};
struct TaskAnswer {
    std::string id;
    std::string text;
};
struct TaskRun {
    std::string id;
    bool interactive = false;
    std::optional<std::string> agent;
    std::optional<std::string> model;
};
struct TaskDone {
    std::string id;
    bool force = false;
};
// Variants in the order of the subcommands (from `TaskAnswer` on they change state).
using TaskCommand = std::variant<TaskList, TaskShow, TaskExport, TaskAnswer, TaskRun, TaskDone>;

struct ReviewArgs {
    std::optional<std::string> severity;
    std::string format;
};

struct CheckArgs {
    bool strict = false;
    bool site = false;
    std::string format;
};

struct SyncArgs {
    std::optional<std::string> since;
    bool dry_run = false;
};

struct SiteSetup {
    std::string version;
};
struct SiteSync {};
struct SiteDev {};
struct SiteBuild {};
using SiteCommand = std::variant<SiteSetup, SiteSync, SiteDev, SiteBuild>;

struct AgentList {};
struct AgentTest {
    std::optional<std::string> agent;
};
struct AgentUse {
    std::string name;
    std::optional<std::string> model;
    bool no_model = false;
    bool reset = false;
};
struct AgentTrust {
    std::string name;
    bool yes = false;
};
struct AgentUntrust {
    std::string name;
};
using AgentCommand = std::variant<AgentList, AgentTest, AgentUse, AgentTrust, AgentUntrust>;

struct SpecStatus {
    std::optional<std::string> capability;
    std::string format;
};
struct SpecBaseline {
    std::optional<std::string> capability;
    bool dry_run = false;
};
struct SpecValidate {
    std::string change;
};
using SpecCommand = std::variant<SpecStatus, SpecBaseline, SpecValidate>;

struct ProjectsList {
    std::string format;
};
struct ProjectsAdd {
    std::string path;
};
struct ProjectsDiscover {
    std::string dir;
    std::uint64_t depth = 4;
};
struct ProjectsPrune {
    bool yes = false;
};
using ProjectsCommand = std::variant<ProjectsList, ProjectsAdd, ProjectsDiscover, ProjectsPrune>;

struct ResumeArgs {
    std::optional<std::string> project;
    std::optional<std::string> agent;
    std::optional<std::string> model;
};

struct PreviewArgs {
    std::optional<std::uint16_t> port;
    bool no_open = false;
};

struct ReportArgs {
    std::string format;
    bool html = false;
    std::optional<std::filesystem::path> out;
    bool no_open = false;
};

struct AskArgs {
    std::vector<std::string> question;
    std::optional<std::string> agent;
    std::optional<std::string> model;
};

struct GraphArgs {
    std::string format;
};
struct StatusArgs {
    std::string format;
};
struct DoctorArgs {
    std::string format;
};

struct UninstallArgs {
    bool purge = false;
    bool yes = false;
};

// One variant per command, in the order of the command list.
using Commands = std::variant<InitArgs, ScanArgs, PlanArgs, InspectArgs, TaskCommand, ReviewArgs, CheckArgs, SyncArgs,
                              SiteCommand, AgentCommand, SpecCommand, ProjectsCommand, ResumeArgs, PreviewArgs,
                              ReportArgs, AskArgs, GraphArgs, StatusArgs, DoctorArgs, UninstallArgs>;

struct Cli {
    std::optional<std::string> project;
    std::uint8_t verbose = 0;
    Commands command;
};

// Reads the root parse result: `project`, `verbose`, then the command.
Cli read_cli(Matches& matches);

ScanArgs read_scan_args(Matches& m);
SiteCommand read_site_command(Matches& m);
ProjectsCommand read_projects_command(Matches& m);

}  // namespace zorv::cli
