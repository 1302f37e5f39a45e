/*
 * Checks the command line end to end. Each case runs an argument list through `parse_command_line`
 * with the real `cli_definition`. If the parse matches, the test reads it into `Cli` with
 * `read_cli` and inspects the record; if not, it checks the parser's exit text, stream and code.
 * Table-driven cases share the `run` helper and label failures with the joined arguments through
 * `SCOPED_TRACE`. Further tests pin the command order in root help, the program name shown in
 * usage, and the `UsageError` messages the readers raise on hand-built `Matches`.
 */
#include "cli/args.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "cli/definition.hpp"
#include "cli/parser.hpp"
#include "platform/os.hpp"

namespace zorv::cli {
namespace {

using Args = std::vector<std::string>;

// `exit` is only filled when `cli` stays empty. Whether `cli` is set is how the tests tell a
// matched parse from a parser exit.
struct Outcome {
    std::optional<Cli> cli;
    ParseExit exit;
};

// Mirrors the program's own parsing, but with the fixed name `zorv` and without catching
// `UsageError`. A reading error therefore escapes and fails the test instead of becoming an exit
// code.
Outcome run(const Args& args) {
    Outcome r;
    ParseOutcome out = parse_command_line(cli_definition(), "zorv", args);
    if (!out.matches) {
        r.exit = out.exit;
        return r;
    }
    r.cli.emplace(read_cli(*out.matches));
    return r;
}

// Puts a space after every word; for example, {"scan","--json"} gives "scan --json ". The result
// is only a trace label, so the trailing space does no harm.
std::string joined(const Args& args) {
    std::string s;
    for (const auto& a : args) s += a + " ";
    return s;
}

// A thin wrapper over `std::get`. A wrong alternative throws `std::bad_variant_access`, which
// googletest reports as a failure, so a bare `as<T>(...)` call already asserts the variant's kind.
template <class T, class V>
const T& as(const V& v) {
    return std::get<T>(v);
}

// Each case pairs an argument list with a check on the resulting `Cli`. Several checks pin the
// definition's defaults, such as `lang` "es", `format` "text" for check and doctor, and "json" for
// graph and status.
TEST(CliParseTest, CommandLinesGiveRecords) {
    using Check = std::function<void(const Cli&)>;
    // `check` only ever receives a record, because the loop asserts that `run` produced one first.
    struct Case {
        Args args;
        Check check;
    } cases[] = {
        {{"init"},
         [](const Cli& c) {
             // With no options, every optional field stays empty, the list is empty and the global
             // `verbose` is 0.
             auto& a = as<InitArgs>(c.command);
             EXPECT_FALSE(a.yes);
             EXPECT_EQ(a.agent, std::nullopt);
             EXPECT_EQ(a.lang, "es");
             EXPECT_EQ(a.name, std::nullopt);
             EXPECT_TRUE(a.adapters.empty());
             EXPECT_EQ(a.dir, std::nullopt);
             EXPECT_EQ(c.project, std::nullopt);
             EXPECT_EQ(c.verbose, 0);
         }},
        {{"init", "--adapters", "claude,cursor", "--adapters", "copilot", "--lang=en", "--yes"},
         [](const Cli& c) {
             auto& a = as<InitArgs>(c.command);
             // Comma-separated values are split and repeated flags append, keeping order: two
             // flags give three entries. `--lang=en` exercises the `=` form.
             EXPECT_EQ(a.adapters, (Args{"claude", "cursor", "copilot"}));
             EXPECT_EQ(a.lang, "en");
             EXPECT_TRUE(a.yes);
         }},
        {{"scan", "--no-git", "--json"},
         [](const Cli& c) {
             EXPECT_TRUE(as<ScanArgs>(c.command).no_git);
             EXPECT_TRUE(as<ScanArgs>(c.command).json);
         }},
        {{"plan", "--type", "cualquier-cosa"},
         [](const Cli& c) {
             EXPECT_EQ(as<PlanArgs>(c.command).type, "cualquier-cosa");
             EXPECT_FALSE(as<PlanArgs>(c.command).force);
         }},
        {{"sync", "--dry-run"},
         [](const Cli& c) {
             EXPECT_TRUE(as<SyncArgs>(c.command).dry_run);
             EXPECT_EQ(as<SyncArgs>(c.command).since, std::nullopt);
         }},
        {{"inspect"},
         [](const Cli& c) {
             auto& a = as<InspectArgs>(c.command);
             EXPECT_EQ(a.agent, std::nullopt);
             EXPECT_EQ(a.model, std::nullopt);
             EXPECT_EQ(a.module, std::nullopt);
             EXPECT_TRUE(a.task.empty());
             EXPECT_FALSE(a.resume);
             EXPECT_FALSE(a.dry_run);
         }},
        {{"inspect", "--task", "T-001,T-002", "--dry-run", "--task", "T-005"},
         [](const Cli& c) {
             // `--task` splits and accumulates like `--adapters`, even when another flag sits
             // between its two occurrences.
             EXPECT_EQ(as<InspectArgs>(c.command).task, (Args{"T-001", "T-002", "T-005"}));
             EXPECT_TRUE(as<InspectArgs>(c.command).dry_run);
         }},
        {{"task", "list", "--status", "rara"},
         [](const Cli& c) {
             // `--status` is free text as well; `format` falls back to "text".
             auto& v = as<TaskList>(as<TaskCommand>(c.command));
             EXPECT_EQ(v.status, "rara");
             EXPECT_EQ(v.format, "text");
         }},
        {{"task", "run", "-i", "T-001"},
         [](const Cli& c) {
             // The short switch may come before the positional id.
             auto& v = as<TaskRun>(as<TaskCommand>(c.command));
             EXPECT_EQ(v.id, "T-001");
             EXPECT_TRUE(v.interactive);
             EXPECT_EQ(v.agent, std::nullopt);
             EXPECT_EQ(v.model, std::nullopt);
         }},
        {{"task", "run", "T-001", "--agent", "nadie", "--model", "m-1", "-v"},
         [](const Cli& c) {
             // A `-v` after the subcommand still counts into the global `verbose`.
             auto& v = as<TaskRun>(as<TaskCommand>(c.command));
             EXPECT_FALSE(v.interactive);
             EXPECT_EQ(v.agent, "nadie");
             EXPECT_EQ(v.model, "m-1");
             EXPECT_EQ(c.verbose, 1);
         }},
        {{"task", "answer", "T-002", "usa la API nueva"},
         [](const Cli& c) {
             // One argv word that contains spaces stays a single `text` value.
             auto& v = as<TaskAnswer>(as<TaskCommand>(c.command));
             EXPECT_EQ(v.id, "T-002");
             EXPECT_EQ(v.text, "usa la API nueva");
         }},
        {{"task", "export", "--out", "/no/existe"},
         [](const Cli& c) { EXPECT_EQ(as<TaskExport>(as<TaskCommand>(c.command)).out, "/no/existe"); }},
        {{"task", "done", "T-003", "--force"},
         [](const Cli& c) { EXPECT_TRUE(as<TaskDone>(as<TaskCommand>(c.command)).force); }},
        {{"review", "--format", "markdown"},
         [](const Cli& c) {
             // `severity` stays empty when only `--format` is given.
             EXPECT_EQ(as<ReviewArgs>(c.command).format, "markdown");
             EXPECT_EQ(as<ReviewArgs>(c.command).severity, std::nullopt);
         }},
        {{"check"},
         [](const Cli& c) {
             auto& a = as<CheckArgs>(c.command);
             EXPECT_FALSE(a.strict);
             EXPECT_FALSE(a.site);
             // With no options, both switches of check are off and the format is "text".
             EXPECT_EQ(a.format, "text");
         }},
        {{"check", "--strict", "--site", "--format", "json"},
         [](const Cli& c) {
             auto& a = as<CheckArgs>(c.command);
             EXPECT_TRUE(a.strict && a.site);
             EXPECT_EQ(a.format, "json");
         }},
        {{"site", "setup"},
         [](const Cli& c) { EXPECT_EQ(as<SiteSetup>(as<SiteCommand>(c.command)).version, "1.6.4"); }},
        {{"site", "setup", "--version", "2.0.0-alpha.1"},
         [](const Cli& c) { EXPECT_EQ(as<SiteSetup>(as<SiteCommand>(c.command)).version, "2.0.0-alpha.1"); }},
        {{"site", "build"}, [](const Cli& c) { as<SiteBuild>(as<SiteCommand>(c.command)); }},
        {{"agent", "test"},
         [](const Cli& c) { EXPECT_EQ(as<AgentTest>(as<AgentCommand>(c.command)).agent, std::nullopt); }},
        {{"agent", "use", "claude", "--no-model"},
         [](const Cli& c) {
             // `--no-model` sets its switch and leaves `model` empty. Giving it together with
             // `--model` is rejected in the error table.
             auto& v = as<AgentUse>(as<AgentCommand>(c.command));
             EXPECT_EQ(v.name, "claude");
             EXPECT_EQ(v.model, std::nullopt);
             EXPECT_TRUE(v.no_model);
             EXPECT_FALSE(v.reset);
         }},
        {{"agent", "trust", "mio", "--yes"},
         [](const Cli& c) {
             // For trust, only the long `--yes` works; the error table shows `-y` rejected here,
             // while uninstall accepts it.
             auto& v = as<AgentTrust>(as<AgentCommand>(c.command));
             EXPECT_EQ(v.name, "mio");
             EXPECT_TRUE(v.yes);
         }},
        {{"spec", "status"},
         [](const Cli& c) {
             auto& v = as<SpecStatus>(as<SpecCommand>(c.command));
             EXPECT_EQ(v.capability, std::nullopt);
             EXPECT_EQ(v.format, "text");
         }},
        {{"spec", "baseline", "--dry-run"},
         [](const Cli& c) { EXPECT_TRUE(as<SpecBaseline>(as<SpecCommand>(c.command)).dry_run); }},
        {{"spec", "validate", "sub/cambio"},
         [](const Cli& c) { EXPECT_EQ(as<SpecValidate>(as<SpecCommand>(c.command)).change, "sub/cambio"); }},
        {{"projects", "list"},
         [](const Cli& c) { EXPECT_EQ(as<ProjectsList>(as<ProjectsCommand>(c.command)).format, "text"); }},
        {{"projects", "add", "../rel"},
         [](const Cli& c) { EXPECT_EQ(as<ProjectsAdd>(as<ProjectsCommand>(c.command)).path, "../rel"); }},
        {{"projects", "discover", "dir"},
         [](const Cli& c) {
             // Without `--depth`, the record gets 4.
             auto& v = as<ProjectsDiscover>(as<ProjectsCommand>(c.command));
             EXPECT_EQ(v.dir, "dir");
             EXPECT_EQ(v.depth, 4u);
         }},
        {{"projects", "discover", "dir", "--depth", "0"},
         [](const Cli& c) { EXPECT_EQ(as<ProjectsDiscover>(as<ProjectsCommand>(c.command)).depth, 0u); }},
        {{"projects", "discover", "dir", "--depth", "+2"},
         [](const Cli& c) { EXPECT_EQ(as<ProjectsDiscover>(as<ProjectsCommand>(c.command)).depth, 2u); }},
        {{"projects", "discover", "dir", "--depth=18446744073709551615"},
         [](const Cli& c) {
             // The largest 64-bit value is accepted. Above, `+2` shows that a single leading plus
             // is allowed; the error table rejects `++2` and one past this maximum.
             EXPECT_EQ(as<ProjectsDiscover>(as<ProjectsCommand>(c.command)).depth, 18446744073709551615ull);
         }},
        {{"projects", "prune"},
         [](const Cli& c) { EXPECT_FALSE(as<ProjectsPrune>(as<ProjectsCommand>(c.command)).yes); }},
        {{"resume"},
         [](const Cli& c) {
             // With neither form of project given, both the command's field and the global field
             // are empty.
             EXPECT_EQ(as<ResumeArgs>(c.command).project, std::nullopt);
             EXPECT_EQ(c.project, std::nullopt);
         }},
        {{"--project", "p", "resume"},
         [](const Cli& c) {
             // A global `--project` before `resume` also appears as the command's `project`.
             EXPECT_EQ(as<ResumeArgs>(c.command).project, "p");
             EXPECT_EQ(c.project, "p");
         }},
        {{"--project", "p", "resume", "q", "--agent", "a"},
         [](const Cli& c) {
             // A positional after `resume` overrides the earlier global flag in both places,
             // giving "q" rather than "p".
             EXPECT_EQ(as<ResumeArgs>(c.command).project, "q");
             EXPECT_EQ(as<ResumeArgs>(c.command).agent, "a");
             EXPECT_EQ(c.project, "q");
         }},
        {{"preview", "--port", "0"},
         [](const Cli& c) {
             // Port 0 is kept as a value, distinct from the absent port checked two cases below.
             EXPECT_EQ(as<PreviewArgs>(c.command).port, 0);
             EXPECT_FALSE(as<PreviewArgs>(c.command).no_open);
         }},
        {{"preview", "--port", "65535"}, [](const Cli& c) { EXPECT_EQ(as<PreviewArgs>(c.command).port, 65535); }},
        {{"preview"}, [](const Cli& c) { EXPECT_EQ(as<PreviewArgs>(c.command).port, std::nullopt); }},
        {{"report", "--html"},
         [](const Cli& c) {
             // The switch and the "html" default format both appear. The error table shows that
             // `--html` cannot be combined with an explicit `--format`.
             EXPECT_TRUE(as<ReportArgs>(c.command).html);
             EXPECT_EQ(as<ReportArgs>(c.command).format, "html");
             EXPECT_EQ(as<ReportArgs>(c.command).out, std::nullopt);
         }},
        {{"report", "--out", "salida/r.md", "--format", "markdown"},
         [](const Cli& c) {
             // `out` is compared as a `std::filesystem::path`, since the reader converts the text.
             EXPECT_EQ(as<ReportArgs>(c.command).out, std::filesystem::path("salida/r.md"));
             EXPECT_EQ(as<ReportArgs>(c.command).format, "markdown");
         }},
        {{"ask"}, [](const Cli& c) { EXPECT_TRUE(as<AskArgs>(c.command).question.empty()); }},
        {{"ask", "qué", "hace", "--agent", "codex", "este", "módulo?"},
         [](const Cli& c) {
             // Positionals on both sides of an option are gathered in order, and the option's
             // value is taken out of them.
             EXPECT_EQ(as<AskArgs>(c.command).question, (Args{"qué", "hace", "este", "módulo?"}));
             EXPECT_EQ(as<AskArgs>(c.command).agent, "codex");
         }},
        {{"ask", "a", "--", "-b", "--agent"},
         [](const Cli& c) {
             // After `--`, every word is positional, even words shaped like flags, so `agent`
             // stays empty.
             EXPECT_EQ(as<AskArgs>(c.command).question, (Args{"a", "-b", "--agent"}));
             EXPECT_EQ(as<AskArgs>(c.command).agent, std::nullopt);
         }},
        {{"graph"}, [](const Cli& c) { EXPECT_EQ(as<GraphArgs>(c.command).format, "json"); }},
        {{"status"}, [](const Cli& c) { EXPECT_EQ(as<StatusArgs>(c.command).format, "json"); }},
        {{"doctor"}, [](const Cli& c) { EXPECT_EQ(as<DoctorArgs>(c.command).format, "text"); }},
        {{"uninstall", "-y"},
         [](const Cli& c) {
             // `-y` is the short form of `--yes` for uninstall.
             EXPECT_FALSE(as<UninstallArgs>(c.command).purge);
             EXPECT_TRUE(as<UninstallArgs>(c.command).yes);
         }},
        {{"uninstall", "--purge", "--yes"},
         [](const Cli& c) {
             EXPECT_TRUE(as<UninstallArgs>(c.command).purge);
             EXPECT_TRUE(as<UninstallArgs>(c.command).yes);
         }},
        // Global options: counted per level, the deepest level wins.
        {{"-vv", "scan"}, [](const Cli& c) { EXPECT_EQ(c.verbose, 2); }},
        {{"scan", "-v", "--verbose", "-v"}, [](const Cli& c) { EXPECT_EQ(c.verbose, 3); }},
        {{"-v", "-v", "scan", "-v"}, [](const Cli& c) { EXPECT_EQ(c.verbose, 1); }},
        {{"-" + std::string(300, 'v'), "scan"}, [](const Cli& c) { EXPECT_EQ(c.verbose, 255); }},
        {{"--project", "p", "-vv", "status"},
         [](const Cli& c) {
             // Global options may come before the command.
             EXPECT_EQ(c.project, "p");
             EXPECT_EQ(c.verbose, 2);
             // The bare `as` checks that the command is `status`.
             as<StatusArgs>(c.command);
         }},
        {{"status", "--project=p", "-vv"},
         [](const Cli& c) {
             // Global options may also come after the command, in `=` form and as combined short
             // flags.
             EXPECT_EQ(c.project, "p");
             EXPECT_EQ(c.verbose, 2);
         }},
        {{"--project", "a", "task", "run", "T-1", "--project", "b"}, [](const Cli& c) { EXPECT_EQ(c.project, "b"); }},
        {{"--project=-raro", "status"}, [](const Cli& c) { EXPECT_EQ(c.project, "-raro"); }},
    };
    for (const auto& c : cases) {
        // Labels any failure with the case's arguments.
        SCOPED_TRACE(joined(c.args));
        Outcome r = run(c.args);
        // An ASSERT returns from the whole test, so a case that fails to parse skips all remaining
        // cases. The parser's text is printed to show why it failed.
        ASSERT_TRUE(r.cli.has_value()) << r.exit.text;
        c.check(*r.cli);
    }
}

// Covers every way the parser itself ends the run. A bare root or group prints help to stderr with
// code 2 and no "error:". `--version` exists only at the root. After a spaced option, a word
// starting with "-" counts as a missing value, while the `=` form accepts it (`--port -1` versus
// `--port=-1`). Possible values are exact and case-sensitive. Switches take no value. `-h` gives
// the summary line without its final period or longer text, and `--help` gives the long text.
TEST(CliParseTest, HelpVersionAndUsageErrors) {
    constexpr auto Out = OutStream::Stdout;
    constexpr auto Err = OutStream::Stderr;
    // clang-format off
    struct Case {
        Args args;
        OutStream stream;
        int code;
        // Every listed piece must occur in the exit text. `absent` defaults to empty, so most
        // cases skip that check.
        std::vector<std::string> contains;
        std::vector<std::string> absent = {};
    } cases[] = {
        // Help when nothing follows the root or a command with subcommands.
        {{}, Err, 2, {"Inspecciona proyectos", "Usage: zorv [OPTIONS] <COMMAND>"}, {"error:"}},
        {{"task"}, Err, 2, {"Usage: zorv task [OPTIONS] <COMMAND>", "  run "}, {"error:"}},
        {{"-v", "task"}, Err, 2, {"Usage: zorv task [OPTIONS] <COMMAND>"}, {"error:"}},
        {{"site"}, Err, 2, {"Usage: zorv site [OPTIONS] <COMMAND>"}, {"error:"}},
        {{"agent"}, Err, 2, {"Usage: zorv agent [OPTIONS] <COMMAND>"}, {"error:"}},
        {{"spec"}, Err, 2, {"Usage: zorv spec [OPTIONS] <COMMAND>"}, {"error:"}},
        {{"projects"}, Err, 2, {"Usage: zorv projects [OPTIONS] <COMMAND>"}, {"error:"}},
        // Missing command or subcommand after options only.
        {{"task", "-v"}, Err, 2, {"error: 'zorv task' requires a subcommand", "Usage: zorv task [OPTIONS] <COMMAND>"}},
        {{"-v"}, Err, 2, {"error: 'zorv' requires a subcommand", "For more information, try '--help'."}},
        {{"-vvvv"}, Err, 2, {"requires a subcommand"}},
        {{"--project", "x"}, Err, 2, {"requires a subcommand"}},
        // Help and version.
        {{"--help"}, Out, 0, {"Usage: zorv [OPTIONS] <COMMAND>", "  -V, --version"}},
        {{"help"}, Out, 0, {"Commands:\n  init ", "  help       Print this message"}},
        {{"help", "scan"}, Out, 0, {"Inventario determinista", "Usage: zorv scan [OPTIONS]", "--no-git"}},
        {{"task", "help", "run"}, Out, 0, {"Usage: zorv task run [OPTIONS] <ID>", "-i, --interactive"}},
        {{"help", "nada"}, Err, 2, {"unrecognized subcommand 'nada'"}},
        {{"task", "run", "--help"}, Out, 0, {"Usage: zorv task run [OPTIONS] <ID>"}, {"--version"}},
        {{"--version"}, Out, 0, {"zorv 0.1.0\n"}},
        {{"-V"}, Out, 0, {"zorv 0.1.0\n"}},
        {{"scan", "--version"}, Err, 2, {"unexpected argument '--version'", "Usage: zorv scan [OPTIONS]"}},
        {{"scan", "-V"}, Err, 2, {"unexpected argument '-V'"}},
        {{"spec", "baseline", "--help"},
         Out,
         0,
         {"Prepara specs base inferidas como cambio de OpenSpec (RF-157).\n\nCrea `openspec/changes/baseline-<fecha>/`"}},
        {{"spec", "baseline", "-h"}, Out, 0, {"(RF-157)\n"}, {"(RF-157).", "Crea `openspec"}},
        {{"spec", "--help"}, Out, 0, {"baseline  Prepara specs base inferidas como cambio de OpenSpec (RF-157)\n"}},
        {{"agent", "use", "--help"}, Out, 0, {"Ejemplos: `zorv agent use claude --model opus`"}},
        {{"agent", "use", "-h"}, Out, 0, {"proyecto\n"}, {"Ejemplos"}},
        {{"agent", "trust", "--help"}, Out, 0, {"La config viaja con el repositorio"}},
        {{"report", "--help"}, Out, 0, {"[default: html] [possible values: html, markdown]"}},
        // Unknown commands and arguments.
        {{"nada"}, Err, 2, {"unrecognized subcommand 'nada'"}},
        {{"task", "nada"}, Err, 2, {"unrecognized subcommand 'nada'", "Usage: zorv task [OPTIONS] <COMMAND>"}},
        {{"task", "--format", "json"}, Err, 2, {"unexpected argument '--format'"}},
        {{"-p", "x", "status"}, Err, 2, {"unexpected argument '-p'"}},
        {{"resume", "--project", "x"}, Err, 2, {"unexpected argument '--project'"}},
        {{"resume", "a", "b"}, Err, 2, {"unexpected argument 'b'"}},
        {{"task", "answer", "T-1", "dos", "palabras"}, Err, 2, {"unexpected argument 'palabras'"}},
        {{"inspect", "--resume", "yes"}, Err, 2, {"unexpected argument 'yes'"}},
        {{"agent", "trust", "claude", "-y"}, Err, 2, {"unexpected argument '-y'"}},
        {{"site", "sync", "extra"}, Err, 2, {"unexpected argument 'extra'"}},
        {{"scan", "--json=yes"}, Err, 2, {"unexpected value 'yes' for '--json'"}},
        // Repeated options.
        {{"init", "--yes", "--yes"}, Err, 2, {"the argument '--yes' cannot be used multiple times"}},
        {{"scan", "--json", "--json"}, Err, 2, {"cannot be used multiple times"}},
        {{"sync", "--since", "a", "--since", "b"}, Err, 2, {"'--since <SINCE>' cannot be used multiple times"}},
        {{"graph", "--format", "text", "--format", "json"}, Err, 2, {"cannot be used multiple times"}},
        {{"inspect", "--agent", "a", "--agent", "b"}, Err, 2, {"cannot be used multiple times"}},
        {{"task", "done", "T", "--force", "--force"}, Err, 2, {"cannot be used multiple times"}},
        // Missing values: a next word beginning with "-" is no value.
        {{"init", "--lang"}, Err, 2, {"a value is required for '--lang <LANG>' but none was supplied"}},
        {{"plan", "--module", "--force"}, Err, 2, {"a value is required for '--module <MODULE>'"}},
        {{"--project", "-v", "status"}, Err, 2, {"a value is required for '--project <PROJECT>'"}},
        {{"task", "show"}, Err, 2, {"the following required arguments were not provided:\n  <ID>"}},
        {{"task", "answer", "T-1"}, Err, 2, {"<TEXT>"}},
        {{"spec", "validate"}, Err, 2, {"<CHANGE>"}},
        {{"projects", "add"}, Err, 2, {"<PATH>"}},
        {{"projects", "discover"}, Err, 2, {"<DIR>"}},
        {{"agent", "use"}, Err, 2, {"<NAME>"}},
        {{"agent", "untrust"}, Err, 2, {"<NAME>"}},
        // Possible values are exact and case-sensitive.
        {{"status", "--format", "xml"}, Err, 2, {"invalid value 'xml' for '--format <FORMAT>'", "[possible values: json, text]"}},
        {{"doctor", "--format", "markdown"}, Err, 2, {"invalid value 'markdown'"}},
        {{"check", "--format", "JSON"}, Err, 2, {"invalid value 'JSON'"}},
        {{"report", "--format", "json"}, Err, 2, {"invalid value 'json'"}},
        {{"task", "list", "--format", "JSON"}, Err, 2, {"invalid value 'JSON'", "Usage: zorv task list"}},
        {{"spec", "status", "--format", "JSON"}, Err, 2, {"invalid value 'JSON'"}},
        {{"projects", "list", "--format", "JSON"}, Err, 2, {"invalid value 'JSON'"}},
        // Conflicts.
        {{"report", "--html", "--format", "html"}, Err, 2, {"the argument '--html' cannot be used with '--format <FORMAT>'"}},
        {{"report", "--format", "markdown", "--html"}, Err, 2, {"cannot be used with"}},
        {{"agent", "use", "x", "--model", "m", "--no-model"}, Err, 2, {"cannot be used with"}},
        // Integers: decimal, in range.
        {{"preview", "--port", "65536"}, Err, 2, {"invalid value '65536' for '--port <PORT>'"}},
        {{"preview", "--port", "http"}, Err, 2, {"invalid value 'http'"}},
        {{"preview", "--port", "-1"}, Err, 2, {"a value is required for '--port <PORT>'"}},
        {{"preview", "--port=-1"}, Err, 2, {"invalid value '-1'"}},
        {{"projects", "discover", "d", "--depth", "1.5"}, Err, 2, {"invalid value '1.5'"}},
        {{"projects", "discover", "d", "--depth="}, Err, 2, {"invalid value ''"}},
        {{"projects", "discover", "d", "--depth", "18446744073709551616"}, Err, 2, {"invalid value"}},
        {{"projects", "discover", "d", "--depth", "++2"}, Err, 2, {"invalid value"}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args));
        Outcome r = run(c.args);
        // None of these may produce a record; the parser must stop before `read_cli`.
        ASSERT_FALSE(r.cli.has_value());
        EXPECT_EQ(r.exit.stream, c.stream);
        EXPECT_EQ(r.exit.code, c.code);
        // These are substring checks, so only the listed pieces are pinned and the surrounding
        // wording is free.
        for (const auto& s : c.contains) EXPECT_NE(r.exit.text.find(s), std::string::npos) << r.exit.text;
        for (const auto& s : c.absent) EXPECT_EQ(r.exit.text.find(s), std::string::npos) << r.exit.text;
    }
}

// Each name is searched for after the previous match, so the names must appear in this order. Each
// must start a line with the two-space indent and be followed by a space, which keeps `sync` from
// matching inside other words.
TEST(CliParseTest, RootHelpListsTheCommandsInOrder) {
    Outcome r = run({"--help"});
    const char* names[] = {"init",   "scan", "plan",  "inspect", "task",     "review",    "check",
                           "sync",   "site", "agent", "spec",    "projects", "resume",    "preview",
                           "report", "ask",  "graph", "status",  "doctor",   "uninstall", "help"};
    std::size_t at = 0;
    for (const char* n : names) {
        auto found = r.exit.text.find("\n  " + std::string(n) + " ", at);
        ASSERT_NE(found, std::string::npos) << n;
        // Restarts just past this match's newline, so the next name may be on any later line.
        at = found + 1;
    }
}

// `program_name` keeps only the last path component of argv[0].
TEST(CliParseTest, ProgramNameAppearsInUsage) {
    EXPECT_EQ(program_name("/usr/local/bin/velmora-doc"), "velmora-doc");
    EXPECT_EQ(program_name("zorv"), "zorv");
    // Windows starts programs by full path with either separator (PowerShell
    // does); elsewhere a backslash is part of a file name.
    const bool windows = platform::current_os() == platform::OsKind::Windows;
    EXPECT_EQ(program_name("C:\\Program Files\\zorv\\zorv.exe"),
              windows ? "zorv.exe" : "C:\\Program Files\\zorv\\zorv.exe");
    // The mixed-separator case shows the split. Off Windows only '/' separates, which leaves the
    // backslashed tail intact.
    EXPECT_EQ(program_name("Z:\\build/Windows\\velmora-doc.exe"),
              windows ? "velmora-doc.exe" : "Windows\\velmora-doc.exe");
    // Usage shows the name passed to the parser, so a renamed binary sees its own name.
    auto out = parse_command_line(cli_definition(), "velmora-doc", {"scan", "--bad"});
    EXPECT_NE(out.exit.text.find("Usage: velmora-doc scan [OPTIONS]"), std::string::npos);
}

// Readers given a parse result that does not match the definition.
TEST(CliReadTest, ReadingErrorsAreUsageErrors) {
    // Returns the `UsageError` text, or "no error" when nothing throws, so an unexpected success
    // shows up as a mismatched string.
    auto message_of = [](const std::function<void()>& f) -> std::string {
        try {
            f();
        } catch (const UsageError& e) {
            return e.what();
        }
        return "no error";
    };
    Matches scan;
    // Only `json` is present, so reading fails at `no_git`, the first field `read_scan_args`
    // takes.
    scan.args["json"] = MatchedArg{ValueType::Bool, ValueSource::Default, {"false"}};
    EXPECT_EQ(message_of([&] { read_scan_args(scan); }), "the following required argument was not provided: no_git");

    Matches site;
    // An empty result has no subcommand name.
    EXPECT_EQ(message_of([&] { read_site_command(site); }), "a subcommand is required but one was not provided");

    Matches projects;
    // There is a name but an empty nested result; the name check fails before any field is read.
    projects.subcommand_name = "borrar";
    projects.subcommand = std::make_unique<Matches>();
    EXPECT_EQ(message_of([&] { read_projects_command(projects); }), "the subcommand 'borrar' wasn't recognized");

    Matches root;
    // `project` may be absent and `verbose` is present, so the first failure is the missing
    // command.
    root.args["verbose"] = MatchedArg{ValueType::Count, ValueSource::Default, {"0"}};
    EXPECT_EQ(message_of([&] { read_cli(root); }), "a subcommand is required but one was not provided");

    Matches wrong_type;
    wrong_type.args["json"] = MatchedArg{ValueType::Text, ValueSource::CommandLine, {"x"}};
    // Calling `take_switch` on an argument stored as Text throws `std::logic_error`.
    EXPECT_THROW(take_switch(wrong_type, "json"), std::logic_error);

    // Pins the exact layout of a reading error: the message line, a blank line, the root usage, a
    // blank line and the help hint, each ending in a newline.
    auto text = render_usage_error(cli_definition(), "zorv", "a subcommand is required but one was not provided");
    EXPECT_EQ(text,
              "error: a subcommand is required but one was not provided\n\nUsage: zorv [OPTIONS] <COMMAND>\n\n"
              "For more information, try '--help'.\n");
}

}  // namespace
}  // namespace zorv::cli
