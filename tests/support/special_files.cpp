// The portable part of tests/support/special_files.hpp.
#include "tests/support/special_files.hpp"

#include <fstream>
#include <map>
#include <mutex>

#include "platform/fs.hpp"
#include "platform/path_text.hpp"
#include "platform/process.hpp"

namespace zorv::testing {

// Writes a probe in lower case and looks for it under the upper-case name; a case-blind file
// system finds it there.
bool names_differ_by_case(const std::filesystem::path& folder) {
    const auto lower = folder / ".case-probe";
    std::ofstream(lower).put('x');
    std::error_code ec;
    const bool differ = !std::filesystem::exists(folder / ".CASE-PROBE", ec);
    std::filesystem::remove(lower, ec);
    return differ;
}

bool read_only_files_are_replaced(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    const fs::path probe = folder / ".read-only-probe";
    std::ofstream(probe).put('x');
    // Every write bit is removed, so only a write that replaces the file through its folder can
    // succeed; a throw from atomic_write means the system refused.
    fs::permissions(probe, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    bool replaced = true;
    try {
        platform::atomic_write(probe, "y", {.flush = false, .sweep = false});
    } catch (const std::exception&) {
        replaced = false;
    }
    std::error_code ec;
    // Write permission is given back before the removal, because some systems will not delete a
    // read-only file; errors are ignored.
    fs::permissions(probe, fs::perms::owner_write, fs::perm_options::add, ec);
    fs::remove(probe, ec);
    return replaced;
}

bool paths_keep_any_bytes() {
    try {
        // A lone 0xff byte is not valid UTF-8, so it survives the round trip only where a path is
        // a string of bytes; a conversion that throws counts as no.
        return platform::utf8_of(platform::path_from_utf8("\xff")) == "\xff";
    } catch (const std::exception&) {
        return false;
    }
}

bool program_runs(const std::string& program) {
    static std::mutex mutex;
    static std::map<std::string, bool> known;
    // The lock is held while the program runs, so two threads asking about one program start it
    // only once; each answer, failures included, is cached by name for the life of the process.
    const std::lock_guard lock(mutex);
    if (const auto it = known.find(program); it != known.end()) return it->second;
    platform::ProcessOptions options;
    options.program = program;
    options.args = {"--version"};
    bool runs = false;
    try {
        // A program that cannot be started either throws or exits with a non-zero code, and both
        // count as not running.
        runs = platform::run_process(options).exit_code == 0;
    } catch (const std::exception&) {
        runs = false;
    }
    known.emplace(program, runs);
    return runs;
}

std::string cannot_run(const std::string& program) {
    return program + " cannot be run here (under wine there is no Windows " + program +
           " and a Linux program cannot be started)";
}

}  // namespace zorv::testing
