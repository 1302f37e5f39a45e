/*
 * Sets up spdlog output: every named logger writes through one shared sink. That sink formats each
 * line, optionally wraps the level name in ANSI colour codes and writes the line whole to standard
 * error. install_logging replaces the sink, installs the default logger and the line pattern, and
 * applies either a checked per-target filter or a single level. Loggers for targets are made on
 * first use under a mutex and registered with spdlog, so later calls get the same one. A logger
 * made before install_logging keeps the sink it was built with.
 */
#include "platform/log.hpp"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/cfg/helpers.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "platform/console.hpp"

namespace zorv::platform {

namespace {

std::mutex g_mutex;
// Replaced by install_logging, or created without colours by default_sink if logging is used
// first.
spdlog::sink_ptr g_sink;  // shared by every target's logger

// Strips spaces, tabs, CR and LF from both ends; empty or all-blank input gives an empty string.
// For example, "  debug \n" gives "debug".
std::string trim(std::string_view s) {
    const char* ws = " \t\r\n";
    auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(ws);
    return std::string(s.substr(b, e - b + 1));
}

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        // The lead byte sets the sequence length: under 0x80 one byte, 110xxxxx two, 1110xxxx
        // three, 11110xxx four. A stray continuation byte or 0xF8 and above gives 0 and fails. For
        // example, C3 A9 has C3>>5 == 6, so it is two bytes long, and A9 & 0xC0 == 0x80 passes.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += len;
    }
    return true;
}

// Taken by value so it can be lowercased in place, ASCII letters only. "WARN" becomes "warn", and
// the long spellings "warning" and "error" are accepted along with spdlog's short names.
bool valid_level(std::string level) {
    for (auto& c : level) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    static const char* names[] = {"trace", "debug", "info", "warn", "warning", "err", "error", "critical", "off"};
    for (const char* n : names) {
        if (level == n) return true;
    }
    return false;
}

// Each line goes to standard error whole (write_text: on a Windows console as
// one text, never byte by byte), its level coloured as spdlog's colour sink
// colours it. Colours are ANSI sequences on every system (on Windows the
// console shows them in its virtual-terminal mode).
class StderrSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit StderrSink(bool colors) : colors_(colors) {}

protected:
    // The formatter sets color_range_start and color_range_end around the %^...%$ part of the
    // pattern, which is the level name. When they are equal there is nothing to colour.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        const std::string_view text(formatted.data(), formatted.size());
        std::string line;
        if (colors_ && msg.color_range_end > msg.color_range_start) {
            line.append(text.substr(0, msg.color_range_start));
            line.append(level_color(msg.level));
            line.append(text.substr(msg.color_range_start, msg.color_range_end - msg.color_range_start));
            // The colour is ended right after the level, so the rest of the line is plain.
            line.append("\033[m");
            line.append(text.substr(msg.color_range_end));
        } else {
            line.assign(text);
        }
        // Flushing after every line makes each one appear at once, even if stderr is buffered.
        write_text(stderr, line);
        std::fflush(stderr);
    }
    void flush_() override { std::fflush(stderr); }

private:
    static std::string_view level_color(spdlog::level::level_enum level) {
        switch (level) {
            case spdlog::level::trace: return "\033[37m";
            case spdlog::level::debug: return "\033[36m";
            case spdlog::level::info: return "\033[32m";
            case spdlog::level::warn: return "\033[33m\033[1m";
            case spdlog::level::err: return "\033[31m\033[1m";
            case spdlog::level::critical: return "\033[1m\033[41m";
            default: return "\033[m";
        }
    }

    bool colors_;
};

// Only called from logger_for with g_mutex held.
spdlog::sink_ptr default_sink() {
    if (!g_sink) {
        auto sink = std::make_shared<StderrSink>(false);
        g_sink = sink;
    }
    return g_sink;
}

std::shared_ptr<spdlog::logger> logger_for(std::string_view target) {
    std::lock_guard lock(g_mutex);
    std::string name(target);
    // The lookup and the registration both happen under the mutex, so two threads cannot both miss
    // the lookup and register the same name twice.
    if (auto existing = spdlog::get(name)) return existing;
    auto logger = std::make_shared<spdlog::logger>(name, default_sink());
    spdlog::initialize_logger(logger);  // registers it with the configured level
    return logger;
}

}  // namespace

bool is_valid_log_filter(std::string_view filter) {
    // Filters longer than 512 bytes or not valid UTF-8 are refused before parsing.
    if (filter.size() > 512 || !valid_utf8(filter)) return false;
    std::size_t count = 0;
    std::size_t start = 0;
    // The test `start <= size` lets a trailing comma yield a last, empty part, which is skipped.
    // For example, "info, net=debug," gives a bare level, a target pair and an empty part: count
    // 2, valid. ",," counts 0 and "=debug" has an empty target, so both are refused.
    while (start <= filter.size()) {
        auto comma = filter.find(',', start);
        std::string_view part =
            filter.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        std::string directive = trim(part);
        if (!directive.empty()) {
            auto eq = directive.find('=');
            if (eq == std::string::npos) {
                if (!valid_level(directive)) return false;
            } else {
                std::string target = trim(std::string_view(directive).substr(0, eq));
                std::string level = trim(std::string_view(directive).substr(eq + 1));
                if (target.empty() || !valid_level(level)) return false;
            }
            ++count;
        }
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return count > 0;
}

bool log_colors_wanted(const std::optional<std::string>& no_color) {
    // Colours stay on when the value is unset, empty or not valid UTF-8. Any other value, such as
    // "1", turns them off.
    return !no_color || no_color->empty() || !valid_utf8(*no_color);
}

void install_logging(std::string_view level_text, const std::optional<std::string>& env_filter, bool colors) {
    {
        std::lock_guard lock(g_mutex);
        g_sink = std::make_shared<StderrSink>(colors);
    }
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("zorv", g_sink));
    // Lines end in "\n" on every system (spdlog's default on Windows is "\r\n").
    spdlog::set_formatter(std::make_unique<spdlog::pattern_formatter>("%Y-%m-%dT%H:%M:%S.%fZ %^%l%$ %n: %v",
                                                                      spdlog::pattern_time_type::utc, "\n"));
    // An invalid filter is ignored, and the plain level_text applies instead.
    if (env_filter && is_valid_log_filter(*env_filter)) {
        // load_levels applies each "target=level" pair to that logger, and a bare level to all of
        // them.
        spdlog::cfg::helpers::load_levels(*env_filter);
    } else {
        spdlog::set_level(spdlog::level::from_str(std::string(level_text)));
    }
}

// The message is passed as a "{}" argument, so braces in it are printed as they are and not parsed
// as format fields.
void log_warn(std::string_view target, std::string_view message) { logger_for(target)->warn("{}", message); }
void log_info(std::string_view target, std::string_view message) { logger_for(target)->info("{}", message); }

}  // namespace zorv::platform
