#include <windows.h>

#include <stdexcept>
#include <string>

#include "tests/support/child_process.hpp"

namespace zorv::testing {

// Windows cannot fork: a test that needs a copy of the test process skips on
// Windows before it gets here.
ChildRun run_in_child(const std::function<std::string()>&) { throw std::runtime_error("no forked child on Windows"); }

int finished_process_id() {
    // The command interpreter, told to exit at once.
    wchar_t system[MAX_PATH];
    const UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) throw std::runtime_error("no system folder");
    const std::wstring program = std::wstring(system) + L"\\cmd.exe";
    std::wstring command = L"\"" + program + L"\" /c exit 0";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                          &si, &pi)) {
        throw std::runtime_error("cannot start cmd.exe");
    }
    ::WaitForSingleObject(pi.hProcess, INFINITE);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return static_cast<int>(pi.dwProcessId);
}

}  // namespace zorv::testing
