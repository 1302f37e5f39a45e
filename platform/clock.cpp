/*
 * Turns seconds since the Unix epoch into calendar fields with the std::chrono civil calendar, and
 * reads file modification times at full precision. utc_date_time builds on utc_time and adds the
 * weekday and day of the year that std::tm needs.
 */
#include "platform/clock.hpp"

#include <chrono>

#include "platform/file_status.hpp"

namespace zorv::platform {

UtcTime utc_time(std::int64_t seconds) {
    using namespace std::chrono;
    const sys_seconds time{std::chrono::seconds(seconds)};
    // floor, not truncation: -1 falls on 1969-12-31 and leaves 86399 seconds, which is 23:59:59.
    const sys_days day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{time - day};
    return UtcTime{static_cast<int>(date.year()),
                   static_cast<int>(static_cast<unsigned>(date.month())),
                   static_cast<int>(static_cast<unsigned>(date.day())),
                   static_cast<int>(clock.hours().count()),
                   static_cast<int>(clock.minutes().count()),
                   static_cast<int>(clock.seconds().count())};
}

std::tm utc_date_time(std::int64_t seconds) {
    using namespace std::chrono;
    const UtcTime time = utc_time(seconds);
    const sys_days day = floor<days>(sys_seconds{std::chrono::seconds(seconds)});
    const year_month_day date{day};
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0.
    tm.tm_year = time.year - 1900;
    tm.tm_mon = time.month - 1;
    tm.tm_mday = time.day;
    tm.tm_hour = time.hour;
    tm.tm_min = time.minute;
    tm.tm_sec = time.second;
    tm.tm_wday = static_cast<int>(weekday{day}.c_encoding());
    // Days since January 1 of the same year, so 2024-02-29 gives 59.
    tm.tm_yday = static_cast<int>((day - sys_days{date.year() / January / 1}).count());
    return tm;
}

std::optional<FileTime> modified_time(const std::filesystem::path& path) {
    const FileStatus status = file_status_or_missing(path);
    if (!status.exists()) return std::nullopt;
    // Seconds and nanoseconds are joined before the cast, so the fraction the system reports is
    // kept.
    const std::chrono::sys_time<std::chrono::nanoseconds> sys{std::chrono::seconds(status.modified_seconds) +
                                                              std::chrono::nanoseconds(status.modified_nanoseconds)};
    return std::chrono::time_point_cast<FileTime::duration>(std::chrono::file_clock::from_sys(sys));
}

}  // namespace zorv::platform
