/*
 * Stores the process-wide progress flag in a relaxed atomic and decides its value from verbosity,
 * opt-out and terminal state.
 */
#include "cli/progress.hpp"

#include <atomic>

namespace zorv::cli {

namespace {
std::atomic<bool> g_progress{false};
}

bool progress_enabled() { return g_progress.load(std::memory_order_relaxed); }
void set_progress_enabled(bool enabled) { g_progress.store(enabled, std::memory_order_relaxed); }

bool decide_progress(unsigned verbose, bool no_progress_set, bool stderr_is_terminal) {
    // Verbosity or the opt-out wins over the terminal check, so `decide_progress(1, false, true)`
    // returns false.
    if (verbose > 0 || no_progress_set) return false;
    return stderr_is_terminal;
}

}  // namespace zorv::cli
