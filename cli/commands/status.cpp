#include "cli/commands/status.hpp"

#include <cstdio>

#include "report/status_json.hpp"
#include "platform/console.hpp"

namespace zorv::cli {

// The text printed for `format`: "json" exactly gives the document, anything
// else the summary line; both end with a line feed.
static std::string render_status(const report::ProjectStatus& status, const std::string& format) {
    return format == "json" ? report::status_json(status) : report::status_line(status);
}

void cmd_status(const project::Project& project, const StatusArgs& args) {
    const std::string text = render_status(report::build_status(project), args.format);
    platform::write_text(stdout, text);
    std::fflush(stdout);
}

}  // namespace zorv::cli
