#include "platform/clock.hpp"

#include <time.h>

#include <chrono>

namespace zorv::platform {

UtcTime utc_time(std::int64_t seconds) {
    const auto t = static_cast<time_t>(seconds);
    struct tm tm {};
    ::gmtime_r(&t, &tm);
    return UtcTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

FileTime file_time_now() {
    // The kernel stamps files from the coarse real-time clock.
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &ts);
    auto since_epoch = std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
    std::chrono::sys_time<std::chrono::nanoseconds> sys{since_epoch};
    return std::chrono::time_point_cast<FileTime::duration>(std::chrono::file_clock::from_sys(sys));
}

}  // namespace zorv::platform
