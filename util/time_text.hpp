#pragma once
// Dates as text.
#include <string>

namespace zorv::util {

// The current UTC time in a strftime format (at most 63 bytes of text).
std::string utc_now_text(const char* format);
// Today's date in UTC as "%Y-%m-%d".
std::string today_utc();
// Today's date in the local time zone as "%Y-%m-%d".
std::string today_local();

}  // namespace zorv::util
