#include "platform/clock.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string_view>

#include "tests/support/e2e.hpp"

namespace zorv::platform {
namespace {

TEST(ClockTest, UtcTimeOfSecondsSinceTheEpoch) {
    struct Case {
        std::int64_t seconds;
        UtcTime time;
    };
    const Case cases[] = {
        {0, {1970, 1, 1, 0, 0, 0}},
        {951782400, {2000, 2, 29, 0, 0, 0}},  // leap day of a century leap year
        {1709251199, {2024, 2, 29, 23, 59, 59}},
        {4102444800, {2100, 1, 1, 0, 0, 0}},  // beyond 32-bit seconds
        {-1, {1969, 12, 31, 23, 59, 59}},
    };
    for (const auto& c : cases) {
        const UtcTime t = utc_time(c.seconds);
        EXPECT_EQ((std::array{t.year, t.month, t.day, t.hour, t.minute, t.second}),
                  (std::array{c.time.year, c.time.month, c.time.day, c.time.hour, c.time.minute, c.time.second}))
            << c.seconds;
    }
}

// Whatever the zone, the local calendar fields are those of UTC shifted by
// the offset reported with them, and the offset is one a zone can have.
TEST(ClockTest, LocalTimeIsUtcShiftedByTheReportedOffset) {
    const std::int64_t moments[] = {
        946684800,   // 2000-01-01, winter in the north
        1719835200,  // 2024-07-01 12:00, summer in the north
        1711846800,  // 2024-03-31 01:00, a daylight-saving change in Europe
        4102444800,  // 2100-01-01
    };
    for (const std::int64_t moment : moments) {
        long offset = 12345;
        const std::tm local = local_date_time(moment, &offset);
        EXPECT_LE(std::abs(offset), 14L * 3600) << moment;
        EXPECT_EQ(offset % 900, 0) << moment;
        const std::tm shifted = utc_date_time(moment + offset);
        EXPECT_EQ((std::array{local.tm_year, local.tm_mon, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                              local.tm_wday, local.tm_yday}),
                  (std::array{shifted.tm_year, shifted.tm_mon, shifted.tm_mday, shifted.tm_hour, shifted.tm_min,
                              shifted.tm_sec, shifted.tm_wday, shifted.tm_yday}))
            << moment;
        const std::tm again = local_date_time(moment);
        EXPECT_EQ(again.tm_hour, local.tm_hour) << "the offset asked for or not";
    }
}

// Known dates in the zone of Madrid, when the tests run in it (the Windows
// tests are run with TZ set to it; wine hands it to the time-zone API).
TEST(ClockTest, KnownDatesInMadrid) {
    const char* zone = std::getenv("TZ");
    if (zone == nullptr || std::string_view(zone) != "Europe/Madrid") {
        GTEST_SKIP() << "TZ is not Europe/Madrid";
    }
    const struct {
        std::int64_t moment;
        long offset;
        int hour;
        int isdst;
    } cases[] = {
        {1704110400, 3600, 13, 0},  // 2024-01-01 12:00 UTC
        {1719835200, 7200, 14, 1},  // 2024-07-01 12:00 UTC
        {1711846799, 3600, 1, 0},   // 2024-03-31 00:59:59 UTC: the last second of winter time
        {1711846800, 7200, 3, 1},   // 2024-03-31 01:00 UTC: summer time begins
        {1729990800, 3600, 2, 0},   // 2024-10-27 01:00 UTC: back to winter time
    };
    for (const auto& c : cases) {
        long offset = 0;
        const std::tm local = local_date_time(c.moment, &offset);
        EXPECT_EQ(offset, c.offset) << c.moment;
        EXPECT_EQ(local.tm_hour, c.hour) << c.moment;
        EXPECT_EQ(local.tm_isdst, c.isdst) << c.moment;
    }
}

// A file written after file_time_now() is never older than that moment, to
// the precision the system keeps (a clock or a reading that drops the
// fraction of a second would make fresh files look older), and a missing file
// has no time.
TEST(ClockTest, ModifiedTimeOfAFreshFileIsNotBeforeNow) {
    testing::TempDir tmp;
    for (int i = 0; i < 5; ++i) {
        const FileTime before = file_time_now();
        const auto path = tmp.path() / ("f" + std::to_string(i));
        testing::write_text(path, "x");
        const auto modified = modified_time(path);
        ASSERT_TRUE(modified.has_value());
        EXPECT_GE(*modified, before) << "file " << i;
    }
    EXPECT_FALSE(modified_time(tmp.path() / "missing").has_value());
}

}  // namespace
}  // namespace zorv::platform
