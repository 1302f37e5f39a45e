// Agents on Windows, with `zorv ask`: the fake agent as `claude.exe`, and
// behind a batch file (.bat), which runs through the command interpreter and
// is named by the adapter with its extension, or by its bare name where no
// .exe of that name is on the search path (npm installs `claude.cmd`).
// The fixture checks after each test that no agent, grandchild or
// interpreter is left running.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>

#include <fmt/format.h>

#include "platform/path_text.hpp"
#include "project/adapter.hpp"
#include "project/state.hpp"
#include "tests/support/agent_fixture.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/special_files.hpp"
#include "tests/support/fake_agent.hpp"
#include "tests/support/time_out_race.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class WindowsAgentEndToEnd : public AgentProjectTest {
protected:
    void SetUp() override {
        make_project("ba7c0000-0000-4000-8000-000000000000", "Lotes");
        agent.install_batch("agente");
        attach_agent();
    }
    // The approved adapter `lotes`: agente.bat with `args`.
    void use_batch(const std::vector<std::string>& args) {
        project::AdapterConfig batch;
        batch.command = "agente.bat";
        batch.args = args;
        config.agent.adapters["lotes"] = batch;
        save();
        approve_adapter(sb.config, sb.repo, "lotes", batch);
    }
    fs::path asks() const { return workspace() / "asks"; }
};

TEST_F(WindowsAgentEndToEnd, TheBatchFileGetsTheArgumentsAndThePrompt) {
    use_batch({"-p", "{prompt_file}", "dos palabras", "é"});
    agent.set_plan("* * produce\n* * stdout hecho\\n\n");
    auto r = sb.zorv({"ask", "¿Cómo", "funciona?", "--agent", "lotes"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Names of files that are not ASCII: the test's narrow strings are UTF-8.
    EXPECT_TRUE(fs::exists(sb.repo / platform::path_from_utf8("knowledge/faq/cómo-funciona.md"))) << r.out;
    EXPECT_EQ(read_text(asks() / platform::path_from_utf8("cómo-funciona.log")), "hecho\n");

    auto calls = agent.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].task_id, "ASK-cómo-funciona");
    const std::string prompt_file = platform::utf8_of(asks() / platform::path_from_utf8("cómo-funciona.md"));
    EXPECT_EQ(calls[0].argv,
              (std::vector<std::string>{agent.script().string(), "-p", prompt_file, "dos palabras", "é"}));
}

// The command interpreter reads these characters as its own syntax: an
// argument holding one is refused, and nothing starts.
TEST_F(WindowsAgentEndToEnd, ArgumentsTheInterpreterWouldReadAreRefused) {
    agent.set_plan("* * stdout no debía correr\\n\n");
    for (const char* arg : {"50%", "a&b", "a|b", "a^b", "a<b", "a>b", "di \"hola\"", "a!b"}) {
        use_batch({"{prompt_file}", arg});
        auto r = sb.zorv({"ask", "hola", "--agent", "lotes"});
        EXPECT_EQ(r.exit_code, 1) << arg;
        EXPECT_NE(r.err.find("que cmd.exe no deja llegar sin cambios a un archivo por lotes (.bat, .cmd); no se "
                             "ejecuta"),
                  std::string::npos)
            << arg << ": " << r.err;
    }
    EXPECT_TRUE(agent.calls().empty());
}

