#include "platform/clock.hpp"

#include <gtest/gtest.h>

#include <array>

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
        {951782400, {2000, 2, 29, 0, 0, 0}},   // leap day of a century leap year
        {1709251199, {2024, 2, 29, 23, 59, 59}},
        {4102444800, {2100, 1, 1, 0, 0, 0}},   // beyond 32-bit seconds
        {-1, {1969, 12, 31, 23, 59, 59}},
    };
    for (const auto& c : cases) {
        const UtcTime t = utc_time(c.seconds);
        EXPECT_EQ((std::array{t.year, t.month, t.day, t.hour, t.minute, t.second}),
                  (std::array{c.time.year, c.time.month, c.time.day, c.time.hour, c.time.minute, c.time.second}))
            << c.seconds;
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
