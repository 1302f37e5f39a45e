/*
 * Checks the portable promises on any system: the process sees itself running, IDs of zero, below
 * zero or too large are never running, random_uuid gives distinct version-4 text, and
 * utc_date_time splits seconds into UTC calendar fields.
 */
#include "platform/system.hpp"

#include "platform/clock.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <set>

namespace zorv::platform {
namespace {

TEST(SystemTest, OwnProcessRunsAndNoIdBelowOneDoes) {
    EXPECT_GT(process_id(), 0);
    EXPECT_TRUE(process_is_running(process_id()));
    // 1 << 40 fits no process ID type here, so it must be rejected before any system call.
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
                // Each non-dash character is a hex digit and not an uppercase letter.
                EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(id[at])) && !std::isupper(id[at])) << id;
            }
        }
        EXPECT_EQ(id[14], '4') << id;
        // Position 19 carries the variant: only 8, 9, a or b.
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
        seen.insert(id);
    }
    // 64 calls with no repeat.
    EXPECT_EQ(seen.size(), 64u);
}

TEST(SystemTest, UtcDateTime) {
    struct Case {
        std::int64_t seconds;
        int year, month, day, hour, minute, second;
    };
    // -1 lands on the last second before the epoch, and 951'868'799 on the last second of a leap
    // day.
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
