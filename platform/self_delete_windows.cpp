#include "platform/self_delete.hpp"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/error_windows.hpp"
#include "platform/fs_windows.hpp"

namespace zorv::platform {

namespace {

// The variable that hands the path to the interpreter.
constexpr std::wstring_view kVariable = L"ZORV_OLD_EXE";

// After /C the interpreter runs the rest of its command line as it stands.
// Three pings one second apart give this process about two seconds to end;
// then the file goes. The path reaches the interpreter only through the
// environment, and the quotes around its expansion keep every character of
// it literal. /D leaves out the AutoRun commands of the registry and /V:OFF
// delayed expansion, which would read a "!" in the path.
constexpr std::wstring_view kCommandText = L"/D /V:OFF /C ping 127.0.0.1 -n 3 >nul & del /f /q \"%ZORV_OLD_EXE%\"";

class OwnedHandle {
public:
    explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle() {
        if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

// The interpreter of the system folder (not whatever COMSPEC or the PATH name).
std::wstring system_folder() {
    std::wstring folder(MAX_PATH, L'\0');
    UINT n = ::GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    if (n >= folder.size()) {
        folder.resize(n);
        n = ::GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    }
    if (n == 0 || n >= folder.size()) throw_last_error();
    folder.resize(n);
    return folder;
}

bool same_name(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
               return std::towupper(x) == std::towupper(y);
           });
}

// Our environment with ZORV_OLD_EXE set to `value`, sorted by name without
// regard to case as the system keeps it.
std::wstring environment_with(const std::wstring& value) {
    std::vector<std::wstring> entries;
    if (wchar_t* block = ::GetEnvironmentStringsW()) {
        for (const wchar_t* e = block; *e != L'\0'; e += std::wcslen(e) + 1) {
            const std::wstring_view entry(e);
            // Names may start with '=' (the per-drive folders "=C:=C:\...").
            if (!same_name(entry.substr(0, entry.find(L'=', 1)), kVariable)) entries.emplace_back(entry);
        }
        ::FreeEnvironmentStringsW(block);
    }
    entries.push_back(std::wstring(kVariable) + L"=" + value);
    auto name_of = [](const std::wstring& entry) { return std::wstring_view(entry).substr(0, entry.find(L'=', 1)); };
    std::stable_sort(entries.begin(), entries.end(), [&](const std::wstring& a, const std::wstring& b) {
        const auto na = name_of(a), nb = name_of(b);
        return std::lexicographical_compare(na.begin(), na.end(), nb.begin(), nb.end(),
                                            [](wchar_t x, wchar_t y) { return std::towupper(x) < std::towupper(y); });
    });
    std::wstring out;
    for (const auto& entry : entries) {
        out += entry;
        out += L'\0';
    }
    out += L'\0';
    return out;
}

// Whether this process lies in a Job Object that lets a child be started
// outside it.
bool job_allows_breakaway() {
    BOOL in_job = FALSE;
    if (!::IsProcessInJob(::GetCurrentProcess(), nullptr, &in_job) || !in_job) return false;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    if (!::QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &limits, sizeof limits, nullptr)) {
        return false;
    }
    return (limits.BasicLimitInformation.LimitFlags & JOB_OBJECT_LIMIT_BREAKAWAY_OK) != 0;
}

}  // namespace

void delete_after_exit(const std::filesystem::path& path) {
    const std::wstring folder = system_folder();
    const std::wstring interpreter = folder + L"\\cmd.exe";
    std::wstring command_line = L"\"" + interpreter + L"\" " + std::wstring(kCommandText);
    std::wstring environment = environment_with(native_path(path));

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    OwnedHandle null_device(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          &inheritable, OPEN_EXISTING, 0, nullptr));
    if (null_device.get() == INVALID_HANDLE_VALUE) throw_last_error();

    // The null device is the one handle the interpreter inherits.
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) throw_last_error();
    HANDLE inherited = null_device.get();
    if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &inherited, sizeof inherited,
                                     nullptr, nullptr)) {
        const DWORD error = ::GetLastError();
        ::DeleteProcThreadAttributeList(attributes);
        throw_windows_error(error);
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_device.get();
    startup.StartupInfo.hStdOutput = null_device.get();
    startup.StartupInfo.hStdError = null_device.get();
    startup.lpAttributeList = attributes;

    // Every other child of ours dies with us. This one must outlive us by
    // about two seconds, so it is started outside the Job Object we may be
    // in (CREATE_BREAKAWAY_FROM_JOB, when that job allows it) and without a
    // job of its own. A console of its own, with no window, keeps it from
    // the Ctrl-C of ours; the system folder as its working folder keeps it
    // from holding ours.
    DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW;
    const bool breakaway = job_allows_breakaway();
    PROCESS_INFORMATION info{};
    auto start = [&](DWORD with) {
        return ::CreateProcessW(interpreter.c_str(), command_line.data(), nullptr, nullptr, TRUE, with,
                                environment.data(), folder.c_str(), &startup.StartupInfo, &info);
    };
    BOOL started = start(breakaway ? flags | CREATE_BREAKAWAY_FROM_JOB : flags);
    // A job further out may still refuse the breakaway: then the interpreter
    // stays in the job, which ends it with us only if that job says so.
    if (!started && breakaway && ::GetLastError() == ERROR_ACCESS_DENIED) started = start(flags);
    const DWORD error = started ? 0 : ::GetLastError();
    ::DeleteProcThreadAttributeList(attributes);
    if (!started) throw_windows_error(error);
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
}

}  // namespace zorv::platform
