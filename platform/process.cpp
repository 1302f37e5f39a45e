#include "platform/process.hpp"

#include <csignal>

namespace zorv::platform {

void ignore_sigpipe() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace zorv::platform
