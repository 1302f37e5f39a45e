#include "util/time_text.hpp"

#include <chrono>
#include <ctime>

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

}  // namespace zorv::util
