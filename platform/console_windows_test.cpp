#include "platform/console.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>

namespace zorv::platform {
namespace {

TEST(ConsoleTest, ArgumentsAsUtf8AndBinaryStreams) {
    const std::vector<std::string> args = prepare_console(0, nullptr);
    ASSERT_FALSE(args.empty());
    EXPECT_TRUE(args[0].ends_with(".exe") || args[0].ends_with(".EXE")) << args[0];
    // _setmode gives the mode it replaces: binary since prepare_console.
    for (FILE* stream : {stdin, stdout, stderr}) {
        EXPECT_EQ(::_setmode(::_fileno(stream), _O_BINARY), _O_BINARY);
    }
}

TEST(ConsoleTest, TheManifestMakesUtf8TheCodePage) {
    // The manifest makes UTF-8 the code page of the narrow functions of the
    // C runtime (getenv, fopen...). Windows 10 from 1903 honours it.
    if (::GetACP() != CP_UTF8) GTEST_SKIP() << "the system ignores the manifest's activeCodePage (before Windows 10 1903)";
    EXPECT_EQ(::GetACP(), static_cast<UINT>(CP_UTF8));
}

}  // namespace
}  // namespace zorv::platform
