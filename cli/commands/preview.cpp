#include "cli/commands/preview.hpp"

#include "cli/commands/report.hpp"
#include "cli/commands/site.hpp"
#include "site/toolchain.hpp"

namespace zorv::cli {

// The development server's extra arguments: "--open" unless --no-open, then
// "--port" and the port when one is given.
static std::vector<std::string> preview_server_args(const PreviewArgs& args) {
    std::vector<std::string> out;
    if (!args.no_open) out.emplace_back("--open");
    if (args.port) {
        out.emplace_back("--port");
        out.push_back(std::to_string(*args.port));
    }
    return out;
}

void cmd_preview(project::Project& project, const PreviewArgs& args) {
    const site::SiteSyncReport report = prepare_site_content(project);
    if (!site::locate_vitepress(&project)) return preview_html_fallback(project, args.no_open);
    site::serve_site(project, report, preview_server_args(args));
}

}  // namespace zorv::cli
