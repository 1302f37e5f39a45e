/*
 * Tests for the run progress text and drawing. Formatting is checked against exact strings,
 * including the values where a duration switches unit. Drawing is checked by pointing a visible,
 * colourless spinner at a pipe and feeding it events through on_run_progress. The test then
 * finishes the spinner and reads back all that was written. The last test checks that a
 * switched-off display still yields an observer that can be called harmlessly.
 */
#include "cli/run_progress.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cli/progress.hpp"
#include "tests/support/special_files.hpp"

namespace zorv::cli {
namespace {

agents::TaskStarted started(std::uint32_t attempt, std::uint32_t attempts, std::optional<std::string> module) {
    // Every task built here is T-004 of kind "module", numbered 2 of 7, so the expected messages
    // begin "[2/7] T-004".
    return agents::TaskStarted{"T-004", "module", std::move(module), 2, 7, attempt, attempts};
}

TEST(RunProgress, DurationText) {
    // The cases come in boundary pairs: 999/1000 switch from ms to seconds, and 59999/60000 from
    // seconds to minutes.
    const std::pair<agents::u128, const char*> cases[] = {
        {0, "0ms"},         {850, "850ms"},      {999, "999ms"},        {1000, "1.0s"},
        {12345, "12.3s"},   {59999, "60.0s"},    {60000, "1m00s"},      {125000, "2m05s"},
        {900000, "15m00s"}, {3599999, "59m59s"}, {36000000, "600m00s"},
    };
    for (const auto& [ms, text] : cases) EXPECT_EQ(run_duration_text(ms), text) << text;
}

TEST(RunProgress, MessagesAndLines) {
    EXPECT_EQ(task_started_message(started(2, 2, "core"), "claude"),
              "[2/7] T-004 · module core · claude trabajando (intento 2/2)…");
    EXPECT_EQ(task_started_message(started(1, 3, "core,web"), "claude"),
              "[2/7] T-004 · module core,web · claude trabajando…");
    EXPECT_EQ(task_started_message(agents::TaskStarted{"T-001", "overview", std::nullopt, 1, 3, 1, 1}, "claude"),
              "[1/3] T-001 · overview · claude trabajando…");
    // An empty kind still gets both separators, which leaves two spaces between the dots.
    EXPECT_EQ(task_started_message(agents::TaskStarted{"T-009", "", std::nullopt, 1, 1, 2, 3}, "mine"),
              "[1/1] T-009 ·  · mine trabajando (intento 2/3)…");

    EXPECT_EQ(task_finished_line(agents::TaskFinished{3400, "T-002", std::nullopt, true}), "✓ T-002 (3.4s)");
    EXPECT_EQ(task_finished_line(agents::TaskFinished{900000, "T-009", "timeout tras 900000ms", false}),
              "✗ T-009 (15m00s) — timeout tras 900000ms");
    EXPECT_EQ(task_finished_line(agents::TaskFinished{12, "T-003", "pregunta del agente: ¿Sigo?", false}),
              "✗ T-003 (12ms) — pregunta del agente: ¿Sigo?");
}

// Everything readable from the read end of a pipe whose write end is closed.
std::string drain(int fd) {
    std::string out;
    char buf[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
}

TEST(RunProgress, DrawsOnItsSpinner) {
    int fds[2];
    ASSERT_TRUE(testing::make_pipe(fds));
    {
        // The arguments are message, visible, fd and colours. Drawing into the pipe without
        // colours keeps escape codes out of the text, so plain substrings can be searched.
        RunProgressState state{"claude", make_spinner("Preparando tareas para claude…", true, fds[1], false)};
        on_run_progress(state, started(1, 2, "core"));
        on_run_progress(state, started(2, 2, "core"));
        on_run_progress(state, agents::TaskFinished{125000, "T-004", std::nullopt, true});
        on_run_progress(state, agents::TaskFinished{999, "T-005", "exit code 1", false});
        // Finishing inside the block joins the ticker thread before the write end is closed.
        // Nothing is written after the close, and drain reaches end of input.
        state.spinner.finish_and_clear();
    }
    ::close(fds[1]);
    // read blocks until there is data or end of file. The write end must already be closed, or
    // drain would wait forever.
    const std::string out = drain(fds[0]);
    ::close(fds[0]);
    EXPECT_NE(out.find("Preparando tareas para claude…"), std::string::npos) << out;
    EXPECT_NE(out.find("[2/7] T-004 · module core · claude trabajando…"), std::string::npos) << out;
    EXPECT_NE(out.find("[2/7] T-004 · module core · claude trabajando (intento 2/2)…"), std::string::npos) << out;
    EXPECT_NE(out.find("✓ T-004 (2m05s)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("✗ T-005 (999ms) — exit code 1\n"), std::string::npos) << out;
    EXPECT_LT(out.find("✓ T-004"), out.find("✗ T-005"));
    // Cleared at the end: the last thing written erases the spinner line.
    EXPECT_TRUE(out.ends_with("\r\x1b[2K")) << out;
}

TEST(RunProgress, StartWithoutDisplay) {
    auto off = start_run_progress("claude", false);
    EXPECT_TRUE(off.spinner.is_hidden());
    EXPECT_FALSE(off.observer);

    // Progress switched off for the process: an observer that draws nothing.
    const bool was = progress_enabled();
    // The switch is read when the spinner is created, because new_spinner calls progress_enabled.
    // It can therefore be restored right after start_run_progress returns.
    set_progress_enabled(false);
    auto hidden = start_run_progress("claude", true);
    set_progress_enabled(was);
    EXPECT_TRUE(hidden.spinner.is_hidden());
    // Unlike show = false, this path still creates an observer. Calling it must do nothing
    // visible, because every Spinner operation returns early when the spinner has no state.
    ASSERT_TRUE(hidden.observer);
    (*hidden.observer)(started(1, 1, std::nullopt));
    (*hidden.observer)(agents::TaskFinished{1, "T-004", std::nullopt, true});
    hidden.spinner.finish_and_clear();
}

}  // namespace
}  // namespace zorv::cli
