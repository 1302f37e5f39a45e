#include "platform/clock.hpp"

#include <windows.h>

#include <time.h>

#include <algorithm>

namespace zorv::platform {

namespace {

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kEpochTicks = 116444736000000000LL;
constexpr std::int64_t kTicksPerSecond = 10000000LL;
// The moments SYSTEMTIME can hold: from 1601 to the end of 30827.
constexpr std::int64_t kFirstSecond = -kEpochTicks / kTicksPerSecond;
constexpr std::int64_t kLastSecond = 910670515199LL;

// The system's time zone, with the rules it keeps for each year; read once.
const DYNAMIC_TIME_ZONE_INFORMATION* system_zone() {
    static const auto zone = [] {
        std::pair<DYNAMIC_TIME_ZONE_INFORMATION, bool> read{};
        read.second = ::GetDynamicTimeZoneInformation(&read.first) != TIME_ZONE_ID_INVALID;
        return read;
    }();
    return zone.second ? &zone.first : nullptr;
}

std::int64_t ticks_of(const SYSTEMTIME& time, bool& ok) {
    FILETIME file{};
    ok = ::SystemTimeToFileTime(&time, &file) != FALSE;
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(file.dwHighDateTime) << 32) | file.dwLowDateTime);
}

// The zone's offset from UTC at `seconds` after the epoch, as the time-zone
// API gives it (the year's own daylight-saving rules included); nothing when
// the system cannot tell.
std::optional<long> zone_offset(std::int64_t seconds) {
    const DYNAMIC_TIME_ZONE_INFORMATION* zone = system_zone();
    if (zone == nullptr) return std::nullopt;
    // Moments beyond what the API takes get the offset of the nearest one it does.
    const std::int64_t moment = std::clamp(seconds, kFirstSecond, kLastSecond);
    const auto ticks = static_cast<std::uint64_t>(moment * kTicksPerSecond + kEpochTicks);
    const FILETIME file{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME utc{}, local{};
    if (!::FileTimeToSystemTime(&file, &utc)) return std::nullopt;
    // The zone's rules for that year (the older call below, unlike
    // SystemTimeToTzSpecificLocalTimeEx, is also there under wine).
    TIME_ZONE_INFORMATION year_zone{};
    if (!::GetTimeZoneInformationForYear(utc.wYear, const_cast<DYNAMIC_TIME_ZONE_INFORMATION*>(zone), &year_zone)) {
        return std::nullopt;
    }
    if (!::SystemTimeToTzSpecificLocalTime(&year_zone, &utc, &local)) return std::nullopt;
    bool ok = false;
    const std::int64_t local_ticks = ticks_of(local, ok);
    if (!ok) return std::nullopt;
    return static_cast<long>((local_ticks - static_cast<std::int64_t>(ticks)) / kTicksPerSecond);
}

}  // namespace

FileTime file_time_now() {
    // Files are stamped from the system time as it stood at the last timer
    // tick (under wine, from the host's coarse clock), which trails the
    // precise clock by up to a tick: the moment is taken a tick early, so that
    // a file written afterwards never looks older than it.
    constexpr auto kTick = std::chrono::milliseconds(16);
    return FileTime::clock::now() - kTick;
}

std::tm local_date_time(std::int64_t seconds, long* utc_offset_seconds) {
    if (const auto offset = zone_offset(seconds)) {
        // The local calendar fields are those of UTC at the shifted moment.
        std::tm tm = utc_date_time(seconds + *offset);
        const DYNAMIC_TIME_ZONE_INFORMATION* zone = system_zone();
        tm.tm_isdst = *offset != -(zone->Bias + zone->StandardBias) * 60L ? 1 : 0;
        if (utc_offset_seconds) *utc_offset_seconds = *offset;
        return tm;
    }
    // The C runtime's reading of the zone, when the system gives none.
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
