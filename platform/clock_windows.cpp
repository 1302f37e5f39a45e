#include "platform/clock.hpp"

#include <time.h>

namespace zorv::platform {

FileTime file_time_now() {
    // The file clock reads the precise system time that NTFS stamps files from.
    return FileTime::clock::now();
}

std::tm local_date_time(std::int64_t seconds, long* utc_offset_seconds) {
    const auto moment = static_cast<__time64_t>(seconds);
    std::tm tm{};
    ::_localtime64_s(&tm, &moment);
    if (utc_offset_seconds) {
        // The local fields read as if they were UTC, less the moment itself.
        std::tm copy = tm;
        const __time64_t as_utc = ::_mkgmtime64(&copy);
        *utc_offset_seconds = as_utc == -1 ? 0 : static_cast<long>(as_utc - moment);
    }
    return tm;
}

}  // namespace zorv::platform
