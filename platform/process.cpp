// The parts of the process runners that are the same on every system (see
// platform/process_steps.hpp).
#include <algorithm>

#include "platform/memory.hpp"
#include "platform/process_steps.hpp"

namespace zorv::platform::process_steps {

namespace {

// A captured stream that outgrows this is given room up to its cap at once,
// when the cap is at most kLargestReserve.
constexpr std::size_t kDirectGrowth = 64 * 1024;
constexpr std::size_t kLargestReserve = 64 * 1024 * 1024;
// Time-outs longer than this count as no time-out (the deadline would not fit the clock).
constexpr auto kLongestTimeout = std::chrono::hours(24 * 365 * 100);

}  // namespace

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

bool can_be_passed(const ProcessOptions& options) {
    if (has_nul(options.program)) return false;
    for (const auto& a : options.args) {
        if (has_nul(a)) return false;
    }
    for (const auto& [k, v] : options.env) {
        if (k.empty() || has_nul(k) || k.find('=') != std::string::npos || has_nul(v)) return false;
    }
    return !options.cwd ||
           options.cwd->native().find(std::filesystem::path::value_type{}) == std::filesystem::path::string_type::npos;
}

RunDeadlines::RunDeadlines(const ProcessOptions& options, Clock::time_point start)
    : stop_grace_(std::clamp<milliseconds>(options.stop_grace, milliseconds(0), kLongestTimeout)) {
    if (options.timeout) {
        const auto t = std::max(*options.timeout, milliseconds(0));
        if (t <= kLongestTimeout) deadline_ = start + t;
    }
}

std::optional<Clock::time_point> RunDeadlines::earliest(std::optional<Clock::time_point> wake) const {
    // Just past the time-out, which counts as passed only once `now` is beyond it.
    if (deadline_) wake = wake ? std::min(*wake, *deadline_ + milliseconds(1)) : *deadline_ + milliseconds(1);
    if (stop_deadline_) wake = wake ? std::min(*wake, *stop_deadline_) : *stop_deadline_;
    return wake;
}

long long wait_milliseconds(milliseconds wait) { return std::clamp<long long>(wait.count(), 0, kLongestWait.count()); }

void OutputSink::keep(const char* data, std::size_t n) {
    std::size_t room = bytes->size() < limit ? limit - bytes->size() : 0;
    std::size_t take = std::min(room, n);
    if (bytes->capacity() - bytes->size() < take && bytes->size() + take > kDirectGrowth && limit <= kLargestReserve) {
        // Large output: one block up to the cap instead of copies at every
        // doubling (pages never written cost nothing).
        bytes->reserve(limit);
        advise_huge_pages(bytes->data(), bytes->capacity());
    }
    bytes->append(data, take);
    if (n > take) *truncated = true;
}

}  // namespace zorv::platform::process_steps
