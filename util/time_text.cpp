#include "util/time_text.hpp"

#include <chrono>
#include <cstdlib>
#include <ctime>

#include <fmt/format.h>

namespace zorv::util {

namespace {

std::string format_tm(const std::tm& tm, const char* format) {
    char buf[64];
    const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

// Days from 1970-01-01 to the given date of the Gregorian calendar.
long long days_from_civil(long long year, unsigned month, unsigned day) {
    year -= month <= 2;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const auto year_of_era = static_cast<unsigned>(year - era * 400);
    const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + static_cast<long long>(day_of_era) - 719468;
}

std::tm now_tm(bool utc) {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    if (utc) {
        ::gmtime_r(&now, &tm);
    } else {
        ::localtime_r(&now, &tm);
    }
    return tm;
}

}  // namespace

std::string utc_now_text(const char* format) { return format_tm(now_tm(true), format); }

std::string today_utc() { return utc_now_text("%Y-%m-%d"); }

std::string today_local() { return format_tm(now_tm(false), "%Y-%m-%d"); }

std::string local_minutes_with_offset(std::time_t moment) {
    std::tm tm{};
    ::localtime_r(&moment, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
    // strftime has no "%:z"; the offset (seconds east of UTC) is the local
    // reading taken as UTC less the moment, which every system can tell.
    const long long local_as_utc =
        days_from_civil(tm.tm_year + 1900LL, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday)) *
            86400 +
        tm.tm_hour * 3600LL + tm.tm_min * 60LL + tm.tm_sec;
    const long offset = static_cast<long>(local_as_utc - static_cast<long long>(moment));
    const long minutes = std::labs(offset) / 60;
    return fmt::format("{} {}{:02}:{:02}", buf, offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

}  // namespace zorv::util
