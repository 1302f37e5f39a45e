/*
 * POSIX versions of file_time_now and local_date_time, built on the coarse real-time clock and
 * localtime_r.
 */
#include "platform/clock.hpp"

#include <time.h>

#include <chrono>

namespace zorv::platform {

FileTime file_time_now() {
    // The kernel stamps files from the coarse real-time clock.
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &ts);
    auto since_epoch = std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
    std::chrono::sys_time<std::chrono::nanoseconds> sys{since_epoch};
    return std::chrono::time_point_cast<FileTime::duration>(std::chrono::file_clock::from_sys(sys));
}

std::tm local_date_time(std::int64_t seconds, long* utc_offset_seconds) {
    const auto moment = static_cast<std::time_t>(seconds);
    std::tm tm{};
    ::localtime_r(&moment, &tm);
    // tm_gmtoff already holds seconds east of UTC.
    if (utc_offset_seconds) *utc_offset_seconds = tm.tm_gmtoff;
    return tm;
}

}  // namespace zorv::platform
