#include "platform/clock.hpp"

#include <gtest/gtest.h>

#include <array>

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

}  // namespace
}  // namespace zorv::platform
