#include "platform/log.hpp"

#include <fcntl.h>
#include <io.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <regex>

#include "tests/support/e2e.hpp"

namespace zorv::platform {
namespace {

// What `body` writes on standard error, caught in a file for its length.
std::string stderr_of(const std::function<void()>& body) {
    testing::TempDir tmp;
    const auto path = tmp.path() / "stderr.txt";
    std::fflush(stderr);
    const int saved = ::_dup(::_fileno(stderr));
    const int file = ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0600);
    ::_dup2(file, ::_fileno(stderr));
    ::_close(file);
    body();
    std::fflush(stderr);
    ::_dup2(saved, ::_fileno(stderr));
    ::_close(saved);
    return testing::read_text(path);
}

TEST(LoggingTest, LinesWithLineFeedsAndAnsiColours) {
    auto plain = stderr_of([] {
        install_logging("info", std::nullopt, false);
        log_info("zorv::prueba", "hola");
        log_warn("zorv::otro", "cuidado");
    });
    // gtest's own regular expressions are too simple on Windows.
    EXPECT_TRUE(std::regex_match(
        plain, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}Z info zorv::prueba: hola\n"
                          "[0-9T:.-]+Z warning zorv::otro: cuidado\n")))
        << plain;
    EXPECT_EQ(plain.find('\r'), std::string::npos);
    // A logger keeps the sink it was made with: a target of its own.
    auto coloured = stderr_of([] {
        install_logging("warn", std::nullopt, true);
        log_warn("zorv::color", "color");
    });
    EXPECT_NE(coloured.find("\x1b["), std::string::npos);
    EXPECT_EQ(plain.find("\x1b["), std::string::npos);
    install_logging("off", std::nullopt, false);
}

}  // namespace
}  // namespace zorv::platform
