#pragma once
// The process-wide progress switch: whether spinners are drawn. The entry sets
// it once before any command runs; spinner constructors read it.

namespace zorv::cli {

bool progress_enabled();
void set_progress_enabled(bool enabled);

// The entry's rule: off with any -v, off when ZORV_NO_PROGRESS is present
// (even empty), else on exactly when standard error is a terminal.
bool decide_progress(unsigned verbose, bool no_progress_set, bool stderr_is_terminal);

}  // namespace zorv::cli
