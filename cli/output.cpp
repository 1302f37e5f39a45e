#include "cli/output.hpp"

#include <cstdio>

#include "platform/path_text.hpp"
#include "util/text_escape.hpp"

namespace zorv::cli {

void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void print_flushed(std::string_view text) {
    print(text);
    std::fflush(stdout);
}

void print_error(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

std::string terminal_path(const std::filesystem::path& path) {
    return util::escape_control_chars(platform::utf8_of(path));
}

}  // namespace zorv::cli
