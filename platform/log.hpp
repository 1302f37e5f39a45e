#pragma once
// Diagnostic logging: one line per event on standard error with a UTC
// timestamp, the level, the emitting module ("target", e.g. "zorv::scan") and
// the message. The entry installs it once; any thread may log afterwards.
#include <optional>
#include <string>
#include <string_view>

namespace zorv::platform {

// Whether a filter text (SPDLOG_LEVEL syntax) is valid: comma-separated
// directives, each a level or "target=level" with a non-empty target, the
// level one of trace, debug, info, warn, warning, err, error, critical, off
// (any case); at least one directive, at most 512 bytes, valid UTF-8.
bool is_valid_log_filter(std::string_view filter);

// Whether log lines are coloured, given the NO_COLOR value (if set): yes
// unless it is non-empty; a value that is not valid UTF-8 counts as unset.
bool log_colors_wanted(const std::optional<std::string>& no_color);

// Installs the output. `env_filter` (the SPDLOG_LEVEL value, if set) replaces
// `level_text` ("warn", "info", "debug") when it is a valid filter.
void install_logging(std::string_view level_text, const std::optional<std::string>& env_filter, bool colors);

void log_warn(std::string_view target, std::string_view message);
void log_info(std::string_view target, std::string_view message);

}  // namespace zorv::platform
