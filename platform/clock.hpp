#pragma once
// Clocks and calendar times.
// local_date_time and file_time_now are each system's own (clock_posix.cpp,
// clock_windows.cpp); the rest is portable (clock.cpp).
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>

namespace zorv::platform {

// A date and time of day in UTC, as a calendar shows it.
struct UtcTime {
    int year = 1970;
    int month = 1;  // 1 to 12
    int day = 1;    // 1 to 31
    int hour = 0;
    int minute = 0;
    int second = 0;  // 0 to 60 (a leap second)
};

// The UTC calendar time of `seconds` since the Unix epoch.
UtcTime utc_time(std::int64_t seconds);

// The same as the C library's calendar fields (for strftime).
std::tm utc_date_time(std::int64_t seconds);
// The moment `seconds` after the epoch in the local time zone; when given,
// `utc_offset_seconds` receives the zone's offset from UTC at that moment
// (seconds east of UTC).
std::tm local_date_time(std::int64_t seconds, long* utc_offset_seconds = nullptr);

// A file system time stamp (the clock of file modification times).
using FileTime = std::filesystem::file_time_type;

// "Now" on the clock of file modification times, read from the clock the
// system stamps files with, so a file written right after this call is never
// older.
FileTime file_time_now();

// The last modification of the file at `path` (links followed), to the full
// precision the system keeps; nothing when it cannot be read. (The standard
// library's last_write_time keeps whole seconds only on Windows.)
std::optional<FileTime> modified_time(const std::filesystem::path& path);

}  // namespace zorv::platform
