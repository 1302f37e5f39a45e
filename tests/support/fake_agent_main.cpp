// The fake AI coding agent of the end-to-end tests (`zorv_fake_agent`): its
// plan language and call log are described in tests/support/fake_agent.hpp.
//
// Where Windows has no signals:
//   signal NAME    ends the process with the code such a crash gives there:
//                  SEGV 0xC0000005, ILL 0xC000001D, FPE 0xC0000094, BUS
//                  0xC0000005, ABRT 3 (what abort() gives), INT 0xC000013A
//                  (Ctrl-C), any other (KILL, TERM, ...) 1 (what a kill
//                  by TerminateProcess, as taskkill /f does, gives)
//   ignore-term    does nothing: the whole tree is ended through its Job
//                  Object, which cannot be ignored
//   grandchild N   starts a copy of this program that sleeps N seconds,
//                  holding our stdout and stderr (and joining our Job Object)
//
// Run as `zorv_fake_agent --fake-agent-sleep SECONDS` it only sleeps.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace fs = std::filesystem;

namespace {

// Given as argv[1], this makes `main` only sleep. On Windows `start_grandchild` starts the
// grandchild that way; on POSIX the grandchild is a fork and never sees this flag.
constexpr const char* kSleepMode = "--fake-agent-sleep";

// ---- The system's side: text of paths and variables, the three streams, processes.

#ifdef _WIN32
std::string utf8_of_wide(const wchar_t* text, int length = -1) {
    // The first call, with no buffer, returns the size needed. With `length` -1 that count
    // includes the terminating NUL, which is removed afterwards.
    int n = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
    if (length < 0 && !out.empty()) out.pop_back();  // the terminating NUL
    return out;
}

std::wstring wide_of_utf8(const std::string& text) {
    if (text.empty()) return {};
    // Sized first, then filled. The explicit byte length means no NUL is converted, and empty text
    // returns early.
    int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

fs::path path_of(const std::string& text) { return fs::path(wide_of_utf8(text)); }
std::string text_of(const fs::path& path) { return utf8_of_wide(path.c_str()); }

std::optional<std::string> get_env(const std::string& name) {
    std::wstring wname = wide_of_utf8(name);
    // A result of 0 means either an unset variable or an empty value; GetLastError tells the two
    // apart.
    DWORD n = ::GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0) {
        if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    std::wstring value(n, L'\0');
    // The second call returns the length without the NUL counted in the first call's size, so the
    // resize drops that NUL.
    n = ::GetEnvironmentVariableW(wname.c_str(), value.data(), n);
    value.resize(n);
    return utf8_of_wide(value.c_str(), static_cast<int>(value.size()));
}

// Our arguments, argv[0] being the path of our program file.
std::vector<std::string> arguments(int, char**) {
    int argc = 0;
    // Uses the wide command line so arguments with non-ASCII text reach the agent as UTF-8.
    wchar_t** wargv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    std::vector<std::string> out;
    for (int i = 0; i < argc; ++i) out.push_back(utf8_of_wide(wargv[i]));
    ::LocalFree(wargv);
    wchar_t self[32768];
    const DWORD n = ::GetModuleFileNameW(nullptr, self, 32768);
    // Replaces argv[0] with our real program file (only when the path fit the buffer). Plan lines
    // with "@NAME" then match the installed file's name, whatever the caller typed.
    if (!out.empty() && n > 0 && n < 32768) out[0] = utf8_of_wide(self, static_cast<int>(n));
    return out;
}

HANDLE stream_handle(int fd) {
    // 0 maps to stdin, 1 to stdout, and any other value to stderr.
    return ::GetStdHandle(fd == 0 ? STD_INPUT_HANDLE : fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

// Writes all of `text` on stream `fd` (1 or 2); false once the reader is gone.
bool write_stream(int fd, const std::string& text) {
    HANDLE h = stream_handle(fd);
    std::size_t done = 0;
    while (done < text.size()) {
        DWORD n = 0;
        // Writes in chunks of at most 1 MiB so the size fits a DWORD. A write of 0 bytes counts as
        // a failure, so the loop cannot spin forever.
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1 << 20));
        if (!::WriteFile(h, text.data() + done, chunk, &n, nullptr) || n == 0) return false;
        done += n;
    }
    return true;
}

// Reads up to `size` bytes of stdin; 0 at its end.
std::size_t read_stdin(char* buf, std::size_t size) {
    DWORD n = 0;
    // A failed read, such as a pipe whose writer has gone, counts as the end of stdin.
    if (!::ReadFile(stream_handle(0), buf, static_cast<DWORD>(size), &n, nullptr)) return 0;
    return n;
}

// Also resets the stored handle, so later reads fail and read as end of stdin instead of using a
// closed handle.
void close_stdin() {
    ::CloseHandle(stream_handle(0));
    ::SetStdHandle(STD_INPUT_HANDLE, INVALID_HANDLE_VALUE);
}

std::int64_t own_pid() { return static_cast<std::int64_t>(::GetCurrentProcessId()); }

// Starts a sleeping copy of this program holding our stdout and stderr; its pid.
std::int64_t start_grandchild(const std::string& seconds) {
    wchar_t self[32768];
    DWORD n = ::GetModuleFileNameW(nullptr, self, 32768);
    if (n == 0 || n >= 32768) return 0;
    std::wstring command =
        L"\"" + std::wstring(self) + L"\" " + wide_of_utf8(kSleepMode) + L" " + wide_of_utf8(seconds);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = stream_handle(1);
    si.hStdError = stream_handle(2);
    // Both handles must be inheritable for the child to hold our stdout and stderr open; TRUE in
    // CreateProcessW then passes them on.
    for (HANDLE h : {si.hStdOutput, si.hStdError}) {
        if (h != nullptr && h != INVALID_HANDLE_VALUE)
            ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    PROCESS_INFORMATION pi{};
    // Returns 0 on failure, and the caller logs only positive pids. The thread and process handles
    // are closed at once, because only the pid is needed.
    if (!::CreateProcessW(self, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return 0;
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return static_cast<std::int64_t>(pi.dwProcessId);
}

[[noreturn]] void die_by_signal(const std::string& name) {
    // Any name not listed below keeps code 1. ExitProcess follows in case TerminateProcess on our
    // own process returns.
    UINT code = 1;
    if (name == "SEGV" || name == "BUS") code = 0xC0000005u;
    else if (name == "ILL") code = 0xC000001Du;
    else if (name == "FPE") code = 0xC0000094u;
    else if (name == "ABRT") code = 3;
    else if (name == "INT") code = 0xC000013Au;
    ::TerminateProcess(::GetCurrentProcess(), code);
    ::ExitProcess(code);
}

void ignore_term() {}

void set_flooding(bool) {}

// Declared here and defined after write_file below, which it calls.
void write_action_file(const fs::path& path, const std::string& text);

#else

// POSIX paths and environment text are bytes, so no conversion is needed.
fs::path path_of(const std::string& text) { return fs::path(text); }
std::string text_of(const fs::path& path) { return path.native(); }

// getenv returns null only for an unset variable, so an empty value still comes back as "".
std::optional<std::string> get_env(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

// Our arguments, argv[0] being the path of our program file.
std::vector<std::string> arguments(int argc, char** argv) {
    std::vector<std::string> out(argv, argv + argc);
    std::error_code ec;
    // /proc/self/exe names the copy that is running (for example `fakebin/claude`). Without /proc,
    // the argv[0] we were given stays.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!out.empty() && !ec) out[0] = self.native();
    return out;
}

bool write_stream(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // An interrupted write is retried. A write of 0 bytes counts as a failure so the loop
        // cannot spin.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::size_t read_stdin(char* buf, std::size_t size) {
    while (true) {
        // Retries after EINTR. An error and the end of input both come back as 0.
        ssize_t n = ::read(0, buf, size);
        if (n < 0 && errno == EINTR) continue;
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
}

// After this, read_stdin gets an error and returns 0.
void close_stdin() { ::close(0); }

std::int64_t own_pid() { return ::getpid(); }

// Declared ahead because it is defined after the platform block and used by both platforms.
void sleep_seconds(double seconds);

std::int64_t start_grandchild(const std::string& seconds) {
    // Text that is not a number gives 0, and the child then exits at once.
    const double s = std::atof(seconds.c_str());
    pid_t pid = ::fork();
    if (pid == 0) {
        // The child inherits our stdout and stderr, which it holds open while it sleeps. `_exit`
        // skips exit handlers and the flushing of stdio buffers copied from the parent.
        sleep_seconds(s);
        ::_exit(0);
    }
    // A failed fork gives 0, which the caller does not log.
    return pid > 0 ? pid : 0;
}

[[noreturn]] void die_by_signal(const std::string& name) {
    static const std::pair<const char*, int> kSignals[] = {
        {"HUP", SIGHUP},   {"INT", SIGINT},   {"QUIT", SIGQUIT}, {"ILL", SIGILL},   {"ABRT", SIGABRT},
        {"BUS", SIGBUS},   {"FPE", SIGFPE},   {"KILL", SIGKILL}, {"USR1", SIGUSR1}, {"SEGV", SIGSEGV},
        {"USR2", SIGUSR2}, {"PIPE", SIGPIPE}, {"ALRM", SIGALRM}, {"TERM", SIGTERM},
    };
    // Both "SIGTERM" and "TERM" are accepted; an unknown name leaves SIGKILL.
    std::string n = name.rfind("SIG", 0) == 0 ? name.substr(3) : name;
    int sig = SIGKILL;
    for (const auto& [text, number] : kSignals) {
        if (n == text) sig = number;
    }
    ::signal(sig, SIG_DFL);
    ::kill(::getpid(), sig);
    // Gives the signal time to arrive. If the process is still alive after 5 s, it ends with
    // status 1.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    std::_Exit(1);
}

void ignore_term() { ::signal(SIGTERM, SIG_IGN); }

// While flooding, a reader that went away ends the flood, not the agent.
void set_flooding(bool on) { ::signal(SIGPIPE, on ? SIG_IGN : SIG_DFL); }

// Writes `text` to `path` for the action `write`. A program file that is
// running (this very agent, say) cannot be written: it is replaced whole, with
// its permissions, as a script would be rewritten.
void write_action_file(const fs::path& path, const std::string& text) {
    // Opens for writing in place. ETXTBSY means the file is a program that is running right now.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 && errno == ETXTBSY) {
        std::error_code ec;
        // A sibling file is written and then renamed over `path`. Errors along the way are ignored
        // through `ec`.
        const fs::path fresh = path.native() + ".fake-agent-new";
        const auto perms = fs::status(path, ec).permissions();
        {
            std::ofstream f(fresh, std::ios::binary | std::ios::trunc);
            f << text;
        }
        fs::permissions(fresh, perms, ec);
        fs::rename(fresh, path, ec);
        return;
    }
    // Any other open failure leaves the file unwritten and the action does nothing more.
    if (fd < 0) return;
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

#endif

void sleep_seconds(double seconds) {
    // Zero, negative or NaN durations do not sleep at all.
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// ---- Files and text.

std::string read_file(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    // A missing file reads as "", so an absent attempts counter parses as 0.
    if (!f) return {};
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void write_file(const fs::path& path, const std::string& text, bool append = false) {
    // Truncates unless `append` is set.
    std::ofstream f(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    f << text;
}

#ifdef _WIN32
// On Windows the `write` action is a plain write of the file.
void write_action_file(const fs::path& path, const std::string& text) { write_file(path, text); }
#endif

void make_parent(const fs::path& path) {
    std::error_code ec;
    // A bare file name has no parent and creates nothing; errors are ignored.
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
}

// Lines keep any '\r'. A trailing newline adds no empty last line, so "a\n" gives one line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Counts '\r' and '\n' as blanks, so trim also cleans CRLF plan lines.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string trim(const std::string& text) {
    std::size_t b = 0, e = text.size();
    while (b < e && is_blank(text[b])) ++b;
    while (e > b && is_blank(text[e - 1])) --e;
    return text.substr(b, e - b);
}

// The first word of `text` and what follows it (leading blanks dropped).
std::pair<std::string, std::string> first_word(const std::string& text) {
    // For example, "  T-001 2 stdout hi" gives {"T-001", "2 stdout hi"}.
    std::string t = trim(text);
    std::size_t end = 0;
    while (end < t.size() && !is_blank(t[end])) ++end;
    std::size_t rest = end;
    while (rest < t.size() && is_blank(t[rest])) ++rest;
    return {t.substr(0, end), t.substr(rest)};
}

std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    std::string rest = text;
    while (true) {
        auto [word, tail] = first_word(rest);
        // Stops at the first empty word, which happens only once the rest is all blanks.
        if (word.empty()) break;
        words.push_back(word);
        rest = tail;
    }
    return words;
}

// The value after "KEY:" on the first line that starts with it, blanks trimmed.
std::string field(const std::string& text, const std::string& key) {
    for (const auto& line : lines_of(text)) {
        // Matches only at the start of a line, and the first such line wins. "task_id: T-001"
        // gives "T-001"; no match gives "".
        if (line.rfind(key + ":", 0) == 0) return trim(line.substr(key.size() + 1));
    }
    return {};
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // -1 marks a character that is not a hex digit.
    return -1;
}

// `text` with the escapes of printf's %b expanded: \n \t \r \a \b \f \v \e
// \\ \NNN and \0NNN (octal), \xHH; \c ends the text.
std::string expand_escapes(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash that ends the text is kept as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char c = text[++i];
        switch (c) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'a': out += '\a'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'v': out += '\v'; break;
            case 'e':
            case 'E': out += '\x1b'; break;
            case '\\': out += '\\'; break;
            // \c drops everything after it, like printf %b.
            case 'c': return out;
            case 'x': {
                int value = 0, digits = 0;
                // Reads at most two hex digits: "\x41" gives 'A'.
                while (digits < 2 && i + 1 < text.size() && hex_digit(text[i + 1]) >= 0) {
                    value = value * 16 + hex_digit(text[++i]);
                    ++digits;
                }
                // "\x" without digits is kept literally.
                if (digits == 0) out += "\\x";
                else out += static_cast<char>(value);
                break;
            }
            default:
                if (c >= '0' && c <= '7') {
                    int value = 0, digits = 0;
                    // Stepping back one places the first octal digit inside the loop. With a
                    // leading 0 up to four digits are read: "\101" and "\0101" both give 65, 'A'.
                    const int most = c == '0' ? 4 : 3;  // \0NNN or \NNN
                    --i;
                    while (digits < most && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '7') {
                        value = value * 8 + (text[++i] - '0');
                        ++digits;
                    }
                    // Only the low byte is kept: "\777" is 511 and gives 255.
                    out += static_cast<char>(value & 0xFF);
                } else {
                    // Unknown escapes such as "\q" are kept with their backslash.
                    out += '\\';
                    out += c;
                }
        }
    }
    return out;
}

// ---- The agent.

struct Call {
    // The call's own `call-NNNN` log folder.
    fs::path dir;
    std::string prompt;  // the prompt text from an argument
    bool prompt_on_stdin = false;
    // The task id from the prompt, or "none".
    std::string task;

    // The prompt: the argument, or all of stdin read so far.
    std::string prompt_text() const { return prompt_on_stdin ? read_file(dir / "stdin") : prompt; }
};

// Reads stdin a byte at a time up to the task id line (at most 50 lines),
// keeping what it read in the call's stdin log; returns those lines.
std::string read_prompt_from_stdin(const fs::path& log) {
    std::string text, line;
    int lines = 0;
    char c = 0;
    // Reads one byte at a time so nothing past the task_id line is consumed; the rest stays for a
    // later "stdin" action. It stops after 50 lines or at the end of input.
    while (lines < 50 && read_stdin(&c, 1) == 1) {
        text += c;
        if (c != '\n') {
            line += c;
            continue;
        }
        ++lines;
        if (line.rfind("task_id:", 0) == 0) break;
        line.clear();
    }
    // Appends what it read to the stdin log, so that log holds every byte read, in order.
    write_file(log, text, true);
    return text;
}

void read_rest_of_stdin(const fs::path& log, std::optional<std::size_t> limit = std::nullopt) {
    std::string text;
    char buf[65536];
    // With a limit, reads at most that many bytes; without one, reads until the end of input.
    while (!limit || text.size() < *limit) {
        std::size_t want = limit ? std::min(sizeof buf, *limit - text.size()) : sizeof buf;
        std::size_t n = read_stdin(buf, want);
        if (n == 0) break;
        text.append(buf, n);
    }
    write_file(log, text, true);
}

// Writes each output the prompt's "# Produce" section asks for.
void produce(const Call& call, const std::vector<std::string>& args) {
    // With the prompt on stdin this is the stdin log, so it also holds what was read later.
    const std::string prompt = call.prompt_text();
    // The TYPE argument wins over the prompt's "type:" field.
    std::string type = args.size() > 0 ? args[0] : field(prompt, "type");
    std::string source = args.size() > 1 ? args[1] : "";
    bool on = false;
    for (std::string line : lines_of(prompt)) {
        line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
        // Any "# " heading switches the state, so only list lines under a "# Produce" heading (in
        // any letter case) are used.
        if (line.rfind("# ", 0) == 0) {
            std::string heading = trim(line.substr(2));
            std::transform(heading.begin(), heading.end(), heading.begin(),
                           [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
            on = heading == "produce";
            continue;
        }
        if (!on || line.rfind("- ", 0) != 0) continue;
        std::string out = line.substr(2);
        // Drops a trailing note: "- notes/a.md (new)" gives "notes/a.md".
        if (auto paren = out.find(" ("); paren != std::string::npos) out.erase(paren);
        // A folder output gets "<task>.md" added: "notes/" with task T-001 gives "notes/T-001.md".
        std::string file = !out.empty() && out.back() == '/' ? out + call.task + ".md" : out;
        // Without a '/', find_last_of gives npos, npos + 1 wraps to 0, and the whole name is kept.
        std::string name = file.substr(file.find_last_of('/') + 1);
        // Drops ".md" only when something is left before it.
        if (name.size() > 3 && name.ends_with(".md")) name.resize(name.size() - 3);
        std::string text =
            "---\nid: " + name + "\ntype: " + type + "\ntitle: \"" + name + "\"\nstatus: draft\nconfidence: medium\n";
        text += source.empty() ? "sources: []\n" : "sources:\n  - " + source + "\n";
        text += "---\n\n# " + name + "\n\nRespuesta del agente falso.\n";
        // Relative outputs land relative to the agent's working folder.
        const fs::path path = path_of(file);
        make_parent(path);
        write_file(path, text);
    }
}

// Whether the TASK column of a plan line names this call: "*", its task id,
// "@PROGRAM" (the agent installed under that name) or "@PROGRAM:ARG" (and
// its first argument is ARG).
bool plan_line_names(const std::string& who, const std::string& task, const std::vector<std::string>& argv) {
    // An exact task id or "*" always matches.
    if (who == "*" || who == task) return true;
    // A bare "@", or a call with no arguments, never matches a program line.
    if (who.size() < 2 || who[0] != '@' || argv.empty()) return false;
    const auto colon = who.find(':');
    const std::string program = who.substr(1, colon == std::string::npos ? std::string::npos : colon - 1);
    // The stem drops the folder and extension: ".../npm.exe" gives "npm".
    if (program != text_of(path_of(argv[0]).stem())) return false;
    // "@npm:root" also needs argv[1] to be exactly "root".
    return colon == std::string::npos || (argv.size() > 1 && argv[1] == who.substr(colon + 1));
}

int run_agent(const std::vector<std::string>& argv) {
    const auto log_root_text = get_env("FAKE_AGENT_LOG");
    // Without a log folder nothing can be recorded, so the call fails with 1.
    if (!log_root_text || log_root_text->empty()) {
        write_stream(2, "FAKE_AGENT_LOG is not set\n");
        return 1;
    }
    const fs::path log_root = path_of(*log_root_text);
    // The plan is optional; without it no actions run.
    const auto plan_text = get_env("FAKE_AGENT_PLAN");
    std::error_code ec;
    fs::create_directories(log_root, ec);

    Call call;
    for (int n = 0;; ++n) {
        if (n > 9999) return 99;
        char name[16];
        std::snprintf(name, sizeof name, "call-%04d", n);
        // create_directory returns false when the folder already exists, so each call, even a
        // concurrent one, claims its own number.
        if (fs::create_directory(log_root / name, ec)) {
            call.dir = log_root / name;
            break;
        }
    }

    std::string argv_log;
    // Each argument ends with a NUL, which the test side splits back into exactly these arguments.
    for (const auto& a : argv) argv_log += a + '\0';
    write_file(call.dir / "argv", argv_log);
    write_file(call.dir / "cwd", text_of(fs::current_path(ec)) + "\n");
    write_file(call.dir / "pid", std::to_string(own_pid()) + "\n");
    std::string env_log;
    // Names come from FAKE_AGENT_ENV split on blanks. Only variables that are set are logged.
    for (const auto& name : words_of(get_env("FAKE_AGENT_ENV").value_or(""))) {
        if (auto value = get_env(name)) env_log += name + "=" + *value + '\0';
    }
    write_file(call.dir / "env", env_log);
    // Creating these files empty means the reader finds them even when nothing is added later.
    write_file(call.dir / "stdin", "");
    write_file(call.dir / "grandchildren", "");
    const fs::path stdin_log = call.dir / "stdin";

    // The prompt: an argument that holds it or names the task file, else stdin
    // up to the task id line.
    bool found = false;
    for (std::size_t i = 1; i < argv.size() && !found; ++i) {
        // An argument that contains "task_id:" anywhere is itself the prompt, and the first match
        // wins.
        if (argv[i].find("task_id:") != std::string::npos) {
            call.prompt = argv[i];
            found = true;
        } else if (fs::is_regular_file(path_of(argv[i]), ec)) {
            std::string text = read_file(path_of(argv[i]));
            for (const auto& line : lines_of(text)) {
                if (line.rfind("task_id:", 0) == 0) {
                    call.prompt = text;
                    found = true;
                    break;
                }
            }
        }
    }
    // With no such argument, the prompt is read from stdin up to its task_id line.
    if (!found) {
        call.prompt_on_stdin = true;
        call.prompt = read_prompt_from_stdin(stdin_log);
    }

    call.task = field(call.prompt, "task_id");
    // Prompts without a task id share the "none" counter and match a plan's "none" lines.
    if (call.task.empty()) call.task = "none";
    fs::create_directories(log_root / "attempts", ec);
    const fs::path attempts_file = log_root / "attempts" / path_of(call.task);
    // The per-task counter is shared by all calls under this log root: the third call for T-001
    // reads "2" and records attempt 3.
    const int attempt = std::atoi(read_file(attempts_file).c_str()) + 1;
    write_file(attempts_file, std::to_string(attempt) + "\n");
    write_file(call.dir / "task", call.task + "\n" + std::to_string(attempt) + "\n");

    std::vector<std::string> actions;
    bool wants_stdin = false;
    if (plan_text) {
        // The plan is read again on each call, so plan changes between calls take effect.
        for (const auto& raw : lines_of(read_file(path_of(*plan_text)))) {
            std::string line = trim(raw);
            if (line.empty() || line[0] == '#') continue;
            auto [ptask, rest] = first_word(line);
            auto [pattempt, action] = first_word(rest);
            if (!plan_line_names(ptask, call.task, argv)) continue;
            // The attempt column must be "*" or exactly this call's number.
            if (pattempt != "*" && pattempt != std::to_string(attempt)) continue;
            actions.push_back(action);
            // Any "stdin ..." action turns off the default read of all stdin.
            if (action.rfind("stdin", 0) == 0) wants_stdin = true;
        }
    }
    // By default all of stdin is read before any action runs.
    if (!wants_stdin) read_rest_of_stdin(stdin_log);

    for (const auto& act : actions) {
        // The verb runs up to the first space, and everything after that one space is its
        // argument, inner spacing kept.
        const auto space = act.find(' ');
        const std::string verb = act.substr(0, space);
        const std::string arg = space == std::string::npos ? "" : act.substr(space + 1);
        if (verb == "stdout" || verb == "stderr") {
            write_stream(verb == "stdout" ? 1 : 2, expand_escapes(arg));
        } else if (verb == "produce") {
            produce(call, words_of(arg));
        } else if (verb == "write") {
            const auto sp = arg.find(' ');
            const fs::path path = path_of(arg.substr(0, sp));
            make_parent(path);
            // A `write` with no text leaves an empty file.
            write_action_file(path, sp == std::string::npos ? "" : expand_escapes(arg.substr(sp + 1)));
        } else if (verb == "sleep") {
            sleep_seconds(std::atof(arg.c_str()));
        } else if (verb == "exit") {
            // Ends the call at once, and later actions do not run. A non-number gives 0.
            return std::atoi(arg.c_str());
        } else if (verb == "signal") {
            // Never returns.
            die_by_signal(trim(arg));
        } else if (verb == "grandchild") {
            const std::int64_t pid = start_grandchild(trim(arg));
            // A failed start returns 0 and is not logged.
            if (pid > 0) write_file(call.dir / "grandchildren", std::to_string(pid) + "\n", true);
        } else if (verb == "ignore-term") {
            ignore_term();
        } else if (verb == "stdin") {
            const std::string how = trim(arg);
            if (how == "all") {
                read_rest_of_stdin(stdin_log);
            } else if (how == "close") {
                close_stdin();
            } else if (how != "none") {
                // N counts everything read so far, prompt lines included. With 40 bytes already
                // logged, "stdin 100" reads up to 60 more; if N is not above that count, it only
                // closes stdin.
                const std::size_t want = std::strtoull(how.c_str(), nullptr, 10);
                const std::size_t have = read_file(stdin_log).size();
                if (want > have) read_rest_of_stdin(stdin_log, want - have);
                close_stdin();
            }
        } else if (verb == "flood") {
            const auto words = words_of(arg);
            // A missing or non-numeric count floods nothing. 150000 bytes go out as 65536 + 65536
            // + 18928.
            std::size_t left = words.empty() ? 0 : std::strtoull(words[0].c_str(), nullptr, 10);
            const int fd = words.size() > 1 && words[1] == "stderr" ? 2 : 1;
            const std::string chunk(65536, 'x');
            set_flooding(true);
            while (left > 0) {
                const std::size_t n = std::min(left, chunk.size());
                // A failed write, such as a reader that went away, ends the flood early; the next
                // action still runs.
                if (!write_stream(fd, chunk.substr(0, n))) break;
                left -= n;
            }
            set_flooding(false);
        } else if (verb == "question") {
            // Without text, a fixed default question is printed.
            write_stream(1, (arg.empty() ? std::string("¿Qué módulo reviso primero?") : arg) + "\n");
        } else {
            write_stream(2, "fake agent: unknown action " + verb + "\n");
            // An unknown verb is reported on stderr and ends the call with 98.
            return 98;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args = arguments(argc, argv);
    // Sleep mode needs exactly three arguments; any other call runs as an agent.
    if (args.size() == 3 && args[1] == kSleepMode) {
        sleep_seconds(std::atof(args[2].c_str()));
        return 0;
    }
    return run_agent(args);
}
