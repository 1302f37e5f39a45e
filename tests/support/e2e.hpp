#pragma once
// Helpers for tests: temporary folders, and running the built `zorv` as a user
// would, in a temporary repository with a temporary HOME and VELMORA_DOC_CONFIG_DIR.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::testing {

// A fresh temporary folder, removed with everything in it when destroyed.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Writes `content` to `path`, creating parent folders.
void write_text(const std::filesystem::path& path, const std::string& content);
std::string read_text(const std::filesystem::path& path);
// The same, with a file that cannot be read counting as empty.
std::string read_file_or_empty(const std::filesystem::path& path);
// The lines of `text`, without their line ends.
std::vector<std::string> lines_of(const std::string& text);
// Whether `text` contains `part`.
bool contains(const std::string& text, const std::string& part);
// What a reader sees of `html`: its text without tags, the character
// references an HTML writer uses for what it escapes read, and those of
// ASCII characters.
std::string text_of_html(std::string_view html);
// `bytes` in base64 with its padding, as a bundler inlines a file.
std::string base64(std::string_view bytes);

struct RunResult {
    int exit_code = -1;  // 128+N for death by signal N
    std::string out;
    std::string err;
};

// Runs a program with an argument vector. `env` replaces the environment
// entirely when given.
RunResult run_command(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                      const std::optional<std::map<std::string, std::string>>& env = std::nullopt,
                      const std::string& stdin_data = "");

// Debian's Chromium, or an empty path when it is not installed.
std::filesystem::path chromium_binary();
// The DOM of `page` (a local file) as headless Chromium leaves it, with a
// profile of its own in `profile`, no sandbox (tests may run as root) and no
// background connections; `virtual_time_ms` lets the page's scripts run first.
RunResult chromium_dump_dom(const std::filesystem::path& chromium, const std::filesystem::path& page,
                            const std::filesystem::path& profile, const std::map<std::string, std::string>& env,
                            int virtual_time_ms = 0);

// A sandbox for one end-to-end test: `repo` (the working copy), `home` and
// `config` (the per-user directory), all under one temporary folder.
class Sandbox {
public:
    Sandbox();
    const std::filesystem::path& root() const { return tmp_.path(); }
    std::filesystem::path repo;
    std::filesystem::path home;
    std::filesystem::path config;
    // The environment the program sees: PATH, HOME, VELMORA_DOC_CONFIG_DIR,
    // ZORV_NO_PROGRESS, NO_COLOR, LANG; tests may add or remove entries.
    std::map<std::string, std::string> env;

    // Runs `zorv args...` in `cwd` (default: repo).
    RunResult zorv(const std::vector<std::string>& args, const std::optional<std::filesystem::path>& cwd = std::nullopt,
                   const std::string& stdin_data = "") const;
    // Runs any program in `cwd` (default: repo) with the sandbox environment.
    RunResult run(const std::vector<std::string>& argv,
                  const std::optional<std::filesystem::path>& cwd = std::nullopt) const;
    // `git init` in repo with a fixed identity, then commits everything present.
    // Both end the test as skipped where git cannot be started (require_git).
    void git_init_and_commit(const std::string& message = "inicial");
    void git_commit_all(const std::string& message);

private:
    TempDir tmp_;
};

// Path of the built executables.
std::filesystem::path zorv_binary();

// The system's text for a missing file, and for a path one of whose folders
// is missing, as zorv shows them ("No such file or directory (os error 2)").
std::string file_not_found_text();
std::string folder_not_found_text();

// Whether git can be started here, found out by starting it once: under wine
// there is no git for Windows, and a Linux program cannot be started from a
// Windows one.
bool git_available();
// Ends the running test as skipped, saying why, when git cannot be started.
void require_git();

// Ends the running test as skipped with `reason`. Works from the test body,
// SetUp and any helper they call (the rest of the test does not run).
[[noreturn]] void skip_test(const std::string& reason);

// Ends the test as skipped on Windows, naming the POSIX matter it is about
// (programs written as shell scripts, FIFOs, file modes, signals, /proc).
void posix_only(const std::string& what);

// Whether the file system under the folder `dir` takes a file named `name`
// (Windows refuses control characters, some punctuation, trailing dots and
// spaces, and device names such as CON and NUL), found out by making one.
bool file_name_allowed(const std::filesystem::path& dir, const std::string& name);
// Ends the test as skipped when it does not.
void require_file_name(const std::filesystem::path& dir, const std::string& name);

// Ends the test as skipped when the file system under `dir` takes names that
// differ only in case for one name (Windows, and wine on any file system).
void require_case_sensitive_names(const std::filesystem::path& dir);

// Makes `link` a symbolic link to `target` (a link to a folder when
// `directory`: Windows tells the two apart). Ends the test as skipped when
// this system makes none: wine reports success and leaves nothing, so the
// link is looked for after it was made.
void create_symlink_or_skip(const std::filesystem::path& target, const std::filesystem::path& link,
                            bool directory = false);
// The same for a link to a folder.
inline void create_directory_symlink_or_skip(const std::filesystem::path& target, const std::filesystem::path& link) {
    create_symlink_or_skip(target, link, true);
}
// Makes the link and reports whether it is there; `why` says what failed.
bool make_symbolic_link(const std::filesystem::path& target, const std::filesystem::path& link, bool directory,
                        std::string& why);

}  // namespace zorv::testing
