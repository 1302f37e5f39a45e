#pragma once
// Dates as text.
#include <string>

namespace zorv::util {

// Today's date in UTC as "%Y-%m-%d".
std::string today_utc();

}  // namespace zorv::util
