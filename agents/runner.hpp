#pragma once
// The agent process runner: runs one headless adapter for one task as a child
// process and reports how it ended. The only place a headless agent starts.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "project/adapter.hpp"

namespace zorv::agents {

// Appended to a stream that went past the cap.
inline constexpr std::string_view kTruncationMarker = "\n[salida truncada por velmora-doc]\n";

inline constexpr std::string_view kUnapprovedAdapterRefusal =
    "adaptador sin aprobar: está definido en velmora-doc.toml y no es uno predefinido (revísalo y apruébalo con "
    "`zorv agent trust <nombre>`)";

// How one agent process ended.
struct AgentOutcome {
    // From just before the start until the child was seen to exit, or was killed and reaped.
    std::uint64_t duration_ms = 0;
    // The exit code (128+N for death by signal N); absent only when the runner
    // killed the child at its time-out.
    std::optional<std::int32_t> exit_code;
    // Standard output text followed directly by standard error text, each
    // decoded with invalid UTF-8 replaced by U+FFFD.
    std::string output;
};

// The time-out of `timeout_secs` seconds, or nothing when the clock cannot
// hold a deadline that far away (the run then has no deadline).
std::optional<std::chrono::milliseconds> agent_timeout(std::uint64_t timeout_secs);

// Runs the adapter's program in `working_dir` with the headless command line
// built from `prompt_file` and `task_text`. The environment is ours plus the
// adapter's `env`; the prompt goes to standard input when the adapter's
// `prompt_on_stdin` is set (else /dev/null); both outputs are captured up to the cap.
// Past the deadline the child's whole group is killed; what the child leaves
// in its group when it exits is killed too; a stop signal to us ends the
// child's group and then us.
// Refusals (platform::Error, nothing started), in this order: the adapter is
// not approved; it has no `command`. A start failure is "no se pudo lanzar
// '<command>'" caused by the system error; a failure to query the child's
// state rises as the system error. A non-zero exit code is not an error.
// With `agent_lock`, the agent's process group holds that lock for as long
// as it may live (see wait_for_previous_agent).
AgentOutcome run_adapter(const project::AdapterConfig& adapter, const std::filesystem::path& prompt_file,
                         std::string_view task_text, const std::filesystem::path& working_dir,
                         std::uint64_t timeout_secs,
                         const std::optional<std::filesystem::path>& agent_lock = std::nullopt);

// How long a run waits for the agent of an earlier run to be gone.
inline constexpr std::chrono::milliseconds kPreviousAgentWait{10'000};

// Waits (at most `limit`) until no agent that held `agent_lock` is alive:
// the agents of a run that was killed end with it, within moments. An agent's
// group that outlived every process holding the lock still counts as alive. Throws
// platform::Error when one is still alive after the wait.
void wait_for_previous_agent(const std::filesystem::path& agent_lock,
                             std::chrono::milliseconds limit = kPreviousAgentWait);

}  // namespace zorv::agents
