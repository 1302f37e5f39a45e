#include "platform/process.hpp"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cwchar>
#include <string_view>

#include <fmt/format.h>

#include "platform/error_windows.hpp"
#include "platform/lock.hpp"
#include "platform/process_steps.hpp"

namespace zorv::platform {

// Writing to a pipe whose reader is gone fails with an error here; there is no signal to ignore.
void ignore_sigpipe() {}

// Nothing is recorded: the job object ends with the last handle to it.
bool recorded_group_alive(const FileLock&) { return false; }

namespace {

using process_steps::Clock;
using process_steps::has_nul;
using process_steps::kFinalDrainReads;
using process_steps::since;
using std::chrono::milliseconds;

// The shared sizes, as the system's calls take them.
constexpr DWORD kChunk = static_cast<DWORD>(process_steps::kChunk);
constexpr DWORD kCapturePipeSize = static_cast<DWORD>(process_steps::kCapturePipeSize);
// How long we wait for the processes of a killed job to be gone.
constexpr milliseconds kJobEndWait{5000};
// How often the console's input mode is looked at while a child shares it.
constexpr milliseconds kConsoleModeLook{50};
// Exit code of the processes of a job we kill.
constexpr UINT kKilledExitCode = 1;

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    Handle(Handle&& other) noexcept : h_(other.h_) { other.h_ = nullptr; }
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            h_ = other.h_;
            other.h_ = nullptr;
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }

    HANDLE get() const { return h_; }
    bool open() const { return h_ != nullptr; }
    void reset() {
        if (h_ != nullptr) ::CloseHandle(h_);
        h_ = nullptr;
    }

private:
    HANDLE h_ = nullptr;
};

[[noreturn]] void spawn_failed(const std::string& program, DWORD err) {
    throw SpawnError(program, IoError(static_cast<int>(err)));
}

