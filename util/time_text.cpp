#include "util/time_text.hpp"

#include <chrono>
#include <cstdlib>
#include <ctime>

#include <fmt/format.h>

namespace zorv::util {

namespace {

std::string date_text(const std::tm& tm) {
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

}  // namespace

std::string today_utc() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    return date_text(tm);
}

std::string today_local() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    ::localtime_r(&now, &tm);
    return date_text(tm);
}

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