// A quoted argument that ends in a backslash keeps it, and the argument
// after it stays apart: the program behind `%*` reads backslashes before a
// quote as escapes.
TEST_F(WindowsAgentEndToEnd, TrailingBackslashesReachTheAgentBehindTheBatchFile) {
    use_batch({"C:\\Program Files\\", "{prompt_file}", "\\\\servidor\\carpeta\\\\", "sin\\"});
    agent.set_plan("* * produce\n");
    auto r = sb.zorv({"ask", "barras", "--agent", "lotes"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto calls = agent.calls();
    ASSERT_EQ(calls.size(), 1u);
    const std::string prompt_file = platform::utf8_of(asks() / "barras.md");
    EXPECT_EQ(calls[0].argv, (std::vector<std::string>{agent.script().string(), "C:\\Program Files\\", prompt_file,
                                                       "\\\\servidor\\carpeta\\\\", "sin\\"}));
}

// npm installs agent programs as batch files (`claude.cmd`): with no
// claude.exe on the search path the bare name finds it, and `agent list`,
// `doctor` and `ask` agree that the agent is there.
TEST_F(WindowsAgentEndToEnd, AnAgentInstalledByNpmIsFoundByItsBareName) {
    fs::remove(agent.bin_dir() / "claude.exe");
    const fs::path behind = agent.install_cmd("claude").parent_path().parent_path() / "cmd-programs" / "claude.exe";
    agent.set_plan("* * produce\n* * stdout hecho\\n\n");
    auto list = sb.zorv({"agent", "list"});
    EXPECT_EQ(list.exit_code, 0) << list.err;
    EXPECT_NE(list.out.find("'claude' disponible"), std::string::npos) << list.out;
    auto doctor = sb.zorv({"doctor"});
    EXPECT_NE(doctor.out.find("✓ agente:claude* headless · 'claude' disponible"), std::string::npos) << doctor.out;
    auto r = sb.zorv({"ask", "hola"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_text(asks() / "hola.log"), "hecho\n");
    auto calls = agent.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().task_id, "ASK-hola");
    EXPECT_TRUE(fs::equivalent(platform::path_from_utf8(calls.back().argv[0]), behind)) << calls.back().argv[0];
}

// A run whose batch agent would get an argument the interpreter reads as
// syntax: nothing starts, the task fails once (another attempt would be
// refused the same way), and the summary, the state, the run's log and the
// task's log all say which argument and which character.
TEST_F(WindowsAgentEndToEnd, ARefusedArgumentIsNamedWhereTheRunIsRecorded) {
    config.agent.retries = 2;
    use_batch({"{prompt_file}", "100%"});
    write_text(workspace() / "tasks" / "T-001.md",
               "---\ntask_id: T-001\ntype: module\nmodule: core\nstatus: pending\ndepends_on: []\n---\n"
               "# Objetivo\nDocumenta.\n\n# Produce\n- knowledge/modules/T-001.md\n");
    agent.set_plan("* * stdout no debía correr\\n\n");
    auto r = sb.zorv({"inspect", "--agent", "lotes"});
    const std::string why =
        "el argumento 2 contiene el carácter «%», que cmd.exe no deja llegar sin cambios a un "
        "archivo por lotes (.bat, .cmd); no se ejecuta";
    const std::string reason = "no se pudo lanzar 'agente.bat': " + why;
    EXPECT_NE((r.out + r.err).find("falló T-001: " + reason), std::string::npos) << r.out << r.err;
    const auto state = project::load_state(workspace() / "state.json");
    ASSERT_EQ(state.runs.size(), 1u);
    ASSERT_EQ(state.runs[0].tasks.size(), 1u);
    EXPECT_EQ(state.runs[0].tasks[0].reason, reason);
    EXPECT_EQ(state.runs[0].tasks[0].attempts, 1u);
    std::vector<fs::path> runs;
    for (const auto& entry : fs::directory_iterator(workspace() / "runs")) runs.push_back(entry.path());
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(read_text(runs[0] / "T-001.log"), "=== intento 1/3 ===\n\n[fallo] " + reason + "\n");
    EXPECT_NE(read_text(runs[0] / "run.log").find("intentos=1  — " + reason), std::string::npos);
    EXPECT_TRUE(agent.calls().empty());
}

// The time limit ends the interpreter, the agent it started and the agent's
// grandchild together (the fixture checks that none is left).
TEST_F(WindowsAgentEndToEnd, TimeOutEndsTheWholeTree) {
    use_batch({"{prompt_file}"});
    agent.set_plan("* * grandchild 300\n* * stdout empezando\\n\n* * sleep 300\n");
    // Until the agent had started its grandchild and written its line before
    // the time-out.
    until_announced_before_time_out(
        std::uint64_t{3},
        [&](std::uint64_t seconds) {
            config.agent.timeout_secs = seconds;
            save();
            const auto begin = Clock::now();
            auto r = sb.zorv({"ask", "lento", "--agent", "lotes"});
            EXPECT_LT(Clock::now() - begin, std::chrono::seconds(seconds) + 120s);  // far below the agent's own 300 s
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_NE(r.err.find("(código None)"), std::string::npos) << r.err;
            const std::string log = read_text(asks() / "lento.log");
            if (log.empty()) return false;
            EXPECT_EQ(log, "empezando\n");
            auto calls = agent.calls();
            EXPECT_FALSE(calls.empty());
            if (!calls.empty()) {
                EXPECT_EQ(calls.back().grandchildren.size(), 1u);
            }
            return true;
        },
        4);
}

// A program agent's grandchild goes with it, whether the agent ends by itself
// or at the time limit.
TEST_F(WindowsAgentEndToEnd, TheGrandchildGoesWithTheAgent) {
    agent.set_plan("* * grandchild 60\n* * stdout listo\\n\n");
    auto begin = Clock::now();
    auto r = sb.zorv({"ask", "rápido"});
    EXPECT_LT(Clock::now() - begin, 15s);
    EXPECT_EQ(r.exit_code, 0) << r.err;

    auto calls = agent.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].grandchildren.size(), 1u);

    agent.set_plan("* * grandchild 300\n* * stdout empezando\\n\n* * sleep 300\n");
    // Until the agent had started its grandchild and written its line before
    // the time-out.
    until_announced_before_time_out(
        std::uint64_t{3},
        [&](std::uint64_t seconds) {
            config.agent.timeout_secs = seconds;
            save();
            const auto start = Clock::now();
            auto slow = sb.zorv({"ask", "lento"});
            EXPECT_LT(Clock::now() - start, std::chrono::seconds(seconds) + 120s);  // far below the agent's own 300 s
            EXPECT_EQ(slow.exit_code, 1);
            EXPECT_NE(slow.err.find("(código None)"), std::string::npos) << slow.err;
            if (read_text(asks() / "lento.log").empty()) return false;
            auto all = agent.calls();
            EXPECT_GE(all.size(), 2u);
            if (all.size() >= 2) {
                EXPECT_EQ(all.back().grandchildren.size(), 1u);
            }
            return true;
        },
        4);
}

