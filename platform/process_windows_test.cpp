#include "platform/process.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/lock.hpp"
#include "platform/path_text.hpp"
#include "platform/process_test_child.hpp"
#include "tests/support/time_out_race.hpp"

namespace zorv::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

fs::path own_executable() {
    wchar_t self[MAX_PATH];
    DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    return fs::path(std::wstring(self, n));
}

// The helper program the tests start (tests/win_child): beside this test program.
fs::path child_exe() { return own_executable().parent_path() / L"win_child.exe"; }

// A run of the helper program doing `steps`.
ProcessOptions child(std::vector<std::string> steps) {
    ProcessOptions o;
    o.program = utf8_of(child_exe());
    o.args = std::move(steps);
    // A safety net so a broken runner fails the test instead of hanging it.
    o.timeout = 60s;
    return o;
}

}  // namespace

ProcessOptions child_doing(std::vector<std::string> steps) { return child(std::move(steps)); }

namespace {

class TempDir {
public:
    TempDir() {
        static int counter = 0;
        path_ = fs::temp_directory_path() /
                ("zorv-process-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(counter++));
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

std::string read_text(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Sets (or unsets) an environment variable of this process for one scope.
class ScopedEnv {
public:
    ScopedEnv(std::wstring name, const wchar_t* value) : name_(std::move(name)) {
        wchar_t old[32767];
        DWORD n = ::GetEnvironmentVariableW(name_.c_str(), old, 32767);
        if (n > 0 || ::GetLastError() != ERROR_ENVVAR_NOT_FOUND) old_ = std::wstring(old, n);
        ::SetEnvironmentVariableW(name_.c_str(), value);
    }
    ~ScopedEnv() { ::SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::wstring name_;
    std::optional<std::wstring> old_;
};

// Whether process `pid` has ended, waiting up to `limit` for it.
bool process_gone(DWORD pid, std::chrono::milliseconds limit = 10s) {
    HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (h == nullptr) return true;
    bool gone = ::WaitForSingleObject(h, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
    ::CloseHandle(h);
    return gone;
}

void kill_pid(DWORD pid) {
    if (HANDLE h = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)) {
        ::TerminateProcess(h, 1);
        ::WaitForSingleObject(h, 5000);
        ::CloseHandle(h);
    }
}

// Our own search path, for tests that put a folder before it.
std::wstring environment_path() {
    wchar_t value[32767];
    DWORD n = ::GetEnvironmentVariableW(L"PATH", value, 32767);
    return std::wstring(value, n);
}

DWORD first_number(const std::string& text) { return static_cast<DWORD>(std::stoul(text)); }

TEST(RunProcessWindowsTest, ExitCodesBeyondAByteAreKept) { EXPECT_EQ(run_process(child({"exit:300"})).exit_code, 300); }

TEST(RunProcessWindowsTest, StdinPipeToChildThatNeverReads) {
    for (auto steps : {std::vector<std::string>{"sleep:200", "print:fin"}, std::vector<std::string>{"print:fin"}}) {
        SCOPED_TRACE(steps.front());
        auto o = child(steps);
        o.stdin_mode = StdinMode::Pipe;
        o.stdin_data = std::string(4'000'000, 'x');
        auto r = run_process(o);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.stdout_bytes, "fin");
    }
    // A grandchild that holds the input open and never reads cannot hold us.
    auto o = child({"spawn:30000"});
    o.stdin_mode = StdinMode::Pipe;
    o.stdin_data = std::string(4'000'000, 'x');
    o.kill_group_on_exit = true;
    auto begin = Clock::now();
    auto r = run_process(o);
    EXPECT_LT(Clock::now() - begin, 5s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(process_gone(first_number(r.stdout_bytes)));
}

TEST(RunProcessWindowsTest, TimeoutKillsTheWholeTree) {
    // Until the child had written its line and started the grandchild before
    // the time-out.
    testing::until_announced_before_time_out(
        std::chrono::milliseconds(2000),
        [](std::chrono::milliseconds limit) {
            auto o = child({"print:empezó\n", "spawn:300000", "sleep:300000"});
            o.timeout = limit;
            auto begin = Clock::now();
            auto r = run_process(o);
            EXPECT_LT(Clock::now() - begin, limit + 120s);  // far below the child's own 300 s
            EXPECT_TRUE(r.timed_out);
            EXPECT_FALSE(r.exit_code.has_value());
            EXPECT_GE(r.duration, limit);
            const std::string started = "empezó\n";
            if (r.stdout_bytes.size() <= started.size() || !r.stdout_bytes.ends_with("\n")) return false;
            EXPECT_EQ(r.stdout_bytes.rfind(started, 0), 0u) << r.stdout_bytes;
            DWORD grandchild = first_number(r.stdout_bytes.substr(started.size()));
            EXPECT_TRUE(process_gone(grandchild));
            kill_pid(grandchild);
            return true;
        },
        5);
}

TEST(RunProcessWindowsTest, WhatTheChildLeavesBehindLivesOnOnlyWithoutKillGroupOnExit) {
    for (bool kill_group : {false, true}) {
        SCOPED_TRACE(kill_group);
        // The grandchild keeps the child's output open.
        auto o = child({"spawn:30000"});
        o.kill_group_on_exit = kill_group;
        auto begin = Clock::now();
        auto r = run_process(o);
        EXPECT_LT(Clock::now() - begin, 5s);
        EXPECT_EQ(r.exit_code, 0);
        DWORD grandchild = first_number(r.stdout_bytes);
        EXPECT_EQ(r.stdout_bytes, std::to_string(grandchild) + "\n");
        if (kill_group) {
            EXPECT_TRUE(process_gone(grandchild));
        } else {
            EXPECT_FALSE(process_gone(grandchild, 300ms));
        }
        kill_pid(grandchild);
    }
}

// Started by the tests below as a program of its own (this test program,
// asked to run only this test): runs the helper with the steps and options
// that ZORV_T_RUNNER_* give and writes its own process ID to
// ZORV_T_RUNNER_PID first.
TEST(RunProcessWindowsRunner, DISABLED_Run) {
    auto get = [](const char* name) {
        const char* v = std::getenv(name);
        return std::string(v ? v : "");
    };
    std::vector<std::string> steps;
    std::istringstream words(get("ZORV_T_RUNNER_STEPS"));
    for (std::string w; std::getline(words, w, '\t');) steps.push_back(w);
    auto o = child(steps);
    o.kill_group_on_exit = get("ZORV_T_RUNNER_KILL_GROUP") == "1";
    o.stop_with_us = get("ZORV_T_RUNNER_STOP_WITH_US") == "1";
    o.forward_signals = get("ZORV_T_RUNNER_FORWARD") == "1";
    if (!get("ZORV_T_RUNNER_LOCK").empty()) o.group_lock = path_from_utf8(get("ZORV_T_RUNNER_LOCK"));
    write_text(path_from_utf8(get("ZORV_T_RUNNER_PID")), std::to_string(::GetCurrentProcessId()));
    try {
        run_process(o);
    } catch (const Interrupted& e) {
        ::ExitProcess(static_cast<UINT>(128 + e.signal));
    }
}

// Starts this test program as a runner (above), in a process group of its own.
struct Runner {
    HANDLE process = nullptr;
    DWORD pid = 0;
    ~Runner() {
        if (process != nullptr) {
            ::TerminateProcess(process, 1);
            ::WaitForSingleObject(process, 5000);
            ::CloseHandle(process);
        }
    }
};

void start_runner(Runner& runner, const std::map<std::string, std::string>& env) {
    for (const auto& [k, v] : env) ::SetEnvironmentVariableW(path_from_utf8(k).c_str(), path_from_utf8(v).c_str());
    std::wstring line = L"\"" + own_executable().wstring() +
                        L"\" --gtest_also_run_disabled_tests --gtest_filter=RunProcessWindowsRunner.DISABLED_Run";
    // Its own test report is of no interest here.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE null = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = null;
    si.hStdOutput = null;
    si.hStdError = null;
    PROCESS_INFORMATION pi{};
    BOOL ok = ::CreateProcessW(own_executable().c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NEW_PROCESS_GROUP,
                               nullptr, nullptr, &si, &pi);
    ::CloseHandle(null);
    for (const auto& [k, v] : env) ::SetEnvironmentVariableW(path_from_utf8(k).c_str(), nullptr);
    ASSERT_TRUE(ok);
    ::CloseHandle(pi.hThread);
    runner.process = pi.hProcess;
    runner.pid = pi.dwProcessId;
}

bool wait_for_file(const fs::path& path, std::chrono::milliseconds limit = 20s) {
    auto until = Clock::now() + limit;
    std::error_code ec;
    while (Clock::now() < until) {
        if (fs::exists(path, ec)) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// The child and its grandchild: the IDs the helper's pidfile step wrote.
std::pair<DWORD, DWORD> read_pids(const fs::path& file) {
    std::istringstream in(read_text(file));
    DWORD a = 0, b = 0;
    in >> a >> b;
    return {a, b};
}

TEST(RunProcessWindowsTest, TheTreeEndsWithUsEvenWhenWeAreKilled) {
    for (bool kill_group : {false, true}) {
        SCOPED_TRACE(kill_group);
        TempDir tmp;
        const fs::path pids = tmp.path() / "pids";
        const fs::path lock = tmp.path() / "group.lock";
        Runner runner;
        start_runner(runner, {{"ZORV_T_RUNNER_STEPS", "spawn:30000\tpidfile:" + utf8_of(pids) + "\tsleep:30000"},
                              {"ZORV_T_RUNNER_KILL_GROUP", kill_group ? "1" : "0"},
                              {"ZORV_T_RUNNER_LOCK", kill_group ? utf8_of(lock) : ""},
                              {"ZORV_T_RUNNER_PID", utf8_of(tmp.path() / "runner")}});
        ASSERT_TRUE(wait_for_file(pids));
        auto [child_pid, grandchild] = read_pids(pids);
        ASSERT_NE(child_pid, 0u);
        ASSERT_NE(grandchild, 0u);
        ::TerminateProcess(runner.process, 9);
        ::WaitForSingleObject(runner.process, 5000);
        EXPECT_TRUE(process_gone(child_pid));
        EXPECT_TRUE(process_gone(grandchild));
        if (kill_group) {
            EXPECT_TRUE(FileLock::lock_with_retry(lock, 20ms, 5s).has_value());
        }
        kill_pid(child_pid);
        kill_pid(grandchild);
    }
}

TEST(RunProcessWindowsTest, GroupLockHeldElsewhereRefusesTheStart) {
    TempDir tmp;
    const fs::path lock = tmp.path() / "group.lock";
    auto o = child({"print:ok"});
    o.kill_group_on_exit = true;
    o.group_lock = lock;
    EXPECT_EQ(run_process(o).stdout_bytes, "ok");
    {
        auto held = FileLock::try_lock(lock);
        ASSERT_TRUE(held);
        try {
            run_process(o);
            ADD_FAILURE() << "started";
        } catch (const SpawnError& e) {
            EXPECT_EQ(e.os_error(), ERROR_LOCK_VIOLATION);
        }
    }
    // Free again once the run is over.
    EXPECT_EQ(run_process(o).stdout_bytes, "ok");
    EXPECT_TRUE(FileLock::try_lock(lock).has_value());
}

TEST(RunProcessWindowsTest, StartFailuresAreSpawnErrors) {
    TempDir tmp;
    auto plain = tmp.path() / "plain.txt";
    write_text(plain, "texto\n");
    struct Case {
        std::string program;
        std::vector<std::string> args;
        std::optional<fs::path> cwd;
        int error;
    } cases[] = {
        {"zorv-no-such-program-3f9a", {}, std::nullopt, ERROR_FILE_NOT_FOUND},
        {"C:\\nonexistent\\zorv-program", {}, std::nullopt, ERROR_FILE_NOT_FOUND},
        {"", {}, std::nullopt, ERROR_FILE_NOT_FOUND},
        {utf8_of(tmp.path()), {}, std::nullopt, ERROR_FILE_NOT_FOUND},
        {utf8_of(plain), {}, std::nullopt, ERROR_BAD_EXE_FORMAT},
        {utf8_of(child_exe()), {}, tmp.path() / "missing", ERROR_DIRECTORY},
        {utf8_of(child_exe()), {std::string("a\0b", 3)}, std::nullopt, ERROR_INVALID_PARAMETER},
        {utf8_of(child_exe()), {"\xff\xfe"}, std::nullopt, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        ProcessOptions o;
        o.program = c.program;
        o.args = c.args;
        o.cwd = c.cwd;
        try {
            run_process(o);
            ADD_FAILURE() << "started";
        } catch (const SpawnError& e) {
            EXPECT_EQ(e.program(), c.program);
            EXPECT_EQ(e.os_error(), c.error) << e.what();
        }
    }
}

TEST(RunProcessWindowsTest, ProgramsAreFoundOnPathWithExeAddedToBareNames) {
    TempDir tmp;
    const fs::path bin = tmp.path() / "bin";
    fs::create_directories(bin);
    fs::copy_file(child_exe(), bin / "zorv-probe.exe");
    write_text(bin / "zorv-script.cmd", "@echo off\r\n");
    const fs::path old_cwd = fs::current_path();
    fs::current_path(tmp.path());
    {
        // Empty and relative entries are not searched.
        ScopedEnv path(L"PATH", L"bin;;.;.\\bin");
        EXPECT_FALSE(find_program("zorv-probe").has_value());
        ProcessOptions o;
        o.program = "zorv-probe";
        EXPECT_THROW(run_process(o), SpawnError);
    }
    {
        const std::wstring abs = L"C:\\nonexistent;\"" + bin.wstring() + L"\";" + environment_path();
        ScopedEnv path(L"PATH", abs.c_str());
        EXPECT_EQ(find_program("zorv-probe"), bin / "zorv-probe.exe");
        EXPECT_EQ(find_program("zorv-probe.exe"), bin / "zorv-probe.exe");
        EXPECT_EQ(find_program("ZORV-PROBE.EXE").value_or("").filename(), "ZORV-PROBE.EXE");
        EXPECT_EQ(find_program("zorv-script.cmd"), bin / "zorv-script.cmd");
        ProcessOptions o;
        o.program = "zorv-probe";
        o.args = {"print:encontrado"};
        EXPECT_EQ(run_process(o).stdout_bytes, "encontrado");
    }
    // A name with a folder in it is not searched for.
    EXPECT_EQ(find_program(".\\bin\\zorv-probe"), fs::path(".\\bin\\zorv-probe.exe"));
    EXPECT_EQ(find_program("bin/zorv-probe.exe"), fs::path("bin/zorv-probe.exe"));
    EXPECT_FALSE(find_program("bin\\missing").has_value());
    fs::current_path(old_cwd);
}

TEST(RunProcessWindowsTest, EnvironmentAddedReplacedAndRemoved) {
    ScopedEnv keep(L"ZORV_T_KEEP", L"1");
    ScopedEnv drop(L"ZORV_T_DROP", L"2");
    ScopedEnv replace(L"ZORV_T_REPLACE", L"viejo");
    auto o = child({"env:ZORV_T_KEEP", "env:ZORV_T_DROP", "env:ZORV_T_REPLACE", "envcount:ZORV_T_REPLACE",
                    "env:ZORV_T_ADDED", "env:ZORV_T_UNICODE"});
    // Names are the same whatever their case, as Windows has them.
    o.env = {{"zorv_t_replace", "nuevo"}, {"ZORV_T_ADDED", "a=b c"}, {"ZORV_T_UNICODE", "ñandú €"}};
    o.env_remove = {"zorv_t_drop", "ZORV_T_NOT_SET"};
    auto r = run_process(o);
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.stdout_bytes,
              "ZORV_T_KEEP=1\n"
              "ZORV_T_DROP sin valor\n"
              "ZORV_T_REPLACE=nuevo\n"
              "1\n"
              "ZORV_T_ADDED=a=b c\n"
              "ZORV_T_UNICODE=ñandú €\n");

    // Removal wins over addition.
    o = child({"env:ZORV_T_KEEP"});
    o.env = {{"ZORV_T_KEEP", "2"}};
    o.env_remove = {"ZORV_T_KEEP"};
    EXPECT_EQ(run_process(o).stdout_bytes, "ZORV_T_KEEP sin valor\n");
}

TEST(RunProcessWindowsTest, RunsInTheGivenFolder) {
    TempDir tmp;
    const fs::path dir = tmp.path() / path_from_utf8("sub dir ñ");
    fs::create_directories(dir);
    auto o = child({"cwd"});
    o.cwd = dir;
    auto r = run_process(o);
    ASSERT_EQ(r.exit_code, 0);
    ASSERT_FALSE(r.stdout_bytes.empty());
    EXPECT_TRUE(fs::equivalent(path_from_utf8(r.stdout_bytes.substr(0, r.stdout_bytes.size() - 1)), dir))
        << r.stdout_bytes;
}

TEST(RunProcessWindowsTest, ArgumentsReachTheChildUnchanged) {
    const std::vector<std::string> args = {
        "",          "a b",         "x\"y",      "tail\\", "tail\\\\", "mid\\\"q",  "\\\\server\\share\\",
        "tab\there", "línea\notra", "ñandú € 😀", "%PATH%", "*",        "; echo no", "a\\\\b c\\",
        "\"",        "\\\"",        "  ",
    };
    auto o = child({"args"});
    o.args.insert(o.args.end(), args.begin(), args.end());
    auto r = run_process(o);
    ASSERT_EQ(r.exit_code, 0);
    std::string expected;
    for (const auto& a : args) expected += a + "|";
    EXPECT_EQ(r.stdout_bytes, expected);
}

TEST(RunProcessWindowsTest, OnlyTheChildsOwnHandlesAreInherited) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE event = ::CreateEventW(&inherit, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    // The child signals the event through the handle's value: had it
    // inherited the handle, our event would be signalled. (A handle of the
    // child's own may have the same value; it is not our event.)
    auto o = child({"set-event:" + std::to_string(reinterpret_cast<std::uintptr_t>(event))});
    o.stdin_mode = StdinMode::Pipe;
    o.stdin_data = "x";
    auto r = run_process(o);
    const DWORD state = ::WaitForSingleObject(event, 0);
    ::CloseHandle(event);
    EXPECT_EQ(state, static_cast<DWORD>(WAIT_TIMEOUT)) << r.stdout_bytes;
}

// A batch file that starts the helper with its own arguments and a step
// before them, and ends with code 4.
fs::path write_batch(const fs::path& dir, const std::string& name, const std::string& first_step) {
    fs::create_directories(dir);
    const fs::path file = dir / name;
    write_text(file, "@echo off\r\n\"" + utf8_of(child_exe()) + "\" " + first_step + " %*\r\nexit /b 4\r\n");
    return file;
}

TEST(RunProcessWindowsTest, BatchFilesRunThroughTheCommandInterpreter) {
    TempDir tmp;
    const fs::path bat = write_batch(tmp.path() / "con espacio", "run.bat", "args");
    ProcessOptions o;
    o.program = utf8_of(bat);
    // Backslashes that end an argument stay, quoted or not, and do not join
    // it to the next one.
    o.args = {"uno", "dos tres", "", "ñandú", "a=b", "c,d;e", "(x)", "C:\\ruta\\", "*"};
    o.args.insert(o.args.end(), {"C:\\Program Files\\", "siguiente", "\\\\srv\\a b\\\\", "\\", "medio\\ y fin"});
    o.timeout = 60s;
    auto r = run_process(o);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 4) << r.stderr_bytes;
    EXPECT_EQ(r.stdout_bytes,
              "uno|dos tres||ñandú|a=b|c,d;e|(x)|C:\\ruta\\|*|C:\\Program Files\\|siguiente|"
              "\\\\srv\\a b\\\\|\\|medio\\ y fin|");

    // Found on PATH by its full name, whatever the case of its extension.
    const fs::path cmd = write_batch(tmp.path() / "bin", "other.CMD", "args");
    const std::wstring path = (tmp.path() / "bin").wstring() + L";" + environment_path();
    ScopedEnv search(L"PATH", path.c_str());
    o.program = "other.CMD";
    o.args = {"x"};
    r = run_process(o);
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_EQ(r.stdout_bytes, "x|");
}

TEST(RunProcessWindowsTest, UnsafeBatchArgumentsAreRefusedBeforeAnythingStarts) {
    TempDir tmp;
    const fs::path marker = tmp.path() / "ran";
    const fs::path bat = write_batch(tmp.path(), "run.cmd", "pidfile:" + utf8_of(marker));
    for (const char* bad : {"50%", "a^b", "a&b", "a|b", "a<b", "a>b", "a\"b", "¡hola!", "a\nb", "a\rb"}) {
        SCOPED_TRACE(bad);
        ProcessOptions o;
        o.program = utf8_of(bat);
        o.args = {"bien", bad};
        try {
            run_process(o);
            ADD_FAILURE() << "started";
        } catch (const SpawnError& e) {
            EXPECT_EQ(e.program(), o.program);
            EXPECT_TRUE(e.refused());
            EXPECT_EQ(e.os_error(), ERROR_INVALID_PARAMETER);
            EXPECT_NE(std::string(e.what()).find("el argumento 2 contiene"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("cmd.exe"), std::string::npos) << e.what();
        }
    }
    // A batch file in a folder whose name holds "%" (which the interpreter
    // would expand in its path) is refused, naming the character, whatever
    // its arguments.
    const fs::path in_percent = write_batch(tmp.path() / "100%", "run.cmd", "pidfile:" + utf8_of(marker));
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--version"}, {"a&b"}}) {
        ProcessOptions o;
        o.program = utf8_of(in_percent);
        o.args = args;
        try {
            run_process(o);
            ADD_FAILURE() << "started";
        } catch (const SpawnError& e) {
            EXPECT_TRUE(e.refused());
            EXPECT_EQ(std::string(e.what()),
                      "la ruta del archivo por lotes contiene el carácter «%», que cmd.exe no deja llegar sin "
                      "cambios; no se ejecuta");
        }
    }
    EXPECT_FALSE(fs::exists(marker));
    // The same arguments reach a program that is not a batch file unchanged.
    auto o = child({"args", "50%", "a^b&c|d<e>f\"g!"});
    EXPECT_EQ(run_process(o).stdout_bytes, "50%|a^b&c|d<e>f\"g!|");
}

// A bare name stands for a ".exe" anywhere on the search path, and only
// when there is none for a ".cmd", then a ".bat" (as npm installs programs).
TEST(RunProcessWindowsTest, BareNamesFallBackToBatchFilesWhenNoExeIsOnThePath) {
    TempDir tmp;
    const fs::path first = tmp.path() / "primero";
    const fs::path second = tmp.path() / path_from_utf8("segundo ñ");
    fs::create_directories(first);
    fs::create_directories(second);
    write_text(first / "ambos.cmd", "@echo off\r\n");
    fs::copy_file(child_exe(), second / "ambos.exe");
    write_text(first / "lotes.bat", "@echo off\r\n");
    write_text(second / "lotes.cmd", "@echo off\r\n");
    write_text(second / "solo.bat", "@echo off\r\n");
    fs::create_directories(first / "carpeta.exe");
    write_text(second / "carpeta.cmd", "@echo off\r\n");
    const std::wstring search = first.wstring() + L";" + second.wstring() + L";" + environment_path();
    ScopedEnv path(L"PATH", search.c_str());
    const struct {
        const char* name;
        fs::path found;
    } cases[] = {
        {"ambos", second / "ambos.exe"},  // a .exe later on the path wins over a .cmd before it
        {"lotes", second / "lotes.cmd"},  // a .cmd later on the path wins over a .bat before it
        {"solo", second / "solo.bat"},      {"carpeta", second / "carpeta.cmd"},  // a folder is no program
        {"ambos.cmd", first / "ambos.cmd"},                                       // an extension is taken as given
    };
    for (const auto& c : cases) EXPECT_EQ(find_program(c.name), c.found) << c.name;
    EXPECT_FALSE(find_program("ninguno").has_value());
    // With a folder in the name, the same order in that folder.
    EXPECT_EQ(find_program(utf8_of(first / "lotes")), first / "lotes.bat");

    // The batch file found by its bare name runs through the interpreter,
    // with the refusals of batch files.
    write_batch(second, "agente.cmd", "args");
    ProcessOptions o;
    o.program = "agente";
    o.args = {"uno", "dos tres"};
    o.timeout = 60s;
    auto r = run_process(o);
    EXPECT_EQ(r.exit_code, 4) << r.stderr_bytes;
    EXPECT_EQ(r.stdout_bytes, "uno|dos tres|");
    o.args = {"50%"};
    try {
        run_process(o);
        ADD_FAILURE() << "started";
    } catch (const SpawnError& e) {
        EXPECT_TRUE(e.refused());
        EXPECT_NE(std::string(e.what()).find("el argumento 1 contiene el carácter «%»"), std::string::npos) << e.what();
    }
}

// Whether this console can deliver Ctrl-Break to a process group of ours:
// a helper that answers it is started in a group of its own and sent one.
bool probe_ctrl_break() {
    std::wstring line = L"\"" + child_exe().wstring() + L"\" on-break:recibido pid sleep:3000";
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, &inherit, 0)) return false;
    ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = write_end;
    si.hStdError = write_end;
    PROCESS_INFORMATION pi{};
    BOOL ok = ::CreateProcessW(child_exe().c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NEW_PROCESS_GROUP,
                               nullptr, nullptr, &si, &pi);
    ::CloseHandle(write_end);
    if (!ok) {
        ::CloseHandle(read_end);
        return false;
    }
    std::string out;
    char buf[64];
    DWORD n = 0;
    // The first line is its process ID: the handler is in place by then.
    while (out.find('\n') == std::string::npos && ::ReadFile(read_end, buf, sizeof buf, &n, nullptr) && n > 0) {
        out.append(buf, n);
    }
    ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, pi.dwProcessId);
    while (::ReadFile(read_end, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
    ::TerminateProcess(pi.hProcess, 1);
    ::WaitForSingleObject(pi.hProcess, 5000);
    ::CloseHandle(pi.hProcess);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(read_end);
    return out.find("recibido") != std::string::npos;
}

bool ctrl_break_reaches_a_group() {
    static const bool reaches = probe_ctrl_break();
    return reaches;
}

// Why Ctrl-Break cannot be tested here.
std::string ctrl_break_skip_reason() {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    const bool wine = ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
    return wine ? "wine does not deliver Ctrl-Break to a process group"
                : "this console does not deliver Ctrl-Break to a process group";
}

// Starts a runner whose child starts a grandchild, sends the runner Ctrl-Break
// once both are up, and checks that the runner ends with `exit_code` and
// the whole tree with it.
void break_a_run(std::map<std::string, std::string> options, const std::string& child_steps, DWORD exit_code) {
    TempDir tmp;
    const fs::path pids = tmp.path() / "pids";
    options["ZORV_T_RUNNER_STEPS"] = child_steps + "spawn:30000\tpidfile:" + utf8_of(pids) + "\tsleep:30000";
    options["ZORV_T_RUNNER_PID"] = utf8_of(tmp.path() / "runner");
    Runner runner;
    start_runner(runner, options);
    ASSERT_TRUE(wait_for_file(pids));
    auto [child_pid, grandchild] = read_pids(pids);
    ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, runner.pid));
    ASSERT_EQ(::WaitForSingleObject(runner.process, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    ::GetExitCodeProcess(runner.process, &code);
    EXPECT_EQ(code, exit_code);
    EXPECT_TRUE(process_gone(child_pid));
    EXPECT_TRUE(process_gone(grandchild));
    kill_pid(child_pid);
    kill_pid(grandchild);
}

TEST(RunProcessWindowsTest, CtrlBreakEndsTheTreeThenUs) {
    if (!ctrl_break_reaches_a_group()) GTEST_SKIP() << ctrl_break_skip_reason();
    break_a_run({{"ZORV_T_RUNNER_STOP_WITH_US", "1"}}, "", static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
}

TEST(RunProcessWindowsTest, ForwardedCtrlBreakEndsTheChildThenInterrupts) {
    if (!ctrl_break_reaches_a_group()) GTEST_SKIP() << ctrl_break_skip_reason();
    // The child ends in its own way when Ctrl-Break reaches it; what it
    // started goes with the run.
    break_a_run({{"ZORV_T_RUNNER_FORWARD", "1"}}, "on-break:fin\t", 128 + SIGBREAK);
}

TEST(RunProcessWindowsTest, ForwardingLeavesNormalEndsAlone) {
    auto o = child({"exit:3"});
    o.forward_signals = true;
    EXPECT_EQ(run_process(o).exit_code, 3);
    o.stop_with_us = true;
    o.foreground_terminal = true;
    o.stdin_mode = StdinMode::Inherit;
    EXPECT_EQ(run_process(o).exit_code, 3);
}

}  // namespace
}  // namespace zorv::platform
