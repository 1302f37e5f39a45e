// A small Windows program the process tests start as their child. Each
// argument is one step, done in order:
//   print:TEXT        TEXT on standard output      eprint:TEXT   on standard error
//   out:N / err:N     N bytes 'o' on standard output / 'e' on standard error
//   both:N            N bytes on each, written in turns of 64 KiB
//   cat               standard input copied to standard output
//   sleep:MS          waits MS milliseconds
//   exit:N            ends with code N
//   env:NAME          "NAME=value\n", or "NAME sin valor\n"
//   cwd               the current folder and "\n"
//   pid               its process ID and "\n"
//   envcount:NAME     how many entries of its environment are named NAME (any case), and "\n"
//   spawn:MS          starts a copy of itself that sleeps MS milliseconds, sharing
//                     its standard streams, and prints the copy's process ID and "\n"
//   pidfile:PATH      writes "<its ID> <ID of the last copy started>" to PATH (whole or not at all)
//   handle:VALUE      "abierto\n" when VALUE is a handle of this process, else "cerrado\n"
//   set-event:VALUE   signals the event VALUE if it is a handle of this process
//                     ("señalado\n"), else "cerrado\n"
//   on-break:TEXT     from here on, Ctrl-Break and Ctrl-C print TEXT and end it with code 0
//   args              every later argument followed by "|"
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

void write_all(HANDLE h, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        DWORD n = 0;
        DWORD size = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1 << 20));
        if (!WriteFile(h, data.data() + done, size, &n, nullptr)) ExitProcess(120);
        done += n;
    }
}

void out(const std::string& s) { write_all(GetStdHandle(STD_OUTPUT_HANDLE), s); }

std::string g_break_text;
DWORD g_spawned = 0;

BOOL WINAPI on_break(DWORD) {
    out(g_break_text);
    ExitProcess(0);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    for (int i = 1; i < argc; ++i) {
        std::wstring step = argv[i];
        auto colon = step.find(L':');
        std::wstring verb = step.substr(0, colon);
        std::wstring param = colon == std::wstring::npos ? L"" : step.substr(colon + 1);
        if (verb == L"print") {
            out(utf8(param));
        } else if (verb == L"eprint") {
            write_all(GetStdHandle(STD_ERROR_HANDLE), utf8(param));
        } else if (verb == L"out" || verb == L"err") {
            bool is_out = verb == L"out";
            write_all(GetStdHandle(is_out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE),
                      std::string(std::wcstoull(param.c_str(), nullptr, 10), is_out ? 'o' : 'e'));
        } else if (verb == L"both") {
            std::size_t left = std::wcstoull(param.c_str(), nullptr, 10);
            const std::string o(64 * 1024, 'o'), e(64 * 1024, 'e');
            while (left > 0) {
                std::size_t n = std::min(left, o.size());
                write_all(GetStdHandle(STD_OUTPUT_HANDLE), o.substr(0, n));
                write_all(GetStdHandle(STD_ERROR_HANDLE), e.substr(0, n));
                left -= n;
            }
        } else if (verb == L"cat") {
            std::vector<char> buf(64 * 1024);
            DWORD n = 0;
            while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr) &&
                   n > 0) {
                out(std::string(buf.data(), n));
            }
        } else if (verb == L"sleep") {
            Sleep(static_cast<DWORD>(std::wcstoul(param.c_str(), nullptr, 10)));
        } else if (verb == L"exit") {
            std::fflush(stdout);
            ExitProcess(static_cast<UINT>(std::wcstoul(param.c_str(), nullptr, 10)));
        } else if (verb == L"env") {
            wchar_t value[32767];
            DWORD n = GetEnvironmentVariableW(param.c_str(), value, 32767);
            if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
                out(utf8(param) + " sin valor\n");
            } else {
                out(utf8(param) + "=" + utf8(std::wstring(value, n)) + "\n");
            }
        } else if (verb == L"cwd") {
            wchar_t dir[32767];
            DWORD n = GetCurrentDirectoryW(32767, dir);
            out(utf8(std::wstring(dir, n)) + "\n");
        } else if (verb == L"pid") {
            out(std::to_string(GetCurrentProcessId()) + "\n");
        } else if (verb == L"spawn") {
            wchar_t self[MAX_PATH];
            GetModuleFileNameW(nullptr, self, MAX_PATH);
            std::wstring line = L"\"" + std::wstring(self) + L"\" sleep:" + param;
            STARTUPINFOW si{};
            si.cb = sizeof si;
            si.dwFlags = STARTF_USESTDHANDLES;
            si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
            si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
            si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
            for (HANDLE h : {si.hStdInput, si.hStdOutput, si.hStdError}) {
                SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
            }
            PROCESS_INFORMATION pi{};
            if (!CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
                ExitProcess(121);
            }
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
            g_spawned = pi.dwProcessId;
            out(std::to_string(pi.dwProcessId) + "\n");
        } else if (verb == L"pidfile") {
            std::wstring tmp = param + L".tmp";
            HANDLE f = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            if (f == INVALID_HANDLE_VALUE) ExitProcess(123);
            write_all(f, std::to_string(GetCurrentProcessId()) + " " + std::to_string(g_spawned));
            CloseHandle(f);
            if (!MoveFileExW(tmp.c_str(), param.c_str(), MOVEFILE_REPLACE_EXISTING)) ExitProcess(124);
        } else if (verb == L"envcount") {
            int count = 0;
            wchar_t* block = GetEnvironmentStringsW();
            for (const wchar_t* e = block; *e != L'\0'; e += wcslen(e) + 1) {
                std::wstring entry(e);
                auto eq = entry.find(L'=', 1);
                if (CompareStringOrdinal(entry.c_str(), static_cast<int>(eq), param.c_str(),
                                         static_cast<int>(param.size()), TRUE) == CSTR_EQUAL) {
                    ++count;
                }
            }
            FreeEnvironmentStringsW(block);
            out(std::to_string(count) + "\n");
        } else if (verb == L"handle") {
            HANDLE h = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(param.c_str(), nullptr, 10)));
            DWORD flags = 0;
            out(GetHandleInformation(h, &flags) ? "abierto\n" : "cerrado\n");
        } else if (verb == L"set-event") {
            HANDLE h = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(param.c_str(), nullptr, 10)));
            out(SetEvent(h) ? "señalado\n" : "cerrado\n");
        } else if (verb == L"on-break") {
            g_break_text = utf8(param);
            SetConsoleCtrlHandler(nullptr, FALSE);
            SetConsoleCtrlHandler(on_break, TRUE);
        } else if (verb == L"args") {
            std::string all;
            for (int k = i + 1; k < argc; ++k) all += utf8(argv[k]) + "|";
            out(all);
            break;
        } else {
            ExitProcess(122);
        }
    }
    return 0;
}
