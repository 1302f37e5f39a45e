#pragma once
// Running the built `zorv` on a pseudo-terminal, for tests of what it does
// when a person sits at the terminal (prompts, interactive agents, Ctrl-C).
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/e2e.hpp"

namespace zorv::testing {

struct PtyRun {
    std::string output;  // everything written to the terminal (both streams, with the echo of the input)
    int status = -1;     // the wait status
};

// Runs `child` in a forked process whose standard streams are a new
// pseudo-terminal, its controlling terminal, the child being the terminal's
// foreground job; the process ends with code 0 when `child` returns. `type`
// is called with the terminal's master side while the child runs.
PtyRun run_on_pty(const std::function<void()>& child, const std::function<void(int master)>& type);

// Runs the program `argv` (argv[0] its path) in `cwd` with exactly the
// environment `env` on a new pseudo-terminal, as run_on_pty does.
PtyRun run_program_on_pty(std::vector<std::string> argv, const std::filesystem::path& cwd,
                          const std::map<std::string, std::string>& env, const std::function<void(int master)>& type);

// Runs `zorv args...` in `cwd` (default: the sandbox's repo) with the sandbox's
// environment on a new pseudo-terminal, as run_on_pty does.
PtyRun run_zorv_on_pty(const Sandbox& sb, const std::vector<std::string>& args,
                       const std::function<void(int master)>& type,
                       const std::optional<std::filesystem::path>& cwd = std::nullopt);

// Writes `text` to the terminal's master side, as if typed.
void type_text(int master, const std::string& text);

// The exit code of a run that ended, 128+N for death by signal N.
int exit_code_of(const PtyRun& run);

// Ends the test as skipped where this system has no pseudo-terminals (Windows).
void require_pty();

}  // namespace zorv::testing
