#include "platform/system.hpp"

#include <windows.h>

#include <bcrypt.h>
// The known-folder IDs are defined here rather than taken from a library.
#include <initguid.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "platform/error.hpp"
#include "platform/error_windows.hpp"
#include "platform/process.hpp"

namespace zorv::platform {

namespace fs = std::filesystem;

namespace {

// The variable `name` (ASCII) as UTF-16 text: nothing when it is not set.
std::optional<std::wstring> environment_text(const char* name) {
    std::wstring wide;
    for (const char* c = name; *c; ++c) wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*c)));
    const wchar_t* value = ::_wgetenv(wide.c_str());
    if (!value) return std::nullopt;
    return std::wstring(value);
}

// A folder the system keeps for the user (FOLDERID_...); nothing when it
// cannot be told.
std::optional<fs::path> known_folder(REFKNOWNFOLDERID id) {
    PWSTR text = nullptr;
    const HRESULT result = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &text);
    std::optional<fs::path> folder;
    if (SUCCEEDED(result) && text && *text) folder = fs::path(text);
    ::CoTaskMemFree(text);
    return folder;
}

}  // namespace

std::int64_t process_id() { return static_cast<std::int64_t>(::GetCurrentProcessId()); }

bool process_is_running(std::int64_t pid) {
    if (pid <= 0 || pid > 0xFFFFFFFFLL) return false;
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!process) {
        // A process we may not look at is there all the same.
        return ::GetLastError() == ERROR_ACCESS_DENIED;
    }
    // The handle of a process that has ended is signalled.
    const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return running;
}

std::string random_uuid() {
    unsigned char raw[16];
    const NTSTATUS status = ::BCryptGenRandom(nullptr, raw, sizeof raw, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) {
        throw IoError::custom("no se pudo obtener un número aleatorio del sistema",
                              fmt::format("BCryptGenRandom: 0x{:08x}", static_cast<unsigned long>(status)));
    }
    raw[6] = static_cast<unsigned char>((raw[6] & 0x0F) | 0x40);
    raw[8] = static_cast<unsigned char>((raw[8] & 0x3F) | 0x80);
    std::string text;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text += fmt::format("{:02x}", raw[i]);
    }
    return text;
}

std::optional<std::string> environment_value(const char* name) {
    auto value = environment_text(name);
    if (!value) return std::nullopt;
    return utf8_of_wide(*value);
}

std::optional<fs::path> environment_path(const char* name) {
    auto value = environment_text(name);
    if (!value) return std::nullopt;
    return fs::path(*value);
}

std::optional<fs::path> home_folder() {
    for (const char* name : {"HOME", "USERPROFILE"}) {
        auto value = environment_text(name);
        if (value && !value->empty()) return fs::path(*value);
    }
    return known_folder(FOLDERID_Profile);
}

std::optional<fs::path> user_config_folder() { return known_folder(FOLDERID_RoamingAppData); }

std::optional<fs::path> system_git_config() {
    auto git = find_program("git");
    if (!git) return std::nullopt;
    // Git for Windows keeps git.exe in <root>\cmd, <root>\bin and
    // <root>\mingw64\bin, and the machine's settings in <root>\etc.
    const auto lower = [](const fs::path& name) {
        std::wstring text = name.wstring();
        for (auto& c : text) c = static_cast<wchar_t>(std::towlower(c));
        return text;
    };
    fs::path folder = git->parent_path();
    const std::wstring name = lower(folder.filename());
    if (name != L"cmd" && name != L"bin") return std::nullopt;
    fs::path root = folder.parent_path();
    if (name == L"bin" && lower(root.filename()).starts_with(L"mingw")) root = root.parent_path();
    if (root.empty()) return std::nullopt;
    return root / L"etc" / L"gitconfig";
}

std::optional<fs::path> program_data_git_config() {
    auto folder = environment_text("PROGRAMDATA");
    std::optional<fs::path> root;
    if (folder && !folder->empty()) root = fs::path(*folder);
    else root = known_folder(FOLDERID_ProgramData);
    if (!root) return std::nullopt;
    return *root / L"Git" / L"config";
}

fs::path current_folder() {
    std::wstring text(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = ::GetCurrentDirectoryW(static_cast<DWORD>(text.size()), text.data());
        if (size == 0) throw_last_error();
        if (size < text.size()) {
            text.resize(size);
            return fs::path(std::move(text));
        }
        text.resize(size);  // the size asked for, its terminating NUL included
    }
}

fs::path absolute_path(const fs::path& path) {
    // GetFullPathNameW underneath, which takes paths of any length.
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) throw_error_code(ec);
    return absolute;
}

}  // namespace zorv::platform
