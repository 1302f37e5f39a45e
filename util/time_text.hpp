#pragma once
// Dates as text.
#include <ctime>
#include <string>

namespace zorv::util {

// The current UTC time in a strftime format (at most 63 bytes of text).
std::string utc_now_text(const char* format);
// Today's date in UTC as "%Y-%m-%d".
std::string today_utc();
// Today's date in the local time zone as "%Y-%m-%d".
std::string today_local();
// A moment in the local time zone as "%Y-%m-%d %H:%M" followed by a space and
// the zone's offset from UTC as sign, hours, colon and minutes ("+01:00",
// "-03:30").
std::string local_minutes_with_offset(std::time_t moment);

}  // namespace zorv::util
