/*
 * Sets up, drives and reads back the fake agent program that the end-to-end tests run in place of
 * a real coding agent. The constructor lays out a folder holding a copy of the agent, an empty
 * plan file and a log folder; the install functions put copies or batch wrappers of the agent in
 * `fakebin`, and `set_plan` and `add` write the plan it follows. `attach` points a Sandbox's PATH
 * and environment at these. After a run, `calls` parses the per-call folders the agent wrote, and
 * `processes_left` checks which logged pids still run.
 */
#include "tests/support/fake_agent.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/fs.hpp"
#include "platform/path_text.hpp"
#include "project/trust.hpp"
#include "util/toml_text.hpp"

namespace zorv::testing {

namespace fs = std::filesystem;

namespace {

// Splits on `sep` with no empty piece after a trailing separator: "a\n\nb" gives ["a","","b"],
// "a\n" gives ["a"], and "" gives nothing. So a log of NUL-terminated arguments splits into
// exactly those arguments.
std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find(sep, start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

#ifdef _WIN32
// Appended to every installed program name, so a PATH lookup for "claude" finds "claude.exe".
constexpr const char* kProgramSuffix = ".exe";
#else
constexpr const char* kProgramSuffix = "";
#endif

}  // namespace

FakeAgent::FakeAgent(const fs::path& dir)
    : dir_(dir),
      script_(dir / platform::path_from_utf8(std::string("fake-agent") + kProgramSuffix)),
      bin_(dir / "fakebin"),
      plan_(dir / "fake-agent.plan"),
      log_(dir / "fake-agent.log") {
    fs::create_directories(bin_);
    // Although named like a file, `log_` is a folder. Each agent call adds a `call-NNNN` subfolder
    // to it, and the agent also keeps its `attempts` counters here.
    fs::create_directories(log_);
    // platform::copy_file: the library's copy_file refuses to replace a
    // file on Windows, taking every file of a drive for the same one.
    platform::copy_file(platform::path_from_utf8(ZORV_FAKE_AGENT), script_);
    // Starts every fake agent with an empty plan, so until actions are added each call only reads
    // its stdin, logs it and exits 0.
    write_text(plan_, "");
}

fs::path FakeAgent::install(const std::string& name) const {
    // For example, install("codex") gives `fakebin/codex.exe` on Windows and `fakebin/codex`
    // elsewhere.
    fs::path target = bin_ / platform::path_from_utf8(name + kProgramSuffix);
    platform::copy_file(script_, target);
    return target;
}

#ifdef _WIN32
fs::path FakeAgent::install_batch(const std::string& name) const {
    fs::path target = bin_ / platform::path_from_utf8(name + ".bat");
    // The '@' keeps the line from being echoed, and %* passes every argument on. The agent logs
    // its own file (`script_`) as argv[0], not the .bat.
    write_text(target, "@\"" + platform::utf8_of(script_) + "\" %*\r\n");
    return target;
}

fs::path FakeAgent::install_cmd(const std::string& name) const {
    // The copy lives outside `fakebin`, so the only `name` in `fakebin` is the .cmd. The copy's
    // own file name gives the logged argv[0] the stem `name`.
    const fs::path copy = dir_ / "cmd-programs" / platform::path_from_utf8(name + kProgramSuffix);
    fs::create_directories(copy.parent_path());
    platform::copy_file(script_, copy);
    fs::path target = bin_ / platform::path_from_utf8(name + ".cmd");
    write_text(target, "@\"" + platform::utf8_of(copy) + "\" %*\r\n");
    return target;
}
#endif

// Truncates the file, so earlier set_plan and add lines are dropped.
void FakeAgent::set_plan(const std::string& text) const { write_text(plan_, text); }

void FakeAgent::add(const std::string& task, const std::string& attempt, const std::string& action) const {
    // Appends in binary mode so lines end in a bare '\n'. The agent applies matching lines in file
    // order, so the order of add calls is the order of the actions, e.g. add("T-001", "1", "exit
    // 3").
    std::ofstream f(plan_, std::ios::binary | std::ios::app);
    f << task << ' ' << attempt << ' ' << action << '\n';
}

std::map<std::string, std::string> FakeAgent::env() const {
    std::string names;
    // Names are joined by single spaces, and the agent splits this value on blanks to get the
    // names back.
    for (const auto& n : env_names_) names += (names.empty() ? "" : " ") + n;
    return {{"FAKE_AGENT_PLAN", platform::utf8_of(plan_)},
            {"FAKE_AGENT_LOG", platform::utf8_of(log_)},
            {"FAKE_AGENT_ENV", names}};
}

void FakeAgent::attach(Sandbox& sb) const {
    // operator[] creates an empty PATH if there was none; `fakebin` then becomes the whole PATH.
    auto& path = sb.env["PATH"];
#ifdef _WIN32
    constexpr const char* kPathSeparator = ";";
#else
    constexpr const char* kPathSeparator = ":";
#endif
    // For example, "/usr/bin" becomes "<dir>/fakebin:/usr/bin" on POSIX.
    path = platform::utf8_of(bin_) + (path.empty() ? "" : kPathSeparator + path);
    // Runs after PATH is set and overwrites any same-named sandbox variables with the plan, log
    // and env-name paths.
    for (const auto& [k, v] : env()) sb.env[k] = v;
}

std::vector<FakeAgentCall> FakeAgent::calls() const {
    std::vector<fs::path> folders;
    // Only `call-*` entries count; the `attempts` folder beside them is skipped.
    for (const auto& entry : fs::directory_iterator(log_)) {
        if (entry.path().filename().string().rfind("call-", 0) == 0) folders.push_back(entry.path());
    }
    // The agent names folders `call-%04d`, so this sorting by name follows the numbers it claimed,
    // one after another.
    std::sort(folders.begin(), folders.end());
    std::vector<FakeAgentCall> calls;
    for (const auto& folder : folders) {
        FakeAgentCall call;
        auto task = split(read_file_or_empty(folder / "task"), '\n');
        if (!task.empty()) call.task_id = task[0];
        // The agent writes "TASK\nATTEMPT\n". A missing or short task file leaves task_id empty
        // and attempt 0.
        if (task.size() > 1) call.attempt = std::stoi(task[1]);
        call.argv = split(read_file_or_empty(folder / "argv"), '\0');
        std::string cwd = read_file_or_empty(folder / "cwd");
        // Drops the newline the agent writes after the working folder.
        if (!cwd.empty() && cwd.back() == '\n') cwd.pop_back();
        call.cwd = platform::path_from_utf8(cwd);
        for (const auto& item : split(read_file_or_empty(folder / "env"), '\0')) {
            auto eq = item.find('=');
            // Splits at the first '=' only, so a value may itself hold '='. Entries without '='
            // are skipped.
            if (eq != std::string::npos) call.env[item.substr(0, eq)] = item.substr(eq + 1);
        }
        call.stdin_bytes = read_file_or_empty(folder / "stdin");
        std::string pid = read_file_or_empty(folder / "pid");
        // Stays 0 when the pid file is missing or empty.
        if (!pid.empty()) call.pid = std::stoll(pid);
        for (const auto& line : split(read_file_or_empty(folder / "grandchildren"), '\n')) {
            if (!line.empty()) call.grandchildren.push_back(std::stoll(line));
        }
        calls.push_back(std::move(call));
    }
    return calls;
}

std::vector<std::string> FakeAgent::processes_left() const {
    // A killed process may take a moment to be gone.
    auto ends_soon = [](std::int64_t pid) {
        for (int i = 0; i < 100 && process_running(pid); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return !process_running(pid);
    };
    std::vector<std::string> left;
    for (const auto& call : calls()) {
        // Each pid gets its own grace, so with several survivors the waits add up.
        if (!ends_soon(call.pid)) left.push_back("agent " + std::to_string(call.pid));
        for (std::int64_t g : call.grandchildren) {
            if (!ends_soon(g)) left.push_back("grandchild " + std::to_string(g));
        }
    }
    return left;
}

void approve_adapter(const fs::path& config_dir, const fs::path& root, const std::string& name,
                     const project::AdapterConfig& adapter) {
    fs::create_directories(config_dir);
    const fs::path store = config_dir / std::string(project::kTrustStoreFileName);
    std::string text = read_file_or_empty(store);
    // Earlier approvals are kept as they are; a newline is added only when the file does not
    // already end in one, so the new table starts on its own line.
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += "[[adapter]]\n";
    // The root goes through trust_root_key and the adapter through adapter_fingerprint, both
    // quoted with toml_string.
    text += "root = " + util::toml_string(project::trust_root_key(root)) + "\n";
    text += "name = " + util::toml_string(name) + "\n";
    text += "hash = " + util::toml_string(project::adapter_fingerprint(adapter)) + "\n";
    write_text(store, text);
}

std::string printed_as_is(const std::string& text) {
    std::string out;
    for (char c : text) {
        // For example, the text `a\nb` (a backslash and an n) becomes `a\\nb`, which printf %b
        // prints back as `a\nb`.
        if (c == '\\') out += '\\';
        out += c;
    }
    return out;
}

bool wait_for_file(const fs::path& path, int seconds) {
    // Uses a steady clock, so changes to the wall clock do not stretch or cut the wait.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (fs::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Checks once more after the deadline, so even `seconds` of 0 looks at the path once.
    return fs::exists(path);
}

}  // namespace zorv::testing
