/*
 * POSIX versions: the arguments as given, and bytes written straight through fwrite.
 */
#include "platform/console.hpp"

namespace zorv::platform {

std::vector<std::string> prepare_console(int argc, char** argv) { return {argv, argv + argc}; }

bool write_text(std::FILE* stream, std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
}

}  // namespace zorv::platform
