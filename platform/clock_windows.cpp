#include "platform/clock.hpp"

#include <time.h>

namespace zorv::platform {

UtcTime utc_time(std::int64_t seconds) {
    const __time64_t t = seconds;
    struct tm tm {};
    ::_gmtime64_s(&tm, &t);
    return UtcTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

FileTime file_time_now() {
    // The file clock reads the precise system time that NTFS stamps files from.
    return FileTime::clock::now();
}

}  // namespace zorv::platform
