#include "cli/output.hpp"

#include <cstdio>

namespace zorv::cli {

void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void print_flushed(std::string_view text) {
    print(text);
    std::fflush(stdout);
}

void print_error(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

}  // namespace zorv::cli
