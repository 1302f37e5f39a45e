#include "cli/commands/preview.hpp"

#include "cli/commands/site.hpp"
#include "platform/error.hpp"
#include "site/toolchain.hpp"

namespace zorv::cli {

namespace {

// What preview shows when no VitePress is found: the HTML report, written to
// the working area and opened. The report half is not connected yet.
void show_html_report_instead(const project::Project&, const PreviewArgs&) {
    throw platform::Error(
        "VitePress no está disponible. Instálalo con `zorv site setup` (compartido), `npm i -g vitepress` "
        "(global) o `npm i -D vitepress` en el proyecto");
}

}  // namespace

std::vector<std::string> preview_server_args(const PreviewArgs& args) {
    std::vector<std::string> out;
    if (!args.no_open) out.emplace_back("--open");
    if (args.port) {
        out.emplace_back("--port");
        out.push_back(std::to_string(*args.port));
    }
    return out;
}

void cmd_preview(project::Project& project, const PreviewArgs& args) {
    prepare_site_content(project);
    if (!site::locate_vitepress(&project)) return show_html_report_instead(project, args);
    site::run_vitepress(project, "dev", preview_server_args(args));
}

}  // namespace zorv::cli
