/*
 * Starts one adapter's program as a child process for a task and turns how it ended into an
 * AgentOutcome. run_adapter refuses unapproved adapters and adapters without a command. It then
 * fills platform::ProcessOptions: arguments from headless_args, the prompt on stdin or a null
 * input, both outputs captured up to a cap, a time-out, group kill and an optional group lock. The
 * captured bytes are decoded by append_stream_text. wait_for_previous_agent takes the agent lock
 * in a loop until the lock is free and its recorded process group is dead, or throws when the
 * limit runs out.
 */
#include "agents/runner.hpp"

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "agents/adapter_command.hpp"
#include "platform/error.hpp"
#include "platform/lock.hpp"
#include "platform/path_text.hpp"
#include "platform/process.hpp"
#include "util/utf8_text.hpp"

namespace zorv::agents {

namespace {

// Bytes kept of each captured output stream.
constexpr std::size_t kAgentOutputCap = 8'388'608;
// How often the child is asked whether it has exited.
constexpr std::chrono::milliseconds kAgentPollInterval{200};

constexpr std::string_view kNoCommandRefusal = "adaptador headless sin `command`";

// Longer time-outs than this mean no deadline (a century; the steady clock
// holds about 292 years of nanoseconds from an unknown start).
constexpr std::uint64_t kLongestTimeoutSecs = 100ull * 365 * 24 * 3600;

// Called for stdout, then stderr, so stderr follows stdout directly. The first stream, when it is
// valid UTF-8, is moved in without a copy; other text is decoded with U+FFFD for bad bytes. A
// stream cut at the cap inside "é" ends in U+FFFD and then the marker.
void append_stream_text(std::string& out, std::string&& bytes, bool truncated) {
    if (out.empty() && util::is_valid_utf8(bytes)) {
        out = std::move(bytes);  // an agent's megabytes are not copied
    } else if (out.empty()) {
        out = util::utf8_lossy(bytes);
    } else {
        out += util::utf8_lossy(bytes);
    }
    if (truncated) out.append(kTruncationMarker);
}

}  // namespace

std::optional<std::chrono::milliseconds> agent_timeout(std::uint64_t timeout_secs) {
    if (timeout_secs > kLongestTimeoutSecs) return std::nullopt;
    // For example, 900 s gives 900000 ms. The century limit keeps the product far inside int64:
    // about 3.2e12 ms.
    return std::chrono::milliseconds(static_cast<std::int64_t>(timeout_secs) * 1000);
}

AgentOutcome run_adapter(const project::AdapterConfig& adapter, const std::filesystem::path& prompt_file,
                         std::string_view task_text, const std::filesystem::path& working_dir,
                         std::uint64_t timeout_secs, const std::optional<std::filesystem::path>& agent_lock) {
    // The approval check comes first, so an unapproved adapter is refused even when it also has no
    // command.
    if (!adapter.trusted) throw platform::Error(std::string(kUnapprovedAdapterRefusal));
    if (!adapter.command) throw platform::Error(std::string(kNoCommandRefusal));

    platform::ProcessOptions options;
    options.program = *adapter.command;
    options.args = headless_args(adapter, prompt_file, task_text);
    options.cwd = working_dir;
    options.env = adapter.env;
    if (adapter.prompt_on_stdin) {
        options.stdin_mode = platform::StdinMode::Pipe;
        options.stdin_data = task_prompt(task_text);
    } else {
        options.stdin_mode = platform::StdinMode::Null;
    }
    options.stdout_mode = platform::OutputMode::Capture;
    options.stderr_mode = platform::OutputMode::Capture;
    options.capture_limit = kAgentOutputCap;
    options.timeout = agent_timeout(timeout_secs);
    options.poll_interval = kAgentPollInterval;
    options.kill_group_on_exit = true;
    options.stop_with_us = true;
    options.group_lock = agent_lock;

    platform::ProcessResult result;
    try {
        result = platform::run_process(options);
    } catch (const platform::SpawnError&) {
        throw platform::Error::from_current().context(fmt::format("no se pudo lanzar '{}'", *adapter.command));
    }

    AgentOutcome outcome;
    outcome.duration_ms = static_cast<std::uint64_t>(result.duration.count());
    // A child killed at the time-out has no exit code, which is how callers tell a time-out apart.
    if (!result.timed_out) outcome.exit_code = result.exit_code;
    append_stream_text(outcome.output, std::move(result.stdout_bytes), result.stdout_truncated);
    append_stream_text(outcome.output, std::move(result.stderr_bytes), result.stderr_truncated);
    return outcome;
}

void wait_for_previous_agent(const std::filesystem::path& agent_lock, std::chrono::milliseconds limit) {
    constexpr std::chrono::milliseconds kInterval{50};
    const auto until = std::chrono::steady_clock::now() + limit;
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        // Past the deadline, `left` is negative and clamped to zero, so the last pass makes only
        // one try.
        auto lock =
            platform::FileLock::lock_with_retry(agent_lock, kInterval, std::max(left, std::chrono::milliseconds(0)));
        // The lock is free, but the agent's group may have outlived every
        // process of ours that held it: it still counts as at work.
        if (lock && !platform::recorded_group_alive(*lock)) return;
        // Gives up when the lock could not be taken in time, or when the deadline has passed with
        // the recorded group still alive.
        if (!lock || std::chrono::steady_clock::now() >= until) break;
        // Released before sleeping, so the lock is not held while this waits for the old group to
        // die.
        lock->release();
        std::this_thread::sleep_for(kInterval);
    }
    throw platform::Error(
        fmt::format("el agente de una ejecución anterior sigue activo ({}); espera a que termine o detenlo y reintenta",
                    platform::utf8_of(agent_lock)));
}

}  // namespace zorv::agents
