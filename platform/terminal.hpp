#pragma once

namespace zorv::platform {

// Whether standard input / standard error is a terminal.
bool stdin_is_terminal();
bool stderr_is_terminal();

}  // namespace zorv::platform
