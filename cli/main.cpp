/*
 * Copies the words from platform::prepare_console into a null-terminated argv pointing into
 * `args`, which outlives run_main, and returns run_main's exit code.
 */
#include <string>
#include <vector>

#include "cli/app.hpp"
#include "platform/console.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args = zorv::platform::prepare_console(argc, argv);
    std::vector<char*> pointers;
    pointers.reserve(args.size() + 1);
    for (auto& arg : args) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    return zorv::cli::run_main(static_cast<int>(args.size()), pointers.data());
}
