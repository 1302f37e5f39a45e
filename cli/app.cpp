#include "cli/app.hpp"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/error.hpp"

namespace zorv::cli {

int run_main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
        std::fputs("zorv 0.1.0\n", stdout);
        return 0;
    }
    auto report = platform::render_error_report(platform::Error("la línea de órdenes aún no está disponible"));
    std::fputs(report.c_str(), stderr);
    return 1;
}

}  // namespace zorv::cli
