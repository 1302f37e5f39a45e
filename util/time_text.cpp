#include "util/time_text.hpp"

#include <chrono>
#include <cstdlib>
#include <ctime>

#include <fmt/format.h>

namespace zorv::util {

namespace {

std::string format_tm(const std::tm& tm, const char* format) {
    char buf[64];
    const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

std::tm now_tm(bool utc) {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    if (utc) {
        ::gmtime_r(&now, &tm);
    } else {
        ::localtime_r(&now, &tm);
    }
    return tm;
}

}  // namespace

std::string utc_now_text(const char* format) { return format_tm(now_tm(true), format); }

std::string today_utc() { return utc_now_text("%Y-%m-%d"); }

std::string today_local() { return format_tm(now_tm(false), "%Y-%m-%d"); }

std::string local_minutes_with_offset(std::time_t moment) {
    std::tm tm{};
    ::localtime_r(&moment, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
    // strftime has no "%:z"; the offset comes from tm_gmtoff (seconds east of UTC).
    const long offset = tm.tm_gmtoff;
    const long minutes = std::labs(offset) / 60;
    return fmt::format("{} {}{:02}:{:02}", buf, offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

}  // namespace zorv::util
