/*
 * Checks the real output of logging on standard error. Each scenario installs logging in a child
 * process, and the test reads what that child wrote. It covers the line layout, a valid or invalid
 * filter variable, and whether colour codes appear.
 */
#include "platform/log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "tests/support/child_process.hpp"

namespace zorv::platform {
namespace {

// Runs `body` in a child process and returns what it wrote on standard error.
std::string stderr_of_child(const std::function<void()>& body) {
    // Each body runs in its own child, so every scenario installs logging afresh and its output is
    // kept apart.
    return testing::run_in_child([&] {
               body();
               return std::string();
           })
        .err;
}

TEST(LoggingTest, LineLayoutLevelsAndColours) {
    auto plain = stderr_of_child([] {
        install_logging("info", std::nullopt, false);
        log_info("zorv::prueba", "hola");
        log_warn("zorv::otro", "cuidado");
    });
    // The second timestamp is matched loosely, and the warn level is spelled as the word warning.
    EXPECT_THAT(plain, ::testing::MatchesRegex(
                           "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}Z info zorv::prueba: hola\n"
                           "[0-9T:.-]+Z warning zorv::otro: cuidado\n"));

    // A valid filter variable replaces the level text; an invalid one does not.
    auto filtered = stderr_of_child([] {
        install_logging("warn", std::string("zorv::prueba=info"), false);
        log_info("zorv::prueba", "visible");
    });
    EXPECT_NE(filtered.find("info zorv::prueba: visible"), std::string::npos) << filtered;
    auto invalid = stderr_of_child([] {
        // "ruidoso" is not a level, so the whole filter is rejected and the level text "warn"
        // applies: the info line is dropped and the warn line passes.
        install_logging("warn", std::string("zorv::prueba=ruidoso"), false);
        log_info("zorv::prueba", "oculto");
        log_warn("zorv::prueba", "visible");
    });
    EXPECT_EQ(invalid.find("oculto"), std::string::npos);
    EXPECT_NE(invalid.find("visible"), std::string::npos);

    auto coloured = stderr_of_child([] {
        install_logging("warn", std::nullopt, true);
        log_warn("zorv::prueba", "color");
    });
    EXPECT_NE(coloured.find("\x1b["), std::string::npos);
    EXPECT_EQ(plain.find("\x1b["), std::string::npos);
}

}  // namespace
}  // namespace zorv::platform
