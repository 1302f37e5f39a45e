/*
 * Turns a clock reading into date text: the moment is split into calendar fields in UTC or the
 * local zone by the platform's conversion, then written with strftime, with the zone offset
 * appended by hand.
 */
#include "util/time_text.hpp"

#include <chrono>
#include <cstdlib>
#include <ctime>

#include <fmt/format.h>

#include "platform/clock.hpp"

namespace zorv::util {

namespace {

std::string format_tm(const std::tm& tm, const char* format) {
    char buf[64];
    // strftime returns 0 when the text and its terminator do not fit in the 64 bytes, so such a
    // format yields an empty string.
    const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

std::tm now_tm(bool utc) {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    return utc ? platform::utc_date_time(now) : platform::local_date_time(now);
}

}  // namespace

std::string utc_now_text(const char* format) { return format_tm(now_tm(true), format); }

std::string today_utc() { return utc_now_text("%Y-%m-%d"); }

std::string today_local() { return format_tm(now_tm(false), "%Y-%m-%d"); }

std::string local_minutes_with_offset(std::time_t moment) {
    long offset = 0;
    const std::tm tm = platform::local_date_time(moment, &offset);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
    // strftime has no "%:z"; the offset is in seconds east of UTC.
    const long minutes = std::labs(offset) / 60;
    // Example: an offset of -12600 gives 210 minutes, written as "-03:30"; taking labs first keeps
    // the sign out of the hours and minutes.
    return fmt::format("{} {}{:02}:{:02}", buf, offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

}  // namespace zorv::util