// An agent command written the Windows way (backslashes, the program file
// with its extension) keeps the rules of its program: the model flag and the
// write-permission check.
TEST_F(WindowsAgentEndToEnd, ABackslashCommandKeepsTheRulesOfItsProgram) {
    const std::string claude = platform::utf8_of(agent.bin_dir() / "claude.exe");
    ASSERT_NE(claude.find('\\'), std::string::npos);
    ASSERT_EQ(claude.find('/'), std::string::npos) << claude;
    project::AdapterConfig windows;
    windows.command = claude.substr(0, claude.size() - 4);  // C:\...\fakebin\claude
    windows.args = {"-p", "--permission-mode", "acceptEdits", "{prompt_file}"};
    windows.model = "m1";
    config.agent.adapters["ventanas"] = windows;
    project::AdapterConfig with_extension = windows;
    with_extension.command = claude;
    with_extension.args = {"{prompt_file}"};
    config.agent.adapters["extension"] = with_extension;
    save();
    approve_adapter(sb.config, sb.repo, "ventanas", windows);
    approve_adapter(sb.config, sb.repo, "extension", with_extension);

    agent.set_plan("* * produce\n");
    auto r = sb.zorv({"ask", "modelo", "--agent", "ventanas"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto calls = agent.calls();
    ASSERT_EQ(calls.size(), 1u);
    const std::string prompt_file = platform::utf8_of(asks() / "modelo.md");
    EXPECT_EQ(calls[0].argv, (std::vector<std::string>{claude, "-p", "--permission-mode", "acceptEdits", prompt_file,
                                                       "--model", "m1"}));

    auto test = sb.zorv({"agent", "test", "--agent", "extension"});
    EXPECT_NE(test.out.find("  aviso: [agent.adapters.extension] sin permiso de escritura (--permission-mode | "
                            "--allowedTools | --allowed-tools | --dangerously-skip-permissions)"),
              std::string::npos)
        << test.out;
}

// npm's shim in a folder whose name holds "%": cmd.exe would expand it in the
// path, so it is never run, and every command says why in the same words.
TEST_F(WindowsAgentEndToEnd, AShimInAFolderWithAPercentSignIsRefusedAlikeEverywhere) {
    fs::remove(agent.bin_dir() / "claude.exe");
    const fs::path folder = sb.root() / platform::path_from_utf8("herramientas 100% ñ");
    fs::create_directories(folder);
    fs::copy_file(agent.install_batch("claude-npm"), folder / "claude.cmd");
    fs::remove(agent.bin_dir() / "claude-npm.bat");
    sb.env["PATH"] = platform::utf8_of(folder) + ";" + sb.env["PATH"];
    agent.set_plan("* * stdout no debía correr\\n\n");
    const std::string why =
        "no se pudo lanzar 'claude': la ruta del archivo por lotes contiene el carácter «%», que cmd.exe no deja "
        "llegar sin cambios; no se ejecuta";

    auto list = sb.zorv({"agent", "list"});
    EXPECT_NE(list.out.find(why), std::string::npos) << list.out;
    auto test = sb.zorv({"agent", "test", "--agent", "claude"});
    EXPECT_NE(test.out.find("claude: " + why + "\n"), std::string::npos) << test.out;
    auto doctor = sb.zorv({"doctor"});
    EXPECT_NE(doctor.out.find("✗ agente:claude* headless · " + why), std::string::npos) << doctor.out;

    write_text(workspace() / "tasks" / "T-001.md",
               "---\ntask_id: T-001\ntype: module\nmodule: core\nstatus: pending\ndepends_on: []\n---\n"
               "# Objetivo\nDocumenta.\n\n# Produce\n- knowledge/modules/T-001.md\n");
    auto inspect = sb.zorv({"inspect"});
    EXPECT_NE((inspect.out + inspect.err).find("falló T-001: " + why), std::string::npos) << inspect.out << inspect.err;
    EXPECT_TRUE(agent.calls().empty());
}

// Questions whose slug Windows keeps for a device: the prompt, the log and
// the note get a name it gives a file.
TEST_F(WindowsAgentEndToEnd, AQuestionNamedLikeADevice) {
    agent.set_plan("* * produce\n* * stdout hecho\\n\n");
    for (const char* question : {"con", "¿Aux?", "NUL"}) {
        auto r = sb.zorv({"ask", question});
        ASSERT_EQ(r.exit_code, 0) << question << ": " << r.err;
        std::string slug = "pregunta-" + std::string(question == std::string("¿Aux?") ? "aux" : question);
        for (auto& c : slug) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_NE(r.out.find("guardada en knowledge/faq/" + slug + ".md"), std::string::npos) << r.out;
        EXPECT_TRUE(fs::is_regular_file(sb.repo / "knowledge" / "faq" / (slug + ".md"))) << slug;
        EXPECT_EQ(read_text(asks() / (slug + ".log")), "hecho\n");
    }
    auto calls = agent.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].task_id, "ASK-pregunta-con");
}

