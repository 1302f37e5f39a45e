#pragma once
// Agent adapter definitions: how a task reaches one outside agent program,
// and the table of predefined adapters.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::project {

// How tasks reach the agent. Written in the file as "headless" or "export".
enum class AdapterMode {
    Headless,  // the agent program runs as a child process with `args`
    Export,    // no program runs; the prompts are handed to the user
};

// The word that stands for the mode in the configuration file.
std::string_view adapter_mode_name(AdapterMode mode);

struct AdapterConfig {
    std::optional<std::string> command;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    AdapterMode mode = AdapterMode::Headless;
    std::optional<std::uint64_t> timeout_secs;
    // The prompt is written to the agent's standard input (the key `stdin` in
    // the file; not a member of that name, which is a macro on some platforms).
    bool prompt_on_stdin = false;
    std::optional<std::string> model;
    std::vector<std::string> interactive_args;
    // Approved to run. Held in memory only: never read from nor written to the
    // file; set each time the configuration is loaded.
    bool trusted = false;

    bool operator==(const AdapterConfig&) const = default;
};

// Adapters by name, iterated in byte order of the names.
using AdapterMap = std::map<std::string, AdapterConfig>;

// A predefined headless adapter: `program` with `args` and `prompt_on_stdin`, no
// environment, time-out, model nor interactive arguments, approved.
AdapterConfig builtin_adapter(std::string program, std::vector<std::string> args, bool prompt_on_stdin);

// The twelve predefined adapters, each approved. A fresh map on each call.
AdapterMap builtin_adapters();

}  // namespace zorv::project