// UTF-8 to UTF-16; nothing when the text is not valid UTF-8.
std::optional<std::wstring> wide(std::string_view text) {
    if (text.empty()) return std::wstring();
    int n =
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return std::nullopt;
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::optional<std::wstring> environment_variable(const wchar_t* name) {
    DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return std::nullopt;
    std::wstring value(n, L'\0');
    n = ::GetEnvironmentVariableW(name, value.data(), n);
    value.resize(n);
    return value;
}

bool is_separator(wchar_t c) { return c == L'/' || c == L'\\'; }

// A name that says where the program is (a folder or a drive in it), not one to search for.
bool names_a_path(std::wstring_view name) { return name.find_first_of(L"/\\:") != std::wstring_view::npos; }

// "C:\...", "C:/..." or "\\server\..." (a path that does not depend on the current folder or drive).
bool is_absolute(std::wstring_view dir) {
    if (dir.size() >= 3 && dir[1] == L':' && is_separator(dir[2])) return true;
    return dir.size() >= 2 && is_separator(dir[0]) && is_separator(dir[1]);
}

// The file name part of `name` has an extension (".exe", ".bat", ...).
bool has_extension(std::wstring_view name) {
    auto slash = name.find_last_of(L"/\\:");
    std::wstring_view base = slash == std::wstring_view::npos ? name : name.substr(slash + 1);
    auto dot = base.rfind(L'.');
    return dot != std::wstring_view::npos && dot != 0 && dot + 1 < base.size();
}

bool is_file(const std::wstring& path) {
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool iequals(std::wstring_view a, std::wstring_view b) {
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

bool iless(std::wstring_view a, std::wstring_view b) {
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_LESS_THAN;
}

bool ends_with_ci(std::wstring_view text, std::wstring_view tail) {
    return text.size() >= tail.size() && iequals(text.substr(text.size() - tail.size()), tail);
}

bool is_batch_file(std::wstring_view path) { return ends_with_ci(path, L".bat") || ends_with_ci(path, L".cmd"); }

// The absolute folders of PATH, in order, without their quotes. Empty and
// relative entries would search the current folder: left out.
std::vector<std::wstring> search_folders() {
    const std::wstring search = environment_variable(L"PATH").value_or(L"");
    std::vector<std::wstring> folders;
    std::size_t start = 0;
    while (start <= search.size()) {
        auto semicolon = search.find(L';', start);
        if (semicolon == std::wstring::npos) semicolon = search.size();
        std::wstring dir = search.substr(start, semicolon - start);
        start = semicolon + 1;
        if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
        if (dir.empty() || !is_absolute(dir)) continue;
        if (!is_separator(dir.back())) dir += L'\\';
        folders.push_back(std::move(dir));
    }
    return folders;
}

// The program file `name` stands for, searched on PATH when it is a bare
// name. A name without an extension stands for a ".exe"; only when there is
// none on the whole search path, for a ".cmd" and then a ".bat" (npm installs
// its programs as batch files).
std::optional<std::wstring> resolve_program(const std::wstring& name) {
    if (name.empty()) return std::nullopt;
    std::vector<std::wstring> files{name};
    if (!has_extension(name)) files = {name + L".exe", name + L".cmd", name + L".bat"};
    if (names_a_path(name)) {
        for (const auto& file : files) {
            if (is_file(file)) return file;
        }
        return std::nullopt;
    }
    const std::vector<std::wstring> folders = search_folders();
    for (const auto& file : files) {
        for (const auto& folder : folders) {
            std::wstring candidate = folder + file;
            if (is_file(candidate)) return candidate;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> find_program(const std::string& program) {
    if (program.empty() || has_nul(program)) return std::nullopt;
    auto name = wide(program);
    if (!name) return std::nullopt;
    auto found = resolve_program(*name);
    if (!found) return std::nullopt;
    return std::filesystem::path(*found);
}

namespace {

// Appends `arg` to a command line so that the C runtime's parser gives it
// back unchanged: quoted when it is empty or holds blanks or quotes; inside
// the quotes a run of backslashes is doubled before a quote (and before the
// closing one) and every quote is escaped.
void append_quoted(std::wstring& line, std::wstring_view arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        line += arg;
        return;
    }
    line += L'"';
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        while (i < arg.size() && arg[i] == L'\\') {
            ++backslashes;
            ++i;
        }
        if (i == arg.size()) {
            line.append(backslashes * 2, L'\\');
            break;
        }
        if (arg[i] == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        line += arg[i];
    }
    line += L'"';
}

// The characters that reach the command interpreter as syntax even inside
// quotes, or that end the line: an argument of a batch file holding one
// cannot arrive unchanged.
constexpr std::wstring_view kBatchUnsafe = L"%^&|<>\"!\r\n";

std::string describe_char(wchar_t c) {
    if (c == L'\n' || c == L'\r') return "un salto de línea";
    return fmt::format("el carácter «{}»", static_cast<char>(c));
}

// Appends an argument of a batch file: quoted when the command interpreter
// would split it or read it otherwise, as is when it is plain. The
// interpreter hands the quotes on as they are (to `%*`, and to `"%~1"`), and
// the program the batch file starts reads them by the C runtime's rules,
// where a backslash before a quote escapes it: the backslashes that end a
// quoted argument are doubled, and an argument that ends in one is quoted, so
// that `C:\Program Files\` arrives whole. (Quotes inside an argument are
// refused before this.)
void append_batch_argument(std::wstring& line, std::wstring_view arg) {
    const bool plain = !arg.empty() && !arg.ends_with(L'\\') && std::all_of(arg.begin(), arg.end(), [](wchar_t c) {
        return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
               std::wstring_view(L"-_./\\:@+#$*?~").find(c) != std::wstring_view::npos;
    });
    if (plain) {
        line += arg;
        return;
    }
    const std::size_t body = arg.find_last_not_of(L'\\') + 1;  // npos + 1 == 0: only backslashes
    line += L'"';
    line += arg;
    line.append(arg.size() - body, L'\\');
    line += L'"';
}

// The command interpreter that runs batch files.
std::wstring command_interpreter() {
    if (auto comspec = environment_variable(L"COMSPEC"); comspec && is_absolute(*comspec) && is_file(*comspec)) {
        return *comspec;
    }
    if (auto root = environment_variable(L"SystemRoot"); root && is_absolute(*root)) {
        std::wstring cmd = *root;
        if (!is_separator(cmd.back())) cmd += L'\\';
        return cmd + L"System32\\cmd.exe";
    }
    wchar_t dir[MAX_PATH];
    UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
    if (n > 0 && n < MAX_PATH) return std::wstring(dir, n) + L"\\cmd.exe";
    return L"C:\\Windows\\System32\\cmd.exe";
}

// The environment block of the child: ours, minus the replaced and removed
// variables, then the added ones; names compared without regard to case, as
// Windows does, and the block sorted that way. Removal wins over addition.
std::wstring environment_block(const std::map<std::wstring, std::wstring>& added,
                               const std::vector<std::wstring>& removed) {
    auto listed = [](const std::vector<std::wstring>& names, std::wstring_view key) {
        return std::any_of(names.begin(), names.end(), [&](const std::wstring& n) { return iequals(n, key); });
    };
    auto is_added = [&](std::wstring_view key) {
        return std::any_of(added.begin(), added.end(), [&](const auto& kv) { return iequals(kv.first, key); });
    };
    std::vector<std::pair<std::wstring, std::wstring>> entries;  // name, whole entry
    if (wchar_t* block = ::GetEnvironmentStringsW()) {
        for (const wchar_t* e = block; *e != L'\0'; e += std::wcslen(e) + 1) {
            std::wstring_view entry(e);
            // Names may start with '=' (the per-drive folders "=C:=C:\...").
            auto eq = entry.find(L'=', 1);
            std::wstring_view key = entry.substr(0, eq);
            if (listed(removed, key) || is_added(key)) continue;
            entries.emplace_back(std::wstring(key), std::wstring(entry));
        }
        ::FreeEnvironmentStringsW(block);
    }
    for (const auto& [key, value] : added) {
        if (listed(removed, key)) continue;
        entries.emplace_back(key, key + L"=" + value);
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return iless(a.first, b.first); });
    std::wstring out;
    for (const auto& entry : entries) {
        out += entry.second;
        out += L'\0';
    }
    if (entries.empty()) out += L'\0';
    out += L'\0';
    return out;
}

// What the child is started with.
struct Command {
    std::wstring application;
    std::wstring command_line;
    std::wstring environment;
    std::optional<std::wstring> cwd;
};

Command prepare_command(const ProcessOptions& options) {
    const std::string& program = options.program;
    auto invalid = [&]() { spawn_failed(program, ERROR_INVALID_PARAMETER); };
    if (program.empty()) spawn_failed(program, ERROR_FILE_NOT_FOUND);
    if (!process_steps::can_be_passed(options)) invalid();
    auto name = wide(program);
    if (!name || name->find(L'"') != std::wstring::npos) invalid();
    std::vector<std::wstring> args;
    for (const auto& a : options.args) {
        auto w = wide(a);
        if (!w) invalid();
        args.push_back(std::move(*w));
    }
    std::map<std::wstring, std::wstring> added;
    for (const auto& [k, v] : options.env) {
        auto key = wide(k);
        auto value = wide(v);
        if (!key || !value) invalid();
        added[*key] = *value;
    }
    std::vector<std::wstring> removed;
    for (const auto& k : options.env_remove) {
        if (auto key = wide(k)) removed.push_back(std::move(*key));
    }

    Command command;
    if (options.cwd) command.cwd = options.cwd->native();
    auto found = resolve_program(*name);
    if (!found) spawn_failed(program, ERROR_FILE_NOT_FOUND);
    // A path is taken from our current folder, not the child's.
    if (DWORD n = ::GetFullPathNameW(found->c_str(), 0, nullptr, nullptr); n > 0) {
        std::wstring full(n, L'\0');
        n = ::GetFullPathNameW(found->c_str(), n, full.data(), nullptr);
        if (n > 0 && n < full.size()) {
            full.resize(n);
            found = std::move(full);
        }
    }

    if (is_batch_file(*found)) {
        // A batch file runs in the command interpreter, which reads its
        // whole line as commands: anything it would read as syntax is
        // refused before anything starts. It expands "%NAME%" in the path
        // too, so a batch file in a folder whose name holds "%" cannot be run
        // as it is named: the path is looked at first, whatever the arguments.
        if (auto bad = found->find_first_of(L"%\"\r\n"); bad != std::wstring::npos) {
            throw SpawnError(program,
                             IoError::custom(fmt::format("la ruta del archivo por lotes contiene {}, que cmd.exe "
                                                         "no deja llegar sin cambios; no se ejecuta",
                                                         describe_char((*found)[bad])),
                                             std::nullopt, ERROR_INVALID_PARAMETER),
                             true);
        }
        for (std::size_t i = 0; i < args.size(); ++i) {
            auto bad = args[i].find_first_of(kBatchUnsafe);
            if (bad == std::wstring::npos) continue;
            throw SpawnError(program,
                             IoError::custom(fmt::format("el argumento {} contiene {}, que cmd.exe no deja "
                                                         "llegar sin cambios a un archivo por lotes (.bat, "
                                                         ".cmd); no se ejecuta",
                                                         i + 1, describe_char(args[i][bad])),
                                             std::nullopt, ERROR_INVALID_PARAMETER),
                             true);
        }
        command.application = command_interpreter();
        // /s /c "...": the interpreter drops the outer quotes and runs the rest as written.
        command.command_line = L"cmd.exe /d /e:on /v:off /s /c \"\"" + *found + L"\"";
        for (const auto& a : args) {
            command.command_line += L' ';
            append_batch_argument(command.command_line, a);
        }
        command.command_line += L'"';
    } else {
        command.application = *found;
        // The program's own name comes first, as given; the C runtime reads it
        // up to the closing quote, without escapes.
        command.command_line = L"\"" + *name + L"\"";
        for (const auto& a : args) {
            command.command_line += L' ';
            append_quoted(command.command_line, a);
        }
    }
    command.environment = environment_block(added, removed);
    return command;
}

// The stop events of `stop_with_us` and `forward_signals`: the console's
// Ctrl-C, Ctrl-Break and close, logoff and shutdown. The handler records the
// event as a signal number and wakes the waiting loop; the loop does the rest.
std::atomic<int> g_stop_signal{0};
HANDLE g_stop_wake = nullptr;  // manual-reset event, made once
// Set once the loop has ended the child's job after a close event, so the
// handler may let the system end us.
HANDLE g_stop_done = nullptr;

BOOL WINAPI on_console_event(DWORD type) {
    int sig = 0;
    switch (type) {
        case CTRL_C_EVENT: sig = SIGINT; break;
        case CTRL_BREAK_EVENT: sig = SIGBREAK; break;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT: sig = SIGTERM; break;
        default: return FALSE;
    }
    int none = 0;
    g_stop_signal.compare_exchange_strong(none, sig);
    ::SetEvent(g_stop_wake);
    if (sig == SIGTERM) {
        // The process is ended as soon as this returns: give the loop the
        // time the system allows to end the job first.
        ::WaitForSingleObject(g_stop_done, 4000);
    }
    return TRUE;
}

// Catches the console's stop events for its lifetime. With `ends_process`
// (stop_with_us) an event caught on the way out still ends the process.
// Events this process ignores (Ctrl-C disabled) never reach the handler and
// stay ignored.
class StopSignalScope {
public:
    explicit StopSignalScope(bool ends_process) : ends_process_(ends_process) {
        static const bool ready = [] {
            g_stop_wake = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
            g_stop_done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
            return g_stop_wake != nullptr && g_stop_done != nullptr;
        }();
        if (!ready) return;
        ::ResetEvent(g_stop_wake);
        ::ResetEvent(g_stop_done);
        g_stop_signal = 0;
        installed_ = ::SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
    }
    StopSignalScope(const StopSignalScope&) = delete;
    StopSignalScope& operator=(const StopSignalScope&) = delete;
    ~StopSignalScope() {
        if (ends_process_ && g_stop_signal != 0) end_by_caught_signal();
        restore();
        g_stop_signal = 0;
        ::SetEvent(g_stop_done);
    }

    HANDLE wake() const { return installed_ ? g_stop_wake : nullptr; }
    int caught() const { return g_stop_signal; }

    // Ends this process as the console's default handler would have.
    [[noreturn]] void end_by_caught_signal() {
        std::fflush(stdout);
        std::fflush(stderr);
        ::SetEvent(g_stop_done);
        ::ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    }

    // The job has been ended: a close event may let the system end us.
    void done() { ::SetEvent(g_stop_done); }

private:
    void restore() {
        if (!installed_) return;
        ::SetConsoleCtrlHandler(on_console_event, FALSE);
        installed_ = false;
    }

    bool ends_process_;
    bool installed_ = false;
};

// Takes back the console modes of our standard streams after a child that
// shared the console (and may have changed them) has ended.
class ConsoleModes {
public:
    ConsoleModes() {
        for (int i = 0; i < 3; ++i) {
            handles_[i] = ::GetStdHandle(kStd[i]);
            saved_[i] = handles_[i] != nullptr && handles_[i] != INVALID_HANDLE_VALUE &&
                        ::GetConsoleMode(handles_[i], &modes_[i]) != 0;
        }
    }
    ConsoleModes(const ConsoleModes&) = delete;
    ConsoleModes& operator=(const ConsoleModes&) = delete;
    ~ConsoleModes() {
        if (!armed_) return;
        for (int i = 0; i < 3; ++i) {
            if (saved_[i]) ::SetConsoleMode(handles_[i], modes_[i]);
        }
    }
    // Whether our standard input is a console.
    bool input_is_console() const { return saved_[0]; }
    // Notes when the child sharing the console reads Ctrl-C there as a key
    // (processed input off) instead of letting it become a console event.
    void watch_input_mode() {
        DWORD mode = 0;
        if (saved_[0] && ::GetConsoleMode(handles_[0], &mode) != 0 && (mode & ENABLE_PROCESSED_INPUT) == 0) {
            ctrl_c_is_a_key_ = true;
        }
    }
    bool ctrl_c_is_a_key() const { return ctrl_c_is_a_key_; }
    // The modes are put back when this goes.
    void arm() { armed_ = true; }

private:
    static constexpr DWORD kStd[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    HANDLE handles_[3] = {};
    DWORD modes_[3] = {};
    bool saved_[3] = {};
    bool armed_ = false;
    bool ctrl_c_is_a_key_ = false;
};

// A pipe between us and the child: our end is a named pipe opened for
// overlapped I/O, the child's end an inheritable handle to the same pipe.
struct Pipe {
    Handle ours;
    Handle theirs;
};

Pipe make_pipe(const std::string& program, bool child_reads) {
    static std::atomic<unsigned> counter{0};
    const std::wstring name = L"\\\\.\\pipe\\zorv-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(counter++) + L"-" + std::to_wstring(::GetTickCount64());
    const DWORD direction = child_reads ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND;
    const DWORD size = child_reads ? kChunk : kCapturePipeSize;
    Pipe p;
    p.ours = Handle(::CreateNamedPipeW(name.c_str(), direction | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                       size, size, 0, nullptr));
    if (!p.ours.open()) spawn_failed(program, ::GetLastError());
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    p.theirs = Handle(::CreateFileW(name.c_str(), child_reads ? GENERIC_READ : GENERIC_WRITE, 0, &inherit,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!p.theirs.open()) spawn_failed(program, ::GetLastError());
    return p;
}

Handle open_null(const std::string& program, bool for_reading) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle h(::CreateFileW(L"NUL", for_reading ? GENERIC_READ : GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.open()) spawn_failed(program, ::GetLastError());
    return h;
}

// An inheritable copy of one of our standard handles; empty when we have none.
Handle inherit_std(const std::string& program, DWORD which) {
    HANDLE h = ::GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return Handle();
    HANDLE dup = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &dup, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
        spawn_failed(program, ::GetLastError());
    }
    return Handle(dup);
}

// One overlapped transfer on a pipe of ours: the OVERLAPPED, its event and
// its buffer stay put while an operation is pending; an operation is always
// finished or cancelled (and its end waited for) before they go.
struct Transfer {
    Handle pipe;
    Handle event;
    OVERLAPPED overlapped{};
    bool pending = false;

    void prepare(const std::string& program) {
        event = Handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!event.open()) spawn_failed(program, ::GetLastError());
    }
    // Begins a read or write; false when the pipe has ended.
    bool begin(bool read, void* data, DWORD size) {
        overlapped = OVERLAPPED{};
        overlapped.hEvent = event.get();
        BOOL ok = read ? ::ReadFile(pipe.get(), data, size, nullptr, &overlapped)
                       : ::WriteFile(pipe.get(), data, size, nullptr, &overlapped);
        if (ok || ::GetLastError() == ERROR_IO_PENDING) {
            pending = true;
            return true;
        }
        return false;
    }
    // The result of the pending operation: bytes moved, or nothing when the
    // pipe has ended or failed. With `wait`, blocks until it is finished.
    std::optional<DWORD> finish(bool wait) {
        DWORD n = 0;
        if (::GetOverlappedResult(pipe.get(), &overlapped, &n, wait ? TRUE : FALSE)) {
            pending = false;
            return n;
        }
        if (::GetLastError() == ERROR_IO_INCOMPLETE) return 0;
        pending = false;
        return std::nullopt;
    }
    bool done() const { return ::WaitForSingleObject(event.get(), 0) == WAIT_OBJECT_0; }
    // Cancels what is pending and waits for it to end; returns the bytes it
    // still moved.
    DWORD cancel() {
        if (!pending) return 0;
        ::CancelIoEx(pipe.get(), &overlapped);
        auto n = finish(true);
        pending = false;
        return n.value_or(0);
    }
    void close() {
        cancel();
        pipe.reset();
    }
};

// A captured output stream.
struct Capture : process_steps::OutputSink {
    Transfer t;
    std::vector<char> buffer;

    bool open() const { return t.pipe.open(); }

    // Starts the next read; closes the stream when it has ended.
    void start_read() {
        if (!t.begin(true, buffer.data(), kChunk)) t.close();
    }

    // Takes a finished read and starts the next. Returns false once the stream has ended.
    bool on_ready() {
        auto n = t.finish(false);
        if (!n) {
            t.close();
            return false;
        }
        if (t.pending) return true;  // not finished after all
        keep(buffer.data(), *n);
        start_read();
        return open();
    }

    // After the grace: takes what the pipe still holds without waiting, then closes.
    void final_drain() {
        if (!open()) return;
        keep(buffer.data(), t.cancel());
        for (int i = 0; i < kFinalDrainReads; ++i) {
            DWORD available = 0;
            if (!::PeekNamedPipe(t.pipe.get(), nullptr, 0, nullptr, &available, nullptr) || available == 0) break;
            if (!t.begin(true, buffer.data(), std::min(available, kChunk))) break;
            auto n = t.finish(true);
            if (!n) break;
            keep(buffer.data(), *n);
        }
        t.close();
    }
};

DWORD wait_ms(milliseconds wait) { return static_cast<DWORD>(process_steps::wait_milliseconds(wait)); }

// A list of attributes for CreateProcessW holding the handles the child may inherit.
class HandleList {
public:
    explicit HandleList(std::vector<HANDLE> handles, const std::string& program) : handles_(std::move(handles)) {
        if (handles_.empty()) return;
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) spawn_failed(program, ::GetLastError());
        list_ = list;
        if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                         handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
            spawn_failed(program, ::GetLastError());
        }
    }
    HandleList(const HandleList&) = delete;
    HandleList& operator=(const HandleList&) = delete;
    ~HandleList() {
        if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
    }
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    std::vector<HANDLE> handles_;
    std::vector<unsigned char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// One started child in a job of its own that holds everything it starts. The
// job ends the whole tree when its last handle closes, so nothing outlives
// us even when we are killed outright. Every way the child can go ends in
// kill() or a seen exit; destroying one whose child is still running kills
// its job and waits for the child.
class ChildProcess {
public:
    ChildProcess(const ProcessOptions& options, const Command& command, ProcessResult& result, bool own_group)
        : keep_job_on_exit_(options.kill_group_on_exit || options.group_lock.has_value()),
          pending_(options.stdin_data) {
        const std::string& program = options.program;
        Handle child_std[3];
        Pipe in, out, err;
        switch (options.stdin_mode) {
            case StdinMode::Null: child_std[0] = open_null(program, true); break;
            case StdinMode::Pipe:
                in = make_pipe(program, true);
                child_std[0] = std::move(in.theirs);
                break;
            case StdinMode::Inherit: child_std[0] = inherit_std(program, STD_INPUT_HANDLE); break;
        }
        auto setup_output = [&](OutputMode mode, Pipe& p, Handle& target, DWORD which) {
            switch (mode) {
                case OutputMode::Capture:
                    p = make_pipe(program, false);
                    target = std::move(p.theirs);
                    break;
                case OutputMode::Null: target = open_null(program, false); break;
                case OutputMode::Inherit: target = inherit_std(program, which); break;
            }
        };
        setup_output(options.stdout_mode, out, child_std[1], STD_OUTPUT_HANDLE);
        setup_output(options.stderr_mode, err, child_std[2], STD_ERROR_HANDLE);
        if (options.group_lock) {
            try {
                group_lock_ = FileLock::try_lock(*options.group_lock);
            } catch (const IoError& e) {
                spawn_failed(program, static_cast<DWORD>(e.os_error()));
            }
            if (!group_lock_) spawn_failed(program, ERROR_LOCK_VIOLATION);
        }

        job_ = Handle(::CreateJobObjectW(nullptr, nullptr));
        if (!job_.open()) spawn_failed(program, ::GetLastError());
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!::SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
            spawn_failed(program, ::GetLastError());
        }

        // Only the child's own three handles are inherited, whatever else of
        // ours is inheritable.
        std::vector<HANDLE> inherited;
        for (auto& h : child_std) {
            if (h.open()) inherited.push_back(h.get());
        }
        HandleList attributes(inherited, program);
        STARTUPINFOEXW startup{};
        startup.StartupInfo.cb = sizeof startup;
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = child_std[0].get();
        startup.StartupInfo.hStdOutput = child_std[1].get();
        startup.StartupInfo.hStdError = child_std[2].get();
        startup.lpAttributeList = attributes.get();
        DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT;
        if (attributes.get() != nullptr) flags |= EXTENDED_STARTUPINFO_PRESENT;
        if (own_group) flags |= CREATE_NEW_PROCESS_GROUP;
        std::wstring command_line = command.command_line;
        std::wstring environment = command.environment;
        PROCESS_INFORMATION info{};
        if (!::CreateProcessW(command.application.c_str(), command_line.data(), nullptr, nullptr,
                              inherited.empty() ? FALSE : TRUE, flags, environment.data(),
                              command.cwd ? command.cwd->c_str() : nullptr, &startup.StartupInfo, &info)) {
            spawn_failed(program, ::GetLastError());
        }
        process_ = Handle(info.hProcess);
        Handle thread(info.hThread);
        pid_ = info.dwProcessId;
        // Into the job before it runs a single instruction, so whatever it
        // starts is in the job too.
        if (!::AssignProcessToJobObject(job_.get(), process_.get())) {
            DWORD e = ::GetLastError();
            ::TerminateProcess(process_.get(), kKilledExitCode);
            ::WaitForSingleObject(process_.get(), INFINITE);
            exited_ = true;
            spawn_failed(program, e);
        }
        ::ResumeThread(thread.get());
        for (auto& h : child_std) h.reset();

        captures_[0].t.pipe = std::move(out.ours);
        captures_[0].bytes = &result.stdout_bytes;
        captures_[0].truncated = &result.stdout_truncated;
        captures_[1].t.pipe = std::move(err.ours);
        captures_[1].bytes = &result.stderr_bytes;
        captures_[1].truncated = &result.stderr_truncated;
        for (auto& c : captures_) {
            c.limit = options.capture_limit;
            if (!c.open()) continue;
            c.buffer.resize(kChunk);
            c.t.prepare(program);
            c.start_read();
        }
        input_.pipe = std::move(in.ours);
        if (input_.pipe.open()) {
            input_.prepare(program);
            write_input();
        }
    }

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    ~ChildProcess() {
        if (process_.open() && !exited_) kill();
        input_.close();
        for (auto& c : captures_) c.t.close();
        end_job();
        group_lock_.reset();
    }

    DWORD pid() const { return pid_; }
    bool exited() const { return exited_; }
    int exit_code() const { return static_cast<int>(exit_code_); }

    // Whether the child has ended, without waiting; its exit code is taken
    // when it has. When its state cannot be read, the system error rises.
    bool look() {
        DWORD r = ::WaitForSingleObject(process_.get(), 0);
        if (r == WAIT_TIMEOUT) return false;
        if (r != WAIT_OBJECT_0) throw_last_error();
        if (!::GetExitCodeProcess(process_.get(), &exit_code_)) throw_last_error();
        exited_ = true;
        input_.close();
        return true;
    }

    // Kills every process of the job and waits for the child's end.
    void kill() {
        kill_job();
        if (!exited_) {
            ::TerminateProcess(process_.get(), kKilledExitCode);
            ::WaitForSingleObject(process_.get(), INFINITE);
            ::GetExitCodeProcess(process_.get(), &exit_code_);
            exited_ = true;
        }
        input_.close();
    }

    // Ends whatever is left of the job (the child has ended).
    void kill_job() {
        if (job_.open()) ::TerminateJobObject(job_.get(), kKilledExitCode);
        job_killed_ = true;
    }

    // Sends Ctrl-Break to the child's process group.
    void send_break() { ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, pid_); }

    bool reading() const { return captures_[0].open() || captures_[1].open(); }

    // Moves the child's input and output for at most `wait`, waking early for
    // any of it, for the child's end or for `wake`.
    void pump(milliseconds wait, HANDLE wake = nullptr) {
        HANDLE handles[5];
        int index[5];
        DWORD n = 0;
        for (int i = 0; i < 2; ++i) {
            if (!captures_[i].open()) continue;
            handles[n] = captures_[i].t.event.get();
            index[n++] = i;
        }
        if (input_.pipe.open()) {
            handles[n] = input_.event.get();
            index[n++] = 2;
        }
        if (wake != nullptr) {
            handles[n] = wake;
            index[n++] = 3;
        }
        if (!exited_) {
            handles[n] = process_.get();
            index[n++] = 4;
        }
        if (n == 0) {
            ::Sleep(wait_ms(wait));
            return;
        }
        DWORD r = ::WaitForMultipleObjects(n, handles, FALSE, wait_ms(wait));
        if (r == WAIT_TIMEOUT) return;
        if (r == WAIT_FAILED) throw_last_error();
        // Everything that is ready is served, not only the first.
        for (DWORD k = 0; k < n; ++k) {
            if (::WaitForSingleObject(handles[k], 0) != WAIT_OBJECT_0) continue;
            if (index[k] < 2) {
                captures_[index[k]].on_ready();
            } else if (index[k] == 2) {
                on_input_ready();
            }
        }
    }

    // After the grace: takes what is still buffered, then closes the streams.
    void final_drain() {
        for (auto& c : captures_) c.final_drain();
    }

private:
    void write_input() {
        while (input_.pipe.open()) {
            if (pending_.empty()) {
                input_.close();
                return;
            }
            DWORD size = static_cast<DWORD>(std::min<std::size_t>(pending_.size(), kChunk));
            if (!input_.begin(false, const_cast<char*>(pending_.data()), size)) {
                // A child that closed its input (or ended): the rest is dropped.
                input_.close();
                return;
            }
            if (!input_.done()) return;
            if (!take_written()) return;
        }
    }

    void on_input_ready() {
        if (take_written()) write_input();
    }

    // Takes a finished write; false when the input was closed or is still busy.
    bool take_written() {
        auto n = input_.finish(false);
        if (!n) {
            input_.close();
            return false;
        }
        if (input_.pending) return false;
        pending_.remove_prefix(std::min<std::size_t>(*n, pending_.size()));
        return true;
    }

    // Lets the job go: with kill_group_on_exit (or a group lock) whatever is
    // left of it is killed and waited for, before the lock goes; otherwise
    // what the child left running is let be, as it would be without a job.
    void end_job() {
        if (!job_.open()) return;
        if (keep_job_on_exit_ || job_killed_) {
            ::TerminateJobObject(job_.get(), kKilledExitCode);
            const auto until = Clock::now() + kJobEndWait;
            while (Clock::now() < until) {
                JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
                if (!::QueryInformationJobObject(job_.get(), JobObjectBasicAccountingInformation, &accounting,
                                                 sizeof accounting, nullptr) ||
                    accounting.ActiveProcesses == 0) {
                    break;
                }
                ::Sleep(5);
            }
        } else {
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
            ::SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
        }
        job_.reset();
    }

    const bool keep_job_on_exit_;
    Handle process_;
    Handle job_;
    DWORD pid_ = 0;
    bool exited_ = false;
    bool job_killed_ = false;
    DWORD exit_code_ = 0;
    std::optional<FileLock> group_lock_;
    Capture captures_[2];
    Transfer input_;
    std::string_view pending_;
};

}  // namespace

ProcessResult run_process(const ProcessOptions& options) {
    const Command command = prepare_command(options);

    std::optional<StopSignalScope> stop_scope;
    if (process_steps::catches_stop_signals(options)) stop_scope.emplace(!options.forward_signals);
    // Declared before the child, so the child has ended before the modes are put back.
    ConsoleModes console;
    // With the console handed over, the child shares our console's Ctrl-C
    // (it reaches the child directly); otherwise it is in a process group of
    // its own, where Ctrl-C is off and only what we send reaches it.
    const bool share_console = process_steps::wants_terminal(options) && console.input_is_console();
    if (share_console) console.arm();

    ProcessResult result;
    const auto start = Clock::now();
    ChildProcess child(options, command, result, !share_console);
    if (options.on_start) options.on_start();

    process_steps::RunDeadlines deadlines(options, start);
    auto ended = [&](Clock::time_point now) { result.duration = since(start, now); };
    // The child, sharing the console, read a Ctrl-C there as a key and ended on it.
    bool ctrl_c_key = false;

    while (!child.exited()) {
        const int caught = stop_scope ? stop_scope->caught() : 0;
        if (caught != 0 && options.forward_signals) {
            if (!deadlines.stopping()) {
                // A child that shares the console had the event itself.
                if (!share_console) child.send_break();
                deadlines.start_stop(Clock::now());
            }
        } else if (caught != 0) {
            child.kill();
            stop_scope->end_by_caught_signal();
        }
        const auto now = Clock::now();
        const bool stop_due = deadlines.stop_due(now);
        const bool timed_out = deadlines.timed_out(now);
        if (share_console) console.watch_input_mode();
        // A child seen to have ended is never timed out.
        if (child.look()) {
            if (options.kill_group_on_exit || caught != 0) child.kill_job();
            result.exit_code = child.exit_code();
            ctrl_c_key = options.forward_signals && share_console && console.ctrl_c_is_a_key() && result.exit_code &&
                         process_steps::ended_by_ctrl_c_key(*result.exit_code);
            ended(Clock::now());
            continue;
        }
        if (timed_out || stop_due) {
            child.kill();
            if (timed_out) {
                result.timed_out = true;
            } else {
                result.exit_code = child.exit_code();
            }
            ended(Clock::now());
            continue;
        }
        // The console's input mode is looked at now and then while the child shares it.
        const auto wake = deadlines.earliest(share_console && options.forward_signals
                                                 ? std::optional<Clock::time_point>(now + kConsoleModeLook)
                                                 : std::nullopt);
        const auto wait = wake ? std::chrono::ceil<milliseconds>(*wake - now) : process_steps::kLongestWait;
        child.pump(wait, stop_scope && !deadlines.stopping() ? stop_scope->wake() : nullptr);
    }

    // Once it has ended, its streams get a short grace to reach their end (a
    // background grandchild may hold them open forever).
    process_steps::finish_output(child);
    if (options.forward_signals) {
        int signal = stop_scope->caught();
        if (signal == 0 && ctrl_c_key) signal = SIGINT;
        if (signal != 0) {
            // Nothing the child started may outlive a run it was asked to end.
            child.kill_job();
            stop_scope->done();
            throw Interrupted{signal};
        }
    }
    return result;
}

}  // namespace zorv::platform
