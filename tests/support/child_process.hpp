#pragma once
// Running part of a test in a forked copy of the test process, for what has
// to happen in another process: taking a lock another process then sees, or
// writing on standard error before the process ends.
#include <functional>
#include <string>

namespace zorv::testing {

struct ChildRun {
    int exit_code = -1;  // 0 when the body returned, 1 when it threw, 128+N for death by signal N
    std::string result;  // what the body returned
    std::string err;     // everything the child wrote on its standard error
};

// Runs `body` in a forked child whose standard error goes to a pipe, waits for
// it and returns what it returned and wrote. The child ends as soon as `body`
// does, without running destructors or exit handlers.
ChildRun run_in_child(const std::function<std::string()>& body);

// The process ID of a process that has ended and been waited for: an ID no
// running process of ours holds (until the system hands it out again).
int finished_process_id();

}  // namespace zorv::testing
