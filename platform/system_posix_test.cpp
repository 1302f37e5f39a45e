/*
 * Checks the POSIX answers against the real system: process IDs against getpid and a forked child,
 * and the folder lookups against combinations of HOME, USERPROFILE and XDG_CONFIG_HOME.
 */
#include "platform/system.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/env.hpp"

namespace zorv::platform {
namespace {

namespace fs = std::filesystem;
using zorv::testing::ScopedEnv;

TEST(SystemPosixTest, TellsWhichProcessesRun) {
    EXPECT_EQ(process_id(), static_cast<std::int64_t>(::getpid()));
    // Process 1 always runs, and we may not signal it unless we are root:
    // it counts as running either way.
    EXPECT_TRUE(process_is_running(1));

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves at once, so after waitpid reaps it no process has its ID and kill reports
    // ESRCH.
    if (child == 0) ::_exit(0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_FALSE(process_is_running(child)) << "a reaped child no longer runs";
}

TEST(SystemPosixTest, FoldersFromTheEnvironment) {
    // Every variable the cases change is named to ScopedEnv before any is set.
    ScopedEnv env({"HOME", "USERPROFILE", "XDG_CONFIG_HOME", "ZORV_TEST_FOLDER"});
    struct Case {
        const char* name;
        std::optional<std::string> home, profile, xdg;
        std::optional<fs::path> want_home, want_config;
    };
    // In "empty home", HOME="" is skipped so home_folder falls back to /p, while
    // user_config_folder reads only HOME and gives nothing; in "xdg without home" an absolute
    // XDG_CONFIG_HOME needs no HOME at all.
    const Case cases[] = {
        {"home", "/h", "/p", std::nullopt, fs::path("/h"), fs::path("/h/.config")},
        {"empty home", "", "/p", std::nullopt, fs::path("/p"), std::nullopt},
        {"profile only", std::nullopt, "/p", std::nullopt, fs::path("/p"), std::nullopt},
        {"nothing", std::nullopt, "", std::nullopt, std::nullopt, std::nullopt},
        {"absolute xdg", "/h", std::nullopt, "/x", fs::path("/h"), fs::path("/x")},
        {"relative xdg", "/h", std::nullopt, "x", fs::path("/h"), fs::path("/h/.config")},
        {"empty xdg", "/h", std::nullopt, "", fs::path("/h"), fs::path("/h/.config")},
        {"xdg without home", std::nullopt, std::nullopt, "/x", std::nullopt, fs::path("/x")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv::set("HOME", c.home);
        ScopedEnv::set("USERPROFILE", c.profile);
        ScopedEnv::set("XDG_CONFIG_HOME", c.xdg);
        EXPECT_EQ(home_folder(), c.want_home);
        EXPECT_EQ(user_config_folder(), c.want_config);
    }

    ScopedEnv::set("ZORV_TEST_FOLDER", std::nullopt);
    EXPECT_EQ(environment_path("ZORV_TEST_FOLDER"), std::nullopt);
    // Set to nothing is told apart from unset: an empty path, not nullopt.
    ScopedEnv::set("ZORV_TEST_FOLDER", "");
    EXPECT_EQ(environment_path("ZORV_TEST_FOLDER"), fs::path());
    // Text that is not ASCII comes back as the same path.
    ScopedEnv::set("ZORV_TEST_FOLDER", "carpeta/año");
    EXPECT_EQ(environment_path("ZORV_TEST_FOLDER"), fs::path("carpeta/año"));
}

}  // namespace
}  // namespace zorv::platform
