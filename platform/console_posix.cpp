#include "platform/console.hpp"

namespace zorv::platform {

std::vector<std::string> prepare_console(int argc, char** argv) { return {argv, argv + argc}; }

}  // namespace zorv::platform
