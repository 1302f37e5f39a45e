#pragma once
// Checks of agent adapters: whether one can be used here (its program answers
// `--version`), whether its configuration lets the agent receive the task and
// write the notes, whether it runs the agent without confirmations, and
// whether it may start its program at all. Nothing here prints: callers
// decide how to show the results.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project/adapter.hpp"

namespace zorv::agents {

// The availability of one adapter.
struct AdapterCheck {
    std::string name;
    std::string detail;  // the status text shown beside the adapter
    bool is_export = false;
    bool available = false;  // export mode, or its program answered `--version` with code 0
    bool operator==(const AdapterCheck&) const = default;
};

// Export mode is available without starting anything; an unapproved adapter
// is never started and is not available; otherwise `command --version` runs
// with every standard stream on the null device and must exit with code 0
// within `probe_timeout`. Whatever the probe started (its whole process group,
// on Windows its Job Object) is killed when it ends or times out. The detail
// tells a program that did not answer in time, and one whose start was
// refused (a batch file cmd.exe cannot run unchanged, with the reason), from
// one not found. Never fails.
inline constexpr std::chrono::milliseconds kVersionProbeTimeout{10'000};
AdapterCheck check_adapter(std::string_view name, const project::AdapterConfig& adapter,
                           std::chrono::milliseconds probe_timeout = kVersionProbeTimeout);

// The names of the available adapters, in map order, checked one after another.
std::vector<std::string> check_all_adapters(const project::AdapterMap& adapters);

// Configuration problems of a headless adapter, write permission first, then
// task delivery; empty when nothing is wrong (always empty in export mode).
std::vector<std::string> lint_adapter(std::string_view name, const project::AdapterConfig& adapter);

// The `args` of the predefined adapter to copy ("[\"-p\", ...]", plus
// " y stdin = true" when it reads its input): the predefined adapter of the
// same name, else the first one whose program is `program`; nothing when
// there is neither.
std::optional<std::string> lint_write_permission(std::string_view name, std::string_view program);

// The unattended flags of `args` then `interactive_args`, as written, with
// adjacent repeats dropped.
std::vector<std::string> unattended_flags(const project::AdapterConfig& adapter);
// The warning about an adapter that runs without confirmations; nothing when
// it uses no unattended flag.
std::optional<std::string> unattended_warning(std::string_view name, const project::AdapterConfig& adapter);

// The refusal shown when an unapproved adapter is asked to run.
std::string untrusted_adapter_message(std::string_view name);

// Whether the adapter may start its program in the project at `root`: its
// definition equals a predefined one, or the trust store holds an approval of
// this root, name and definition. Export mode alone does not count, since an
// interactive run starts an export adapter's `command` too.
bool adapter_may_start(const std::filesystem::path& root, std::string_view name, const project::AdapterConfig& adapter);

}  // namespace zorv::agents
