#include "cli/terminal_ui.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "cli/app.hpp"
#include "cli/progress.hpp"
#include "platform/error.hpp"
#include "platform/terminal.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/pty.hpp"

// The spinner and the prompts on a pseudo-terminal.
namespace zorv::cli {
namespace {

// Runs `body` in a child whose standard streams are a new pseudo-terminal;
// `input` is typed into it. Returns what the child wrote to the terminal.
testing::PtyRun run_in_pty(const std::function<void()>& body, const std::string& input = "") {
    return testing::run_on_pty(body, [&](int master) {
        if (!input.empty()) testing::type_text(master, input);
    });
}

bool has_braille(const std::string& s) {
    // The frames are U+280B … U+280F and friends: UTF-8 lead bytes E2 A0.
    return s.find("\xE2\xA0") != std::string::npos;
}

// On a terminal the spinner draws its line at once, redraws it for a new
// message and a line above it, and ends it with "✓": nothing here waits on
// the ticker (SpinnerTest.TheTickerAdvancesTheFrame).
TEST(SpinnerTest, DrawsFramesOnATerminal) {
    auto run = run_in_pty([] {
        set_progress_enabled(decide_progress(0, false, platform::stderr_is_terminal()));
        Spinner s = new_spinner_str("Escaneando el repositorio…");
        s.set_message("Escaneando: git");
        s.println("línea encima");
        s.finish();
    });
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0);
    EXPECT_TRUE(has_braille(run.output)) << run.output;
    EXPECT_NE(run.output.find("Escaneando el repositorio…"), std::string::npos);
    EXPECT_NE(run.output.find("Escaneando: git"), std::string::npos);
    EXPECT_NE(run.output.find("línea encima"), std::string::npos);
    EXPECT_NE(run.output.find("✓"), std::string::npos);
}

// The ticker redraws the line with the next frame by itself. The test reads
// what the spinner draws until that frame comes, however long a loaded
// machine takes to run the ticker; the poll's limit only guards against a hang.
TEST(SpinnerTest, TheTickerAdvancesTheFrame) {
    int drawn_to[2];
    ASSERT_EQ(::pipe(drawn_to), 0);
    std::string drawn;
    {
        Spinner s = make_spinner("trabajando", true, drawn_to[1], false);
        char buffer[256];
        while (drawn.find("⠙") == std::string::npos) {
            pollfd ready{drawn_to[0], POLLIN, 0};
            ASSERT_EQ(::poll(&ready, 1, 120'000), 1) << "nothing drawn for two minutes: " << drawn;
            const ssize_t n = ::read(drawn_to[0], buffer, sizeof buffer);
            ASSERT_GT(n, 0);
            drawn.append(buffer, static_cast<std::size_t>(n));
        }
        s.finish();
    }
    ::close(drawn_to[1]);
    ::close(drawn_to[0]);
    EXPECT_LT(drawn.find("⠋ trabajando"), drawn.find("⠙ trabajando")) << drawn;
}

TEST(SpinnerTest, HiddenWhenProgressIsOff) {
    struct Case {
        const char* name;
        unsigned verbose;
        bool no_progress;
    } cases[] = {{"ZORV_NO_PROGRESS vacío", 0, true}, {"-v", 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = run_in_pty([&] {
            set_progress_enabled(decide_progress(c.verbose, c.no_progress, platform::stderr_is_terminal()));
            Spinner s = new_spinner("trabajando");
            s.set_message("otra cosa");
            s.println("no se ve");
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            s.finish();
            std::fputs("fin\n", stderr);
        });
        EXPECT_EQ(run.output, "fin\r\n");
    }
    // Standard error is not a terminal: no spinner even without -v.
    EXPECT_FALSE(decide_progress(0, false, false));
    EXPECT_TRUE(decide_progress(0, false, true));
}

TEST(SpinnerTest, ClearedSpinnerLeavesNothingAndHandlesShareOneLine) {
    auto run = run_in_pty([] {
        Spinner s = make_spinner("copia", true, STDERR_FILENO, false);
        Spinner other = s;
        other.set_message("desde la otra copia");
        s.finish_and_clear();
        other.set_message("ya terminado");
        std::fputs("resultado\n", stderr);
    });
    EXPECT_NE(run.output.find("desde la otra copia"), std::string::npos);
    EXPECT_EQ(run.output.find("ya terminado"), std::string::npos);
    EXPECT_EQ(run.output.find("✓"), std::string::npos);
    auto tail = run.output.substr(run.output.rfind("\r\x1b[2K"));
    EXPECT_EQ(tail, "\r\x1b[2Kresultado\r\n");
}

TEST(PromptTest, AnswersOnATerminal) {
    struct Case {
        std::string typed;
        std::string expected;
    } prompts[] = {{"   \n", "<<es>>"},
                   {"  Mi Proyecto  \n", "<<Mi Proyecto>>"},
                   {"\u00A0Mi Proyecto\u3000\n", "<<Mi Proyecto>>"}};
    for (const auto& c : prompts) {
        auto run = run_in_pty([] { std::printf("<<%s>>\n", prompt_text("Idioma", "es").c_str()); }, c.typed);
        EXPECT_NE(run.output.find("Idioma [es]: "), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(c.expected), std::string::npos) << run.output;
    }
    auto no_default = run_in_pty([] { std::printf("<<%s>>\n", prompt_text("Pregunta", "").c_str()); }, "x\n");
    EXPECT_NE(no_default.output.find("Pregunta: "), std::string::npos);

    struct Confirm {
        std::string typed;
        bool yes;
    } confirms[] = {{"S\n", true},   {"  sí \n", true},          {"Yes\n", true}, {"y\n", true},
                    {"SÍ\n", true},  {"\u00A0sí\u00A0\n", true}, {"\n", false},   {"n\n", false},
                    {"no\n", false}, {"sí!\n", false},           {"yep\n", false}};
    for (const auto& c : confirms) {
        SCOPED_TRACE(c.typed);
        auto run = run_in_pty([] { std::printf("<<%d>>\n", confirm("¿Seguro?", false) ? 1 : 0); }, c.typed);
        EXPECT_NE(run.output.find("¿Seguro? [s/N] "), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(c.yes ? "<<1>>" : "<<0>>"), std::string::npos) << run.output;
    }
}

TEST(PromptTest, NonInteractiveInput) {
    testing::TempDir dir;
    auto file = dir.path() / "entrada.txt";
    testing::write_text(file, "respuesta\n");
    int saved = ::dup(STDIN_FILENO);
    int fd = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ::dup2(fd, STDIN_FILENO);
    ::close(fd);

    EXPECT_EQ(prompt_text("Nombre", "valor"), "valor");
    EXPECT_EQ(::lseek(STDIN_FILENO, 0, SEEK_CUR), 0) << "the file was not read";
    EXPECT_TRUE(confirm("¿Seguro?", true));
    try {
        confirm("¿Seguro?", false);
        ADD_FAILURE() << "confirm without a terminal must fail";
    } catch (const platform::Error& e) {
        EXPECT_STREQ(e.what(), "operación requiere confirmación; usa --yes en modo no interactivo");
    }
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
}

}  // namespace
}  // namespace zorv::cli
