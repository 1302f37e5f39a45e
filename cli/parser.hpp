#pragma once
// A small table-driven command-line parser.
//
// A `CommandDef` describes one command: its arguments (`ArgDef`), its
// subcommands and its texts. The same table drives parsing, usage lines, help
// texts and usage-error messages. `parse_command_line` never prints and never
// exits: it returns either the parse result (`Matches`) or what the caller
// should print, where, and with which exit code (`ParseExit`).
//
// Rules:
// - options follow their command's name in any order; a long option takes its
//   value as the next word or after "=", and a next word that begins with "-"
//   is never taken as a value;
// - a switch or single-value option given twice at one level is an error; only
//   lists (and the counter) repeat;
// - global arguments are accepted at every level below the one that defines
//   them (unless that level has an argument with the same id); after parsing,
//   the value given at the deepest level wins and is seen at every level;
// - every command answers -h (short help) and --help (long help); the root
//   answers -V/--version; every command with subcommands gets a `help`
//   subcommand;
// - a command whose `help_when_empty` is set and that is given with nothing
//   after it prints its help on stderr with exit code 2.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::cli {

enum class ArgKind {
    Switch,          // no value: false when absent, true when present
    Counter,         // no value: counts occurrences (0 to 255)
    Single,          // one value, given once
    List,            // one value per occurrence, repeatable, optionally delimited
    Positional,      // one positional word
    PositionalList,  // all remaining positional words
};

// The type under which a value is stored and must be read back.
enum class ValueType { Bool, Count, Text, U16, U64 };

struct ArgDef {
    std::string id;
    ArgKind kind = ArgKind::Single;
    ValueType type = ValueType::Text;
    char short_flag = 0;    // 0: none
    std::string long_flag;  // empty for positionals
    std::string value_name;
    std::string help;
    std::optional<std::string> default_value;
    std::vector<std::string> possible_values;
    std::optional<char> delimiter;
    std::vector<std::string> conflicts_with;
    bool required = false;
    bool global = false;
};

// Declarative builders for the common shapes. `id` gives the long flag
// ("dry_run" -> "--dry-run") and the value name ("DRY_RUN").
ArgDef switch_arg(std::string id, std::string help);
ArgDef counter_arg(std::string id, std::string help);
ArgDef text_arg(std::string id, std::string help);
ArgDef list_arg(std::string id, std::string help, std::optional<char> delimiter);
ArgDef positional_arg(std::string id, std::string help, bool required);
ArgDef positional_list_arg(std::string id, std::string help);

struct CommandDef {
    std::string name;
    std::string about;
    std::string long_about;              // shown by --help instead of `about` when set
    std::optional<std::string> version;  // root only: enables -V/--version
    std::string group;                   // id of the argument group (documentation only)
    std::vector<ArgDef> args;
    std::vector<CommandDef> subcommands;
    bool subcommand_required = false;
    bool help_when_empty = false;

    explicit CommandDef(std::string n = {}) : name(std::move(n)) {}
    CommandDef& arg(ArgDef a) {
        args.push_back(std::move(a));
        return *this;
    }
    CommandDef& subcommand(CommandDef c) {
        subcommands.push_back(std::move(c));
        return *this;
    }
    const CommandDef* find_subcommand(std::string_view n) const;
};

// Where a matched value came from; a deeper level's value replaces a
// shallower one only when it does not come from a weaker source.
enum class ValueSource { Default = 0, CommandLine = 1 };

struct MatchedArg {
    ValueType type = ValueType::Text;
    ValueSource source = ValueSource::Default;
    std::vector<std::string> values;  // Bool: "true"/"false"; Count/U16/U64: decimal
};

// The parse result of one command level.
struct Matches {
    std::map<std::string, MatchedArg> args;
    std::string subcommand_name;          // empty when none was chosen
    std::unique_ptr<Matches> subcommand;  // the chosen subcommand's result
};

// The kinds of usage error, for callers that care.
enum class UsageErrorKind {
    UnknownArgument,
    InvalidSubcommand,
    MissingSubcommand,
    MissingValue,
    InvalidValue,
    ArgumentConflict,
    DuplicateArgument,
    MissingRequiredArgument,
};

// A usage error found while parsing or while reading a parse result.
class UsageError : public std::runtime_error {
public:
    UsageError(UsageErrorKind kind, std::string message) : std::runtime_error(message), kind_(kind) {}
    UsageErrorKind kind() const { return kind_; }

private:
    UsageErrorKind kind_;
};

enum class OutStream { Stdout, Stderr };

// What to print instead of running a command: help, version or a usage error.
struct ParseExit {
    std::string text;
    OutStream stream = OutStream::Stdout;
    int code = 0;
};

struct ParseOutcome {
    std::optional<Matches> matches;  // set when parsing succeeded
    ParseExit exit;                  // meaningful only when `matches` is empty
};

// Parses `args` (without the program path) against `root`. `bin_name` names
// the program in usage lines.
ParseOutcome parse_command_line(const CommandDef& root, std::string_view bin_name,
                                const std::vector<std::string>& args);

// Renders an error found after parsing (while reading the parse result) the
// way usage errors of the root command are rendered.
std::string render_usage_error(const CommandDef& root, std::string_view bin_name, const std::string& message);

// The file name of a program path ("/usr/bin/velmora-doc" -> "velmora-doc";
// on Windows also "C:\bin\zorv.exe" -> "zorv.exe").
std::string program_name(std::string_view argv0);

// Readers: take a value out of a parse result by id. Missing values throw
// `UsageError` (MissingRequiredArgument, "the following required argument was
// not provided: <id>"). Reading under another type than the stored one is a
// programming defect and throws std::logic_error.
bool take_switch(Matches& m, const std::string& id);
std::uint8_t take_count(Matches& m, const std::string& id);
std::string take_text(Matches& m, const std::string& id);
std::optional<std::string> take_optional_text(Matches& m, const std::string& id);
std::vector<std::string> take_texts(Matches& m, const std::string& id);
std::optional<std::uint16_t> take_optional_u16(Matches& m, const std::string& id);
std::uint64_t take_u64(Matches& m, const std::string& id);

// Takes the chosen subcommand out of `m`: its name and parse result. Throws
// `UsageError` (MissingSubcommand) when there is none.
std::pair<std::string, Matches> take_subcommand(Matches& m);
// The error for a subcommand name that a reader does not know.
[[noreturn]] void throw_unknown_subcommand(const std::string& name);

}  // namespace zorv::cli
