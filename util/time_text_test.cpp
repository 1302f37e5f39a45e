#include "util/time_text.hpp"

#include <gtest/gtest.h>

#include <ctime>

#include "tests/support/env.hpp"

namespace zorv::util {
namespace {

TEST(LocalMinutesWithOffset, SignHoursAndMinutesOfTheZone) {
#ifdef _WIN32
    GTEST_SKIP() << "the time zone comes from the system's settings, not from TZ (Windows)";
#endif
    struct Case {
        const char* tz;
        const char* text;
    };
    // POSIX zone strings: no time zone database needed. Their offset sign is
    // the opposite of the usual one ("XST-5:30" is five and a half hours east).
    const Case cases[] = {
        {"UTC0", "1970-01-02 10:17 +00:00"},
        {"XST-5:30", "1970-01-02 15:47 +05:30"},
        {"NST3:30", "1970-01-02 06:47 -03:30"},
        {"YST-13:45", "1970-01-03 00:02 +13:45"},
    };
    const std::time_t moment = 86400 + 10 * 3600 + 17 * 60 + 59;
    {
        zorv::testing::ScopedEnv env({"TZ"});
        for (const auto& c : cases) {
            zorv::testing::ScopedEnv::set("TZ", c.tz);
            ::tzset();
            EXPECT_EQ(local_minutes_with_offset(moment), c.text) << c.tz;
        }
    }
    ::tzset();
}

}  // namespace
}  // namespace zorv::util
