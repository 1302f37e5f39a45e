#include "platform/system.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <set>

#include "tests/support/env.hpp"

namespace zorv::platform {
namespace {

namespace fs = std::filesystem;
using zorv::testing::ScopedEnv;

TEST(SystemTest, TellsWhichProcessesRun) {
    EXPECT_EQ(process_id(), static_cast<std::int64_t>(::getpid()));
    EXPECT_TRUE(process_is_running(process_id()));
    // Process 1 always runs, and we may not signal it unless we are root:
    // it counts as running either way.
    EXPECT_TRUE(process_is_running(1));

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_FALSE(process_is_running(child)) << "a reaped child no longer runs";

    for (std::int64_t pid : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{1} << 40}) {
        EXPECT_FALSE(process_is_running(pid)) << pid;
    }
}

TEST(SystemTest, RandomUuidsAreVersionFourText) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const std::string id = random_uuid();
        ASSERT_EQ(id.size(), 36u) << id;
        for (std::size_t at = 0; at < id.size(); ++at) {
            if (at == 8 || at == 13 || at == 18 || at == 23) {
                EXPECT_EQ(id[at], '-') << id;
            } else {
                EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(id[at])) && !std::isupper(id[at])) << id;
            }
        }
        EXPECT_EQ(id[14], '4') << id;
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 64u);
}

TEST(SystemTest, FoldersFromTheEnvironment) {
    ScopedEnv env({"HOME", "USERPROFILE", "XDG_CONFIG_HOME", "ZORV_TEST_FOLDER"});
    struct Case {
        const char* name;
        std::optional<std::string> home, profile, xdg;
        std::optional<fs::path> want_home, want_config;
    };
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
    ScopedEnv::set("ZORV_TEST_FOLDER", "");
    EXPECT_EQ(environment_path("ZORV_TEST_FOLDER"), fs::path());
    ScopedEnv::set("ZORV_TEST_FOLDER", "carpeta/año");
    EXPECT_EQ(environment_path("ZORV_TEST_FOLDER"), fs::path("carpeta/año"));
}

TEST(SystemTest, UtcDateTime) {
    struct Case {
        std::int64_t seconds;
        int year, month, day, hour, minute, second;
    };
    const Case cases[] = {
        {0, 1970, 1, 1, 0, 0, 0},
        {1'700'000'000, 2023, 11, 14, 22, 13, 20},
        {951'868'799, 2000, 2, 29, 23, 59, 59},
        {-1, 1969, 12, 31, 23, 59, 59},
    };
    for (const auto& c : cases) {
        const std::tm tm = utc_date_time(c.seconds);
        EXPECT_EQ(tm.tm_year + 1900, c.year) << c.seconds;
        EXPECT_EQ(tm.tm_mon + 1, c.month) << c.seconds;
        EXPECT_EQ(tm.tm_mday, c.day) << c.seconds;
        EXPECT_EQ(tm.tm_hour, c.hour) << c.seconds;
        EXPECT_EQ(tm.tm_min, c.minute) << c.seconds;
        EXPECT_EQ(tm.tm_sec, c.second) << c.seconds;
    }
}

}  // namespace
}  // namespace zorv::platform
