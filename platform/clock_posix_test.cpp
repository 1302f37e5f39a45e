#include "platform/clock.hpp"

#include <time.h>

#include <gtest/gtest.h>

#include "tests/support/env.hpp"

namespace zorv::platform {
namespace {

// The zone named by TZ, read again when the variable changes.
TEST(ClockPosixTest, LocalTimeFollowsTheZoneOfTz) {
    const struct {
        const char* zone;
        std::int64_t moment;
        long offset;
        int hour;
        int isdst;
    } cases[] = {
        {"Europe/Madrid", 1704110400, 3600, 13, 0},      // 2024-01-01 12:00 UTC
        {"Europe/Madrid", 1711846800, 7200, 3, 1},       // 2024-03-31 01:00 UTC: summer time begins
        {"Australia/Sydney", 1704110400, 39600, 23, 1},  // southern summer
        {"Australia/Sydney", 1719835200, 36000, 22, 0},
        {"Asia/Kolkata", 1719835200, 19800, 17, 0},  // a half-hour zone
        {"UTC", 1719835200, 0, 12, 0},
    };
    {
        testing::ScopedEnv saved({"TZ"});
        for (const auto& c : cases) {
            testing::ScopedEnv::set("TZ", std::string(c.zone));
            ::tzset();
            long offset = 0;
            const std::tm local = local_date_time(c.moment, &offset);
            EXPECT_EQ(offset, c.offset) << c.zone << " " << c.moment;
            EXPECT_EQ(local.tm_hour, c.hour) << c.zone << " " << c.moment;
            EXPECT_EQ(local.tm_isdst, c.isdst) << c.zone << " " << c.moment;
        }
    }
    ::tzset();  // the zone of the run again
}

}  // namespace
}  // namespace zorv::platform
