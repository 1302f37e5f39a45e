#include "cli/app.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "cli/args.hpp"
#include "cli/definition.hpp"
#include "cli/dispatch.hpp"
#include "cli/parser.hpp"
#include "cli/progress.hpp"
#include "platform/console.hpp"
#include "platform/error.hpp"
#include "platform/log.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "platform/terminal.hpp"
#include "util/text_escape.hpp"

namespace zorv::cli {

namespace {

void write_text(std::FILE* stream, const std::string& text) {
    platform::write_text(stream, text);
    std::fflush(stream);
}

std::optional<std::string> env(const char* name) { return platform::environment_value(name); }

// Parses and reads the command line. Returns the exit code when the process
// must end here (help, version, usage error).
std::optional<int> parse_cli(int argc, char** argv, std::optional<Cli>& cli) {
    const std::string bin = program_name(argc > 0 ? argv[0] : "zorv");
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

    ParseOutcome outcome = parse_command_line(cli_definition(), bin, args);
    if (!outcome.matches) {
        write_text(outcome.exit.stream == OutStream::Stdout ? stdout : stderr, outcome.exit.text);
        return outcome.exit.code;
    }
    try {
        cli.emplace(read_cli(*outcome.matches));
    } catch (const UsageError& e) {
        write_text(stderr, render_usage_error(cli_definition(), bin, e.what()));
        return 2;
    }
    return std::nullopt;
}

// An error report with the control characters of each of its lines made
// visible: its messages name files, adapters and tasks of the repository.
std::string visible_report(const std::string& report) {
    std::string out;
    std::size_t start = 0;
    while (start < report.size()) {
        std::size_t nl = report.find('\n', start);
        if (nl == std::string::npos) nl = report.size();
        out += util::escape_control_chars(std::string_view(report).substr(start, nl - start));
        if (nl < report.size()) out += '\n';
        start = nl + 1;
    }
    return out;
}

}  // namespace

std::string_view level_text(unsigned verbose) {
    if (verbose == 0) return "warn";
    if (verbose == 1) return "info";
    return "debug";
}

int run_main(int argc, char** argv) {
    platform::ignore_sigpipe();
    try {
        std::optional<Cli> cli;
        if (auto code = parse_cli(argc, argv, cli)) return *code;

        const std::string_view level = level_text(cli->verbose);
        set_progress_enabled(
            decide_progress(cli->verbose, env("ZORV_NO_PROGRESS").has_value(), platform::stderr_is_terminal()));
        platform::install_logging(level, env("SPDLOG_LEVEL"), platform::log_colors_wanted(env("NO_COLOR")));

        dispatch_command(std::move(cli->command), std::move(cli->project));
        return 0;
    } catch (const platform::Interrupted& stopped) {
        // Stopped by the user (Ctrl-C) while a child ran: no error report.
        std::fflush(stdout);
        std::fflush(stderr);
        return 128 + stopped.signal;
    } catch (...) {
        write_text(stderr, visible_report(platform::render_error_report(platform::Error::from_current())));
        return 1;
    }
}

}  // namespace zorv::cli
