/*
 * Runs the built program end to end inside a fresh Sandbox and checks stdout, stderr and the exit
 * code for help, usage errors, version output, a second program name and a failing command. Each
 * test starts the binary through sb.zorv or run_command, so no test sees another's files. Expected
 * usage lines are built from the binary's file name, because the parser names itself that way.
 */
#include <gtest/gtest.h>

#include "platform/path_text.hpp"
#include "tests/support/e2e.hpp"

namespace zorv::testing {
namespace {

// The parser names the program by the file name it was started under.
std::string file_name(const std::filesystem::path& program) { return platform::utf8_of(program.filename()); }

TEST(CliEndToEnd, HelpListsTheCommandsInOrder) {
    Sandbox sb;
    auto r = sb.zorv({"--help"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    const char* names[] = {"init",   "scan", "plan",  "inspect", "task",     "review",    "check",
                           "sync",   "site", "agent", "spec",    "projects", "resume",    "preview",
                           "report", "ask",  "graph", "status",  "doctor",   "uninstall", "help"};
    // at moves just past each match, so the next name is searched only after it; a command listed
    // out of order is not found and the assertion fails. Matching "\n  name " ties each name to
    // the start of a help row.
    std::size_t at = 0;
    for (const char* n : names) {
        auto found = r.out.find("\n  " + std::string(n) + " ", at);
        ASSERT_NE(found, std::string::npos) << n << "\n" << r.out;
        at = found + 1;
    }
}

TEST(CliEndToEnd, StreamsAndExitCodes) {
    Sandbox sb;
    const std::string zorv = file_name(zorv_binary());
    // Each case gives the arguments, the expected exit code, which stream must hold part, and part
    // itself.
    struct Case {
        std::vector<std::string> args;
        int code;
        bool on_stdout;
        std::string part;
    } cases[] = {
        {{}, 2, false, "Usage: " + zorv + " [OPTIONS] <COMMAND>"},
        {{"task"}, 2, false, "Usage: " + zorv + " task [OPTIONS] <COMMAND>"},
        {{"help", "scan"}, 0, true, "Usage: " + zorv + " scan [OPTIONS]"},
        {{"scan", "--version"}, 2, false, "error: unexpected argument '--version'"},
        {{"report", "--html", "--format", "html"}, 2, false, "cannot be used with"},
        {{"agent", "use", "x", "--model", "m", "--no-model"}, 2, false, "cannot be used with"},
        {{"--version"}, 0, true, "zorv 0.1.0\n"},
    };
    for (const auto& c : cases) {
        auto r = sb.zorv(c.args);
        SCOPED_TRACE(c.part);
        EXPECT_EQ(r.exit_code, c.code);
        // The chosen stream must contain part and the other must be empty: usage errors go to
        // stderr with code 2, while asked-for help and version go to stdout with 0.
        EXPECT_TRUE(contains(c.on_stdout ? r.out : r.err, c.part)) << r.out << r.err;
        EXPECT_EQ(c.on_stdout ? r.err : r.out, "");
    }
    // Exact match here, where the table only checks containment.
    EXPECT_EQ(sb.zorv({"--version"}).out, "zorv 0.1.0\n");
}

TEST(CliEndToEnd, SecondNameNamesItself) {
    Sandbox sb;
    const std::string name = file_name(VELMORA_DOC_BINARY);
    // The same binary may carry an executable suffix, so both spellings are accepted.
    EXPECT_TRUE(name == "velmora-doc" || name == "velmora-doc.exe") << name;
    auto r = run_command({VELMORA_DOC_BINARY, "--help"}, sb.repo, sb.env);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(contains(r.out, "Usage: " + name + " [OPTIONS] <COMMAND>")) << r.out;
    // An unknown subcommand option exits 2 and shows that subcommand's usage under the second
    // name.
    auto bad = run_command({VELMORA_DOC_BINARY, "scan", "--nada"}, sb.repo, sb.env);
    EXPECT_EQ(bad.exit_code, 2);
    EXPECT_TRUE(contains(bad.err, "Usage: " + name + " scan [OPTIONS]")) << bad.err;
    // Started by its full path in the system's own spelling (on Windows with
    // "\", as PowerShell does), it still names itself by its file name.
    const std::string full = platform::utf8_of(std::filesystem::path(VELMORA_DOC_BINARY).make_preferred());
    r = run_command({full, "--help"}, sb.repo, sb.env);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(contains(r.out, "Usage: " + name + " [OPTIONS] <COMMAND>")) << r.out;
}

TEST(CliEndToEnd, FailingCommandPrintsTheErrorReport) {
    Sandbox sb;
    // No project here: the entry reports the failure like any error.
    auto r = sb.zorv({"-vv", "graph", "--format", "text"});
    // Even with -vv and an explicit format, a missing project gives exit 1, an empty stdout and
    // the error text on stderr.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(contains(r.err,
                         "Error: no se encontró un proyecto velmora-doc (falta velmora-doc.toml). "
                         "Ejecuta `zorv init` primero\n"))
        << r.err;
}

}  // namespace
}  // namespace zorv::testing
