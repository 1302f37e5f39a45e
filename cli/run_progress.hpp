#pragma once
// The progress line of an agent run: one spinner line on standard error that
// names the task being worked on, its kind and module, the agent and the
// attempt; each task that ends leaves a line above it with "✓" or "✗", the
// task id, the time it took and, on failure, the reason.
#include <optional>
#include <string>
#include <string_view>

#include "agents/run_loop.hpp"
#include "cli/terminal_ui.hpp"

namespace zorv::cli {

// What a run's observer holds: the agent name shown in the message and a
// handle to the run's spinner.
struct RunProgressState {
    std::string label;
    Spinner spinner;
};

// The spinner a command keeps (and finishes before its summary) and the
// observer it moves into `RunOptions::progress`.
struct RunProgressSink {
    Spinner spinner;
    std::optional<agents::RunObserver> observer;
};

// With `show` false: a hidden spinner and no observer. Otherwise the spinner
// "Preparando tareas para {label}…" and an observer that draws the run's
// events on it (a spinner hidden by the progress switch draws nothing).
RunProgressSink start_run_progress(std::string_view label, bool show);

// The observer's body: a started attempt sets the spinner's message and
// restarts its clock; a finished task prints its line above the spinner.
void on_run_progress(const RunProgressState& state, const agents::RunProgress& event);

// "850ms", "12.3s", "2m05s".
std::string run_duration_text(agents::u128 duration_ms);

// "[2/7] T-004 · module core · claude trabajando (intento 2/2)…"
std::string task_started_message(const agents::TaskStarted& event, std::string_view label);
// "✗ T-009 (15m00s) — timeout tras 900000ms"
std::string task_finished_line(const agents::TaskFinished& event);

}  // namespace zorv::cli
