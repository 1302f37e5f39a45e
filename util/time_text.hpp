#pragma once
// Dates as text.
#include <string>

namespace zorv::util {

// Today's date in UTC as "%Y-%m-%d".
std::string today_utc();
// Today's date in the local time zone as "%Y-%m-%d".
std::string today_local();

}  // namespace zorv::util
