/*
 * Holds the platform-independent test helpers: finding the zorv and Chromium binaries, building
 * headless Chromium's DOM-dump command, and the Sandbox. The Sandbox constructor lays out repo,
 * home and config under one temporary folder and fills the fixed environment that every command it
 * runs receives. Sandbox::zorv and Sandbox::run both go through run_command with that environment
 * and use repo as the default folder. The git helpers skip the test when git cannot be started,
 * and turn any nonzero git exit into an exception carrying git's standard error.
 */
#include "tests/support/e2e.hpp"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/error.hpp"
#include "platform/path_text.hpp"

namespace zorv::testing {

namespace fs = std::filesystem;

// On Windows the function returns before the search. Elsewhere the first of the two fixed paths
// that exists wins, and an empty path tells callers Chromium is absent.
fs::path chromium_binary() {
#ifdef _WIN32
    // Debian's Chromium is a Linux program, which a Windows one cannot start.
    return {};
#endif
    for (const char* candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
        if (fs::exists(candidate)) return candidate;
    }
    return {};
}

RunResult chromium_dump_dom(const fs::path& chromium, const fs::path& page, const fs::path& profile,
                            const std::map<std::string, std::string>& env, int virtual_time_ms) {
    std::vector<std::string> argv{chromium.string(),
                                  "--headless",
                                  "--no-sandbox",
                                  "--disable-gpu",
                                  "--disable-quic",
                                  "--no-first-run",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  "--user-data-dir=" + profile.string()};
    // A budget of zero or less leaves the flag out, so the DOM is dumped without waiting on
    // virtual time.
    if (virtual_time_ms > 0) argv.push_back("--virtual-time-budget=" + std::to_string(virtual_time_ms));
    argv.push_back("--dump-dom");
    argv.push_back("file://" + page.string());
    // Chromium runs in the profile's parent folder, and `env` replaces the whole environment it
    // sees.
    return run_command(argv, profile.parent_path(), env);
}

// ZORV_BINARY must be defined when this file is compiled, and its value is returned as it is.
fs::path zorv_binary() { return ZORV_BINARY; }

Sandbox::Sandbox() {
    repo = tmp_.path() / "repo";
    home = tmp_.path() / "home";
    config = tmp_.path() / "config";
    // config is left uncreated, so only repo and home exist at first.
    fs::create_directories(repo);
    fs::create_directories(home);
    // The caller's PATH is kept so programs can still be found, with a fixed fallback when PATH is
    // unset. GIT_CONFIG_NOSYSTEM and the fixed identity keep commits independent of this machine's
    // git setup.
    const char* path = std::getenv("PATH");
    env = {
        {"PATH", path ? path : "/usr/local/bin:/usr/bin:/bin"},
        {"HOME", home.string()},
        {"VELMORA_DOC_CONFIG_DIR", config.string()},
        {"ZORV_NO_PROGRESS", "1"},
        {"NO_COLOR", "1"},
        {"LANG", "C.UTF-8"},
        {"GIT_CONFIG_NOSYSTEM", "1"},
        {"GIT_AUTHOR_NAME", "Prueba"},
        {"GIT_AUTHOR_EMAIL", "prueba@example.com"},
        {"GIT_COMMITTER_NAME", "Prueba"},
        {"GIT_COMMITTER_EMAIL", "prueba@example.com"},
    };
#ifdef _WIN32
    // What Windows programs look for: the profile, the system folders, the
    // command interpreter, the temporary folder.
    env["USERPROFILE"] = platform::utf8_of(home);
    // Each of these is copied only when the test process has it, so a missing one stays missing.
    for (const char* name : {"SystemRoot", "SystemDrive", "windir", "ComSpec", "PATHEXT", "TEMP", "TMP"}) {
        if (const char* value = std::getenv(name)) env[name] = value;
    }
#endif
}

RunResult Sandbox::zorv(const std::vector<std::string>& args, const std::optional<fs::path>& cwd,
                        const std::string& stdin_data) const {
    std::vector<std::string> argv{zorv_binary().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    // stdin_data is fed to the program, whereas Sandbox::run feeds none.
    return run_command(argv, cwd.value_or(repo), env, stdin_data);
}

RunResult Sandbox::run(const std::vector<std::string>& argv, const std::optional<fs::path>& cwd) const {
    return run_command(argv, cwd.value_or(repo), env);
}

std::string file_not_found_text() {
#ifdef _WIN32
    return platform::IoError(2).message();  // ERROR_FILE_NOT_FOUND
#else
    return platform::IoError(ENOENT).message();
#endif
}

std::string folder_not_found_text() {
#ifdef _WIN32
    return platform::IoError(3).message();  // ERROR_PATH_NOT_FOUND
#else
    return platform::IoError(ENOENT).message();
#endif
}

bool git_available() {
    // The probe runs once per process, in the temporary folder. A failure to start at all, which
    // run_command throws, counts as unavailable just like a nonzero exit.
    static const bool available = [] {
        try {
            return run_command({"git", "--version"}, fs::temp_directory_path()).exit_code == 0;
        } catch (const std::exception&) {
            return false;
        }
    }();
    return available;
}

void require_git() {
    if (!git_available()) {
        skip_test(
            "git cannot be started here (no git program for this system; under wine a Linux program cannot be "
            "started from a Windows one)");
    }
}

// `-b main` fixes the first branch's name whatever git's configured default is.
void Sandbox::git_init_and_commit(const std::string& message) {
    require_git();
    auto r = run({"git", "init", "-q", "-b", "main"});
    if (r.exit_code != 0) throw std::runtime_error("git init failed: " + r.err);
    git_commit_all(message);
}

void Sandbox::git_commit_all(const std::string& message) {
    require_git();
    auto r = run({"git", "add", "-A"});
    if (r.exit_code != 0) throw std::runtime_error("git add failed: " + r.err);
    // --allow-empty lets the commit succeed when nothing changed since the last one.
    r = run({"git", "commit", "-q", "--allow-empty", "-m", message});
    if (r.exit_code != 0) throw std::runtime_error("git commit failed: " + r.err);
}

}  // namespace zorv::testing
