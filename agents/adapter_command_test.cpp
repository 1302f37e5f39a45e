/*
 * Checks how agent command lines are built from an adapter. One table feeds headless_args
 * different programs, models and argument templates and compares whole argument lists. A second
 * table checks adapter_program_name row by row on the running system. Further tests pin four
 * things: Windows spellings of a program keep the model flag only on Windows; an expanded
 * placeholder stays one argument even with quotes and shell syntax; a path that is not UTF-8
 * passes byte for byte; and the interactive list comes from interactive_args while the headless
 * one comes from args.
 */
#include "agents/adapter_command.hpp"

#include <gtest/gtest.h>

#include "platform/os.hpp"
#include "platform/path_text.hpp"

#include "tests/support/special_files.hpp"

namespace zorv::agents {
namespace {

using Args = std::vector<std::string>;

// A task text with a frontmatter block; it must reach the agent unchanged after the preamble, as
// prompt() rebuilds it.
const std::string kTask = "---\ntask_id: T-001\n---\n# Objetivo\nDescribe el proyecto.\n";
// A whole path, spelled as the system spells one.
const std::string kPath = platform::native_separators("/ws/tasks/T-001.md");

// The expected expansion of {prompt_file_content}: the preamble, two line feeds, then kTask.
std::string prompt() { return std::string(kPromptPreamble) + "\n\n" + kTask; }

// The rows pin the model rules. With no model, or an empty one, a bare {model} argument is
// dropped, but one inside a longer argument stays as written. With a model, every {model} is
// replaced. "--model m1" is appended for claude and goes before a final "-" for codex. A whole
// "-m" or "--model" argument prevents the flag, "--model=x" does not. amp, a missing command and
// "bin/" get no flag.
TEST(AdapterCommandTest, HeadlessArgumentTable) {
    // clang-format off
    struct Case {
        const char* what;
        std::optional<std::string> command;
        std::optional<std::string> model;
        Args args;
        Args want;
    } cases[] = {
        {"content placeholder is one argument", "claude", std::nullopt, {"-p", "{prompt_file_content}"},
         {"-p", prompt()}},
        {"placeholders inside a longer argument, twice", "x", std::nullopt,
         {"--file={prompt_file}", "{prompt_file}:{prompt_file}"}, {"--file=" + kPath, kPath + ":" + kPath}},
        {"no model keeps a token inside an argument", "claude", std::nullopt, {"--model={model}"},
         {"--model={model}"}},
        {"no model drops a bare token", "claude", std::nullopt, {"run", "{model}", "x"}, {"run", "x"}},
        {"no model after --model", "claude", std::nullopt, {"--model", "{model}"}, {"--model"}},
        {"empty model counts as none", "claude", "", {"run", "{model}"}, {"run"}},
        {"model replaces every token", "mine", "m1", {"--model={model}", "{model}/{model}"},
         {"--model=m1", "m1/m1"}},
        {"codex reads stdin: flag before the final -", "codex", "m1", {"exec", "-"},
         {"exec", "--model", "m1", "-"}},
        {"claude: flag at the end", "claude", "m1", {"-p"}, {"-p", "--model", "m1"}},
        {"no arguments at all", "claude", "m1", {}, {"--model", "m1"}},
        {"a - that is not last does not move the flag", "codex", "m1", {"-", "exec"},
         {"-", "exec", "--model", "m1"}},
        {"--model=x is not a model flag", "claude", "m1", {"--model=x"}, {"--model=x", "--model", "m1"}},
        {"-m prevents the flag", "claude", "m1", {"-m", "x"}, {"-m", "x"}},
        {"--model prevents the flag", "aider", "m1", {"--model", "x"}, {"--model", "x"}},
        {"full path to claude", "/opt/bin/claude", "m1", {}, {"--model", "m1"}},
        {"program outside the table", "amp", "m1", {"-x"}, {"-x"}},
        {"no command", std::nullopt, "m1", {"a"}, {"a"}},
        {"command without a final component", "bin/", "m1", {"a"}, {"a"}},
    };
    // clang-format on
    for (const auto& c : cases) {
        // A fresh adapter per row, so fields a row leaves out keep their defaults.
        project::AdapterConfig adapter;
        adapter.command = c.command;
        adapter.model = c.model;
        adapter.args = c.args;
        EXPECT_EQ(headless_args(adapter, kPath, kTask), c.want) << c.what;
    }
}

// The program an adapter names: the rows marked for one system only hold there.
TEST(AdapterCommandTest, ProgramNameTable) {
    // Rows marked Linux hold on every system that is not Windows, because `here` maps anything
    // else to Linux.
    enum class On { Both, Linux, Windows };
    // clang-format off
    struct Case {
        On on;
        std::optional<std::string> command;
        // std::nullopt means no program name: no command, an empty one, a path ending in "/" or
        // "..", and on Windows one ending in "\". Only a whole .exe, .cmd or .bat suffix is
        // removed: ".exe" alone, "claude.exe.bak" and "claude.ps1" stay as written.
        std::optional<std::string> want;
    } cases[] = {
        {On::Both,    "claude",                          "claude"},
        {On::Both,    "/opt/bin/claude",                 "claude"},
        {On::Linux,   "Claude",                          "Claude"},
        {On::Windows, "Claude",                          "claude"},
        {On::Both,    std::nullopt,                      std::nullopt},
        {On::Both,    "",                                std::nullopt},
        {On::Both,    "bin/",                            std::nullopt},
        {On::Both,    "bin/..",                          std::nullopt},
        {On::Both,    "bin/claude.sh",                   "claude.sh"},
        {On::Linux,   "claude.exe",                      "claude.exe"},
        {On::Linux,   "C:\\herramientas\\claude",        "C:\\herramientas\\claude"},
        {On::Linux,   "dir\\",                            "dir\\"},
        {On::Windows, "claude.exe",                      "claude"},
        {On::Windows, "claude.cmd",                      "claude"},
        {On::Windows, "CLAUDE.BAT",                      "claude"},
        {On::Windows, "C:\\tools\\Claude.exe",           "claude"},
        {On::Windows, "claude.EXE",                      "claude"},
        {On::Windows, "C:\\herramientas\\claude",        "claude"},
        {On::Windows, "C:\\herramientas/codex.cmd",       "codex"},
        {On::Windows, "\\\\servidor\\bin\\gemini.exe",   "gemini"},
        {On::Windows, "D:aider",                         "aider"},
        {On::Windows, "dir\\",                            std::nullopt},
        {On::Windows, ".exe",                            ".exe"},
        {On::Windows, "claude.exe.bak",                  "claude.exe.bak"},
        {On::Windows, "claude.ps1",                      "claude.ps1"},
    };
    // clang-format on
    const On here = platform::current_os() == platform::OsKind::Windows ? On::Windows : On::Linux;
    for (const auto& c : cases) {
        // Rows for the other system are skipped, not failed.
        if (c.on != On::Both && c.on != here) continue;
        project::AdapterConfig adapter;
        adapter.command = c.command;
        // value_or only labels a failure; "(ninguno)" marks the row without a command.
        EXPECT_EQ(adapter_program_name(adapter), c.want) << c.command.value_or("(ninguno)");
    }
}

// The program name decides the model flag and the write check: on Windows a
// path with backslashes, a program file with its extension and a name in
// capitals keep both; elsewhere each is another program.
TEST(AdapterCommandTest, WindowsSpellingsKeepTheModelFlag) {
    // The same six commands must get the flag on Windows and none elsewhere, where backslashes,
    // extensions and capitals make each a different program.
    const bool windows = platform::current_os() == platform::OsKind::Windows;
    for (const char* command : {"C:\\herramientas\\claude", "claude.exe", "C:\\Program Files\\nodejs\\claude.cmd",
                                "C:\\tools\\Claude.exe", "Claude", "CODEX"}) {
        project::AdapterConfig adapter;
        adapter.command = command;
        adapter.model = "m1";
        adapter.args = {"-p"};
        EXPECT_EQ(headless_args(adapter, kPath, kTask), windows ? (Args{"-p", "--model", "m1"}) : (Args{"-p"}))
            << command;
    }
}

TEST(AdapterCommandTest, ArgumentsKeepSpacesQuotesAndLineBreaks) {
    // Quotes, a line feed, $() and backticks must come back inside one argument exactly as
    // written.
    const std::string task = "a \"b\" 'c'\nd $(e) `f`";
    auto args = expand_prompt_placeholders({"{prompt_file_content}", "x"}, "/p", task);
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[0], std::string(kPromptPreamble) + "\n\n" + task);
}

TEST(AdapterCommandTest, PromptFileCarriesThePathBytes) {
    // A path that is not valid UTF-8 reaches the agent unchanged.
    if (!testing::paths_keep_any_bytes()) GTEST_SKIP() << testing::kUtf16Paths;
    const std::string raw = "/ws/ta\xFFsk.md";
    EXPECT_EQ(expand_prompt_placeholders({"{prompt_file}"}, std::filesystem::path(raw), "t"), Args{raw});
}

TEST(AdapterCommandTest, InteractiveListUsesInteractiveArgs) {
    project::AdapterConfig adapter;
    adapter.command = "gemini";
    adapter.args = {"--approval-mode", "auto_edit"};
    adapter.interactive_args = {"-i", "{prompt_file_content}"};
    adapter.model = "m2";
    // For gemini the flag follows the prompt in the interactive list and the approval arguments in
    // the headless one; neither list sees the other's template.
    EXPECT_EQ(interactive_command_args(adapter, kPath, kTask), (Args{"-i", prompt(), "--model", "m2"}));
    EXPECT_EQ(headless_args(adapter, kPath, kTask), (Args{"--approval-mode", "auto_edit", "--model", "m2"}));
}

}  // namespace
}  // namespace zorv::agents
