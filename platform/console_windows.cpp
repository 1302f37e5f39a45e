#include "platform/console.hpp"
#include "platform/error_windows.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>

namespace zorv::platform {

namespace {

UINT g_console_output_cp = 0;

void restore_console_output_cp() {
    if (g_console_output_cp != 0) ::SetConsoleOutputCP(g_console_output_cp);
}

// Standard output or standard error, when it is a console.
struct ConsoleStream {
    std::once_flag looked;
    HANDLE console = nullptr;  // none when the stream is no console
    std::mutex mutex;
    std::string pending;  // the start of a UTF-8 sequence whose rest is still to come
};
ConsoleStream g_console_streams[2];

ConsoleStream* console_stream(std::FILE* stream) {
    const int index = stream == stdout ? 0 : stream == stderr ? 1 : -1;
    if (index < 0) return nullptr;
    ConsoleStream& out = g_console_streams[index];
    std::call_once(out.looked, [&] {
        const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
        DWORD mode = 0;
        if (handle != INVALID_HANDLE_VALUE && handle != nullptr && ::GetConsoleMode(handle, &mode)) {
            out.console = handle;
        }
    });
    return out.console != nullptr ? &out : nullptr;
}

// Writes the UTF-16 text `text` to the console `console`, in pieces that do
// not split a surrogate pair.
bool write_console(HANDLE console, std::wstring_view text) {
    constexpr std::size_t kPiece = 8192;
    while (!text.empty()) {
        std::size_t size = std::min(text.size(), kPiece);
        if (size < text.size() && IS_HIGH_SURROGATE(text[size - 1])) --size;
        DWORD written = 0;
        if (!::WriteConsoleW(console, text.data(), static_cast<DWORD>(size), &written, nullptr) || written == 0) {
            return false;
        }
        text.remove_prefix(written);
    }
    return true;
}

bool write_to_console(ConsoleStream& out, std::FILE* stream, std::string_view text) {
    std::lock_guard lock(out.mutex);
    // What the C runtime holds goes first, in its order.
    std::fflush(stream);
    std::string joined;
    if (!out.pending.empty()) {
        joined = std::move(out.pending) + std::string(text);
        text = joined;
    }
    out.pending.clear();
    bool ok = true;
    while (!text.empty()) {
        // Converted in pieces of whole sequences; a cut sequence at the end waits.
        constexpr std::size_t kPiece = 1 << 20;
        std::size_t size = whole_utf8_sequences(text.substr(0, std::min(text.size(), kPiece)));
        if (size == 0) {
            if (text.size() <= kPiece) {
                out.pending = std::string(text);
                break;
            }
            size = kPiece;  // not UTF-8 at all: the conversion shows it as it can
        }
        const std::string_view piece = text.substr(0, size);
        text.remove_prefix(size);
        const int n = ::MultiByteToWideChar(CP_UTF8, 0, piece.data(), static_cast<int>(piece.size()), nullptr, 0);
        std::wstring wide(static_cast<std::size_t>(n), L'\0');
        ::MultiByteToWideChar(CP_UTF8, 0, piece.data(), static_cast<int>(piece.size()), wide.data(), n);
        ok = write_console(out.console, wide) && ok;
    }
    return ok;
}

}  // namespace

bool write_text(std::FILE* stream, std::string_view text) {
    if (ConsoleStream* console = console_stream(stream)) return write_to_console(*console, stream, text);
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
}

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
