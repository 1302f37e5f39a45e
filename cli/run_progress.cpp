/*
 * Turns agent run events into text for a terminal spinner. Durations become short strings, a
 * started attempt becomes the spinner's message, and a finished task becomes a line printed above
 * the spinner. start_run_progress moves a RunProgressState holding a copy of the spinner handle
 * into the observer. The observer and the returned sink therefore drive the same display.
 */
#include "cli/run_progress.hpp"

#include <fmt/format.h>

#include "util/text_escape.hpp"

namespace zorv::cli {

std::string run_duration_text(agents::u128 duration_ms) {
    // For example, 850 gives "850ms". Below one second the value fits in 64 bits, so the cast
    // loses nothing.
    if (duration_ms < 1000) return fmt::format("{}ms", static_cast<std::uint64_t>(duration_ms));
    // 12345 gives 12.345 s, printed "12.3s". 59999 rounds to "60.0s" instead of switching to
    // minutes.
    if (duration_ms < 60000) return fmt::format("{:.1f}s", static_cast<double>(duration_ms) / 1000.0);
    const agents::u128 minutes = duration_ms / 60000;
    // For 125000, minutes is 2 and seconds is 125 % 60 = 5, printed as "2m05s". Minutes never roll
    // into hours, so 36000000 gives "600m00s".
    const auto seconds = static_cast<unsigned>((duration_ms / 1000) % 60);
    return fmt::format("{}m{:02}s", minutes, seconds);
}

// The id, kind, module and reason come from the task file and the agent, the
// label from the configuration: shown with control characters made visible.
std::string task_started_message(const agents::TaskStarted& event, std::string_view label) {
    using util::escape_control_chars;
    const std::string module = event.module ? " " + escape_control_chars(*event.module) : "";
    // Only a retry shows the counter: attempt 1 of 3 adds nothing.
    const std::string attempt =
        event.attempt > 1 ? fmt::format(" (intento {}/{})", event.attempt, event.attempts) : std::string();
    return fmt::format("[{}/{}] {} · {}{} · {} trabajando{}…", event.index, event.total,
                       escape_control_chars(event.task_id), escape_control_chars(event.kind), module,
                       escape_control_chars(label), attempt);
}

std::string task_finished_line(const agents::TaskFinished& event) {
    using util::escape_control_chars;
    const std::string reason = event.reason ? " — " + escape_control_chars(*event.reason) : "";
    return fmt::format("{} {} ({}){}", event.ok ? "✓" : "✗", escape_control_chars(event.task_id),
                       run_duration_text(event.duration_ms), reason);
}

void on_run_progress(const RunProgressState& state, const agents::RunProgress& event) {
    // The spinner is a shared handle: its operations change the one display.
    Spinner spinner = state.spinner;
    if (const auto* started = std::get_if<agents::TaskStarted>(&event)) {
        spinner.reset_elapsed();
        spinner.set_message(task_started_message(*started, state.label));
    } else if (const auto* finished = std::get_if<agents::TaskFinished>(&event)) {
        spinner.println(task_finished_line(*finished));
    }
}

RunProgressSink start_run_progress(std::string_view label, bool show) {
    if (!show) return {};
    RunProgressSink sink;
    sink.spinner = new_spinner(fmt::format("Preparando tareas para {}…", util::escape_control_chars(label)));
    RunProgressState state{std::string(label), sink.spinner};
    // The label is copied into the state, and the state is moved into the lambda. The observer
    // then stays valid after the caller's string_view is gone.
    sink.observer = [state = std::move(state)](const agents::RunProgress& event) { on_run_progress(state, event); };
    return sink;
}

}  // namespace zorv::cli
