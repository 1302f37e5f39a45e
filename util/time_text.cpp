#include "util/time_text.hpp"

#include <chrono>
#include <ctime>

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

}  // namespace zorv::util
