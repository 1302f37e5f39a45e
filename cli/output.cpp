/*
 * Sends text through platform::write_text to stdout or stderr, flushing only in print_flushed, and
 * makes terminal_path by escaping control characters in the path's shown UTF-8 text.
 */
#include "cli/output.hpp"

#include <cstdio>

#include "platform/console.hpp"
#include "platform/path_text.hpp"
#include "util/text_escape.hpp"

namespace zorv::cli {

void print(std::string_view text) { platform::write_text(stdout, text); }

void print_flushed(std::string_view text) {
    print(text);
    std::fflush(stdout);
}

void print_error(std::string_view text) { platform::write_text(stderr, text); }

std::string terminal_path(const std::filesystem::path& path) {
    return util::escape_control_chars(platform::shown_utf8_of(path));
}

}  // namespace zorv::cli
