/*
 * Drives the Windows terminal test through real handles: StandardHandles swaps a handle into
 * standard error and input for one scope, and NamedPipe makes a pipe with a chosen name. The cases
 * check that only pipes whose names carry an MSYS or Cygwin prefix together with "-pty" count,
 * that files, anonymous pipes and missing handles never do, and that a console does when the test
 * program has one.
 */
#include "platform/terminal.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/e2e.hpp"

namespace zorv::platform {
namespace {

// Puts `handle` in place of standard error (and input) for one test.
class StandardHandles {
public:
    // Both standard handles are swapped because stdin_is_terminal and stderr_is_terminal are each
    // checked against the same handle.
    explicit StandardHandles(HANDLE handle)
        : error_(::GetStdHandle(STD_ERROR_HANDLE)), input_(::GetStdHandle(STD_INPUT_HANDLE)) {
        ::SetStdHandle(STD_ERROR_HANDLE, handle);
        ::SetStdHandle(STD_INPUT_HANDLE, handle);
    }
    // The previous handles come back when the scope ends, after failed expectations as well.
    ~StandardHandles() {
        ::SetStdHandle(STD_ERROR_HANDLE, error_);
        ::SetStdHandle(STD_INPUT_HANDLE, input_);
    }

private:
    HANDLE error_;
    HANDLE input_;
};

// Both ends of a named pipe called `name`.
struct NamedPipe {
    explicit NamedPipe(const std::wstring& name) {
        // A pipe created as \\.\pipe\<name> reports its name as "\<name>", the form
        // is_msys_terminal_pipe compares against.
        const std::wstring full = L"\\\\.\\pipe\\" + name;
        // A single instance, to which the CreateFileW call below connects as the client.
        server = ::CreateNamedPipeW(full.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
        client = ::CreateFileW(full.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    ~NamedPipe() {
        if (client != INVALID_HANDLE_VALUE) ::CloseHandle(client);
        if (server != INVALID_HANDLE_VALUE) ::CloseHandle(server);
    }
    HANDLE server = INVALID_HANDLE_VALUE;
    HANDLE client = INVALID_HANDLE_VALUE;
};

TEST(TerminalTest, MsysAndCygwinPipesCountAsTerminals) {
    struct Case {
        const wchar_t* name;
        bool terminal;
    };
    // The third name has the msys prefix but no "-pty", and the fourth has "-pty" without the
    // prefix, so each lacks one of the two parts is_msys_terminal_pipe needs.
    const Case cases[] = {
        {L"msys-1888ae32e00d56aa-pty0-to-master", true},
        {L"cygwin-e022582115c10879-pty4-from-master", true},
        {L"msys-1888ae32e00d56aa-pipe-0x12", false},  // an MSYS pipe that is no terminal
        {L"zorv-pty0-to-master", false},
        {L"otra-tuberia", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name, c.name + wcslen(c.name)));
        NamedPipe pipe(c.name);
        ASSERT_NE(pipe.client, INVALID_HANDLE_VALUE);
        StandardHandles handles(pipe.client);
        EXPECT_EQ(stderr_is_terminal(), c.terminal);
        EXPECT_EQ(stdin_is_terminal(), c.terminal);
    }
}

TEST(TerminalTest, FilesAnonymousPipesAndMissingHandlesAreNot) {
    testing::TempDir tmp;
    const auto path = tmp.path() / "salida.txt";
    const HANDLE file =
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    ASSERT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 0));
    // The file is no pipe; the anonymous pipe's write end is a pipe without an MSYS or Cygwin
    // name; null and INVALID_HANDLE_VALUE stop at the missing-handle check.
    for (HANDLE handle : {file, write_end, static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
        StandardHandles handles(handle);
        EXPECT_FALSE(stderr_is_terminal());
        EXPECT_FALSE(stdin_is_terminal());
    }
    ::CloseHandle(file);
    ::CloseHandle(read_end);
    ::CloseHandle(write_end);
}

TEST(TerminalTest, AConsoleIsATerminal) {
    // CONOUT$ is the console of the process, when it has one.
    const HANDLE console = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD mode = 0;
    // Skipped rather than failed when the process has no console to open.
    if (console == INVALID_HANDLE_VALUE || !::GetConsoleMode(console, &mode)) {
        if (console != INVALID_HANDLE_VALUE) ::CloseHandle(console);
        GTEST_SKIP() << "the test program runs without a console";
    }
    {
        // The inner scope puts the old handle back before the console handle is closed.
        StandardHandles handles(console);
        EXPECT_TRUE(stderr_is_terminal());
    }
    ::CloseHandle(console);
}

}  // namespace
}  // namespace zorv::platform
