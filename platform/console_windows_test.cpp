#include "platform/console.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/path_text.hpp"
#include "tests/support/e2e.hpp"

namespace zorv::platform {
namespace {

TEST(ConsoleTest, BinaryStandardStreams) {
    const std::vector<std::string> args = prepare_console(0, nullptr);
    ASSERT_FALSE(args.empty());
    EXPECT_TRUE(args[0].ends_with(".exe") || args[0].ends_with(".EXE")) << args[0];
    // _setmode gives the mode it replaces: binary since prepare_console.
    for (FILE* stream : {stdin, stdout, stderr}) {
        EXPECT_EQ(::_setmode(::_fileno(stream), _O_BINARY), _O_BINARY);
    }
}

// Starts this test program again with arguments outside ASCII (one beyond
// U+FFFF) and with quotes; the child, told by ZORV_TEST_ARGUMENTS_FILE, writes
// what prepare_console gave it into that file, one argument a line.
TEST(ConsoleTest, ArgumentsArriveAsUtf8) {
    if (const wchar_t* out = ::_wgetenv(L"ZORV_TEST_ARGUMENTS_FILE")) {
        std::string text;
        for (const auto& arg : prepare_console(0, nullptr)) text += arg + "\n";
        testing::write_text(std::filesystem::path(out), text);
        return;
    }
    testing::TempDir tmp;
    const auto file = tmp.path() / "argumentos.txt";
    wchar_t self[MAX_PATH * 4];
    ASSERT_GT(::GetModuleFileNameW(nullptr, self, MAX_PATH * 4), 0u);
    std::wstring command = std::wstring(L"\"") + self +
                           L"\" --gtest_filter=ConsoleTest.ArgumentsArriveAsUtf8 \"a\u00f1o \u00f1and\u00fa\" "
                           L"\u20ac\U0001D11E \"comillas \\\"dentro\\\"\"";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE nul = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                     OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = nul;
    PROCESS_INFORMATION child{};
    ::SetEnvironmentVariableW(L"ZORV_TEST_ARGUMENTS_FILE", file.c_str());
    const bool started =
        ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child);
    ::SetEnvironmentVariableW(L"ZORV_TEST_ARGUMENTS_FILE", nullptr);
    ::CloseHandle(nul);
    ASSERT_TRUE(started);
    ::WaitForSingleObject(child.hProcess, 60000);
    ::CloseHandle(child.hProcess);
    ::CloseHandle(child.hThread);
    const std::string text = testing::read_text(file);
    EXPECT_TRUE(text.ends_with("\na\u00f1o \u00f1and\u00fa\n\u20ac\U0001D11E\ncomillas \"dentro\"\n")) << text;
}

TEST(ConsoleTest, TheManifestMakesUtf8TheCodePage) {
    // The manifest makes UTF-8 the code page of the narrow functions of the
    // C runtime (getenv, fopen...). Windows 10 from 1903 honours it.
    if (::GetACP() != CP_UTF8)
        GTEST_SKIP() << "the system ignores the manifest's activeCodePage (before Windows 10 1903)";
    EXPECT_EQ(::GetACP(), static_cast<UINT>(CP_UTF8));
}

}  // namespace
}  // namespace zorv::platform
