// Windows has no pseudo-terminals of this kind: the declarations are here so
// that test files which also hold tests for every system link; a test that
// needs a terminal skips on Windows before it gets here.
#include <stdexcept>

#include "tests/support/pty.hpp"

#include "tests/support/e2e.hpp"

namespace zorv::testing {

namespace {

[[noreturn]] void no_pty() { throw std::runtime_error("no pseudo-terminal on Windows"); }

}  // namespace

PtyRun run_on_pty(const std::function<void()>&, const std::function<void(int)>&) { no_pty(); }

PtyRun run_program_on_pty(std::vector<std::string>, const std::filesystem::path&,
                          const std::map<std::string, std::string>&, const std::function<void(int)>&) {
    no_pty();
}

PtyRun run_zorv_on_pty(const Sandbox&, const std::vector<std::string>&, const std::function<void(int)>&,
                       const std::optional<std::filesystem::path>&) {
    no_pty();
}

void type_text(int, const std::string&) { no_pty(); }

int exit_code_of(const PtyRun&) { no_pty(); }

void require_pty() { skip_test("Windows has no pseudo-terminals: the test types at a terminal"); }

}  // namespace zorv::testing
