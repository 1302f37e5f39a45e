#include "platform/console.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace zorv::platform {

namespace {

std::string utf8_of_wide(const wchar_t* text) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.pop_back();  // the terminating NUL
    return out;
}

UINT g_console_output_cp = 0;

void restore_console_output_cp() {
    if (g_console_output_cp != 0) ::SetConsoleOutputCP(g_console_output_cp);
}

}  // namespace

}  // namespace zorv::platform

// The C runtime's own splitting of the command line, in UTF-16 (msvcrt).
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expand_wildcards, int* startup_info);

namespace zorv::platform {

std::vector<std::string> prepare_console(int argc, char** argv) {
    // Binary standard streams, as on POSIX.
    ::_setmode(::_fileno(stdin), _O_BINARY);
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
    // UTF-8 on the console, given back as it was when the program ends (the
    // console outlives us and belongs to the shell that started us).
    const UINT previous = ::GetConsoleOutputCP();
    if (previous != 0 && previous != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) {
        g_console_output_cp = previous;
        std::atexit(restore_console_output_cp);
    }

    int count = 0;
    wchar_t** wide = nullptr;
    wchar_t** environment = nullptr;
    int startup = 0;
    if (__wgetmainargs(&count, &wide, &environment, 0, &startup) != 0 || wide == nullptr) {
        return {argv, argv + argc};
    }
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) args.push_back(utf8_of_wide(wide[i]));
    return args;
}

}  // namespace zorv::platform
