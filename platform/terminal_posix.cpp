/*
 * Asks isatty about descriptors 0 and 2; only a result of 1 counts.
 */
#include "platform/terminal.hpp"

#include <unistd.h>

namespace zorv::platform {

bool stdin_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }
bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace zorv::platform