// A configuration file the system will not let us replace: the error names it.
TEST_F(WindowsAgentEndToEnd, AReadOnlyConfigurationIsNamedWhenItCannotBeWritten) {
    if (read_only_files_are_replaced(sb.root())) skip_test(kReadOnlyReplaced);
    const fs::path file = sb.repo / "velmora-doc.toml";
    fs::permissions(file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    auto r = sb.zorv({"agent", "use", "claude", "--model", "m2"});
    fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("no se pudo escribir velmora-doc.toml"), std::string::npos) << r.err;
}

// An interactive session whose batch agent cannot take its arguments is
// refused before it is announced.
TEST_F(WindowsAgentEndToEnd, AnInteractiveBatchAgentRefusedIsNotAnnounced) {
    project::AdapterConfig batch;
    batch.command = "agente.bat";
    batch.args = {"{prompt_file}"};
    batch.interactive_args = {"{prompt_file}", "50%"};
    config.agent.adapters["lotes"] = batch;
    save();
    approve_adapter(sb.config, sb.repo, "lotes", batch);
    write_text(workspace() / "tasks" / "T-001.md",
               "---\ntask_id: T-001\ntype: module\nmodule: core\nstatus: pending\ndepends_on: []\n---\n"
               "# Objetivo\nDocumenta.\n\n# Produce\n- docs/a.md\n");
    auto r = sb.zorv({"task", "run", "T-001", "-i", "--agent", "lotes"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("el argumento 2 contiene el carácter «%»"), std::string::npos) << r.err;
    EXPECT_TRUE(agent.calls().empty());
}

}  // namespace
}  // namespace zorv::testing
