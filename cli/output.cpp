#include "cli/output.hpp"

#include <cstdio>

#include "platform/console.hpp"

namespace zorv::cli {

void print(std::string_view text) { platform::write_text(stdout, text); }

void print_flushed(std::string_view text) {
    print(text);
    std::fflush(stdout);
}

void print_error(std::string_view text) { platform::write_text(stderr, text); }

}  // namespace zorv::cli
