/*
 * Holds the Windows side of the test helpers: temporary folders with random names, commands run
 * through the platform process layer, and symbolic links. run_command maps the argument vector and
 * folder onto ProcessOptions. When an environment is given, it also lists every variable of the
 * test process that the map does not name, for removal. Starts that fail with ERROR_INTERNAL_ERROR
 * are retried, and any other start failure becomes a runtime_error naming the program.
 */
#include <windows.h>

#include <cwctype>
#include <random>
#include <stdexcept>

#include "platform/path_text.hpp"
#include "platform/process.hpp"
#include "tests/support/e2e.hpp"

namespace zorv::testing {

namespace fs = std::filesystem;

namespace {

// The UTF-8 size is measured first, then the text is converted into a string of exactly that size.
// An empty input returns at once, before any conversion call is made.
std::string utf8_of_wide(const std::wstring& text) {
    if (text.empty()) return {};
    int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// The names of our own environment variables (without the "=C:" entries
// that keep each drive's current folder).
std::vector<std::string> own_variable_names() {
    std::vector<std::string> names;
    wchar_t* block = ::GetEnvironmentStringsW();
    if (block == nullptr) return names;
    // The block is a series of NUL-terminated entries ended by an empty one. The search for '='
    // starts at the second character because the drive entries begin with '='; those entries, and
    // any without '=', are left out.
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
        const wchar_t* eq = std::wcschr(entry + 1, L'=');
        if (entry[0] != L'=' && eq != nullptr) names.push_back(utf8_of_wide(std::wstring(entry, eq)));
    }
    ::FreeEnvironmentStringsW(block);
    return names;
}

// Variable names are compared without regard to case on Windows.
bool same_name(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // Each byte is upper-cased on its own, so only ASCII letters match across case;
               // "Path" and "PATH" count as one name.
               return std::towupper(static_cast<unsigned char>(x)) == std::towupper(static_cast<unsigned char>(y));
           });
}

}  // namespace

TempDir::TempDir() {
    std::random_device random;
    const fs::path base = fs::temp_directory_path();
    // Up to 100 random names are tried. create_directory fails when the name already exists, and
    // after a hundred failures the constructor throws.
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        // %08x gives eight hex digits, so 42 gives zorv-test-0000002a.
        std::snprintf(name, sizeof name, "zorv-test-%08x", static_cast<unsigned>(random()));
        std::error_code ec;
        if (fs::create_directory(base / name, ec)) {
            path_ = fs::weakly_canonical(base / name);
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder");
}

RunResult run_command(const std::vector<std::string>& argv, const fs::path& cwd,
                      const std::optional<std::map<std::string, std::string>>& env, const std::string& stdin_data) {
    platform::ProcessOptions options;
    options.program = argv.at(0);
    options.args.assign(argv.begin() + 1, argv.end());
    options.cwd = cwd;
    if (env) {
        // `env` is the whole environment: everything else of ours is taken away.
        options.env = *env;
        for (const auto& name : own_variable_names()) {
            bool kept = false;
            // A name is kept when any key in env matches it without regard to case. Every other
            // variable of ours is put on env_remove.
            for (const auto& [k, v] : *env) kept = kept || same_name(k, name);
            if (!kept) options.env_remove.push_back(name);
        }
    }
    options.stdin_mode = platform::StdinMode::Pipe;
    options.stdin_data = stdin_data;
    platform::ProcessResult r;
    // Wine now and then fails to create a process under load with
    // ERROR_INTERNAL_ERROR (1359) before anything of it ran: that start is tried
    // again, a few times.
    for (int attempt = 1;; ++attempt) {
        try {
            r = platform::run_process(options);
            break;
        } catch (const platform::SpawnError& e) {
            // attempt runs from 1 to 3, so there are at most three starts with 200 ms between
            // them. The third failure, or any other error, is thrown.
            if (e.os_error() != ERROR_INTERNAL_ERROR || attempt == 3) {
                throw std::runtime_error("cannot start " + argv[0] + ": " + e.what());
            }
            ::Sleep(200);
        }
    }
    RunResult result;
    // A missing exit code is reported as -1.
    result.exit_code = r.exit_code.value_or(-1);
    result.out = std::move(r.stdout_bytes);
    result.err = std::move(r.stderr_bytes);
    return result;
}

bool make_symbolic_link(const fs::path& target, const fs::path& link, bool directory, std::string& why) {
    // The unprivileged flag asks for the link to be made without administrator rights where the
    // system allows it.
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (directory) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    // make_preferred turns forward slashes into backslashes before the paths reach the Windows
    // call.
    const fs::path at = fs::path(link).make_preferred();
    if (!::CreateSymbolicLinkW(at.c_str(), fs::path(target).make_preferred().c_str(), flags)) {
        why = "CreateSymbolicLinkW failed with error " + std::to_string(::GetLastError());
        return false;
    }
    // Wine's CreateSymbolicLinkW reports success and makes nothing.
    const DWORD attributes = ::GetFileAttributesW(at.c_str());
    // The link counts as made only if it exists and is a reparse point.
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        why = "CreateSymbolicLinkW reported success and made no link";
        return false;
    }
    return true;
}

}  // namespace zorv::testing
