#include "cli/commands/report.hpp"

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "cli/output.hpp"
#include "cli/terminal_ui.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"
#include "platform/system.hpp"
#include "report/html_report.hpp"
#include "report/markdown_pages.hpp"
#include "report/status.hpp"
#include "site/toolchain.hpp"

namespace zorv::cli {

namespace fs = std::filesystem;

namespace {

bool wants_markdown(const ReportArgs& args) { return args.format == "markdown" && !args.html; }

// Creates the missing parent folders, then replaces the file atomically, so a
// failed write leaves an earlier report whole. The report is made anew from
// the project on every run, so it is not flushed to storage on its own.
void write_report(const fs::path& path, std::string_view text) {
    if (path.has_parent_path()) platform::create_folders(path.parent_path());
    platform::atomic_write(path, text, {.flush = false, .exchange = true});
}

// Opens the written report. Always as an absolute path, so that an --out
// such as "a://b" is never taken for an address.
void open_report(const fs::path& path) {
    fs::path absolute = path;
    try {
        absolute = platform::absolute_path(path);
    } catch (const platform::IoError&) {
    }
    site::open_in_browser(platform::utf8_of(absolute));
}

}  // namespace

// Where the report goes: `--out` as given, else "report.md" (Markdown) or
// "report.html" in the working area.
static fs::path report_output_path(const project::Project& project, const ReportArgs& args) {
    if (args.out) return *args.out;
    return project::workspace_path(project) /
           platform::path_from_utf8(wants_markdown(args) ? "report.md" : "report.html");
}

void cmd_report(project::Project& project, const ReportArgs& args) {
    // A spinner dropped while an error rises erases its line too.
    const report::ProjectStatus status = [&] {
        Spinner spinner = new_spinner("Generando reporte…");
        report::ProjectStatus built = report::build_status(project);
        spinner.finish_and_clear();
        return built;
    }();
    const fs::path out = report_output_path(project, args);
    const std::string text = wants_markdown(args)
                                 ? report::markdown_report(report::render_markdown_pages(status, std::nullopt))
                                 : report::render_html_report(status);
    write_report(out, text);
    // `--out` as given: a relative path keeps "/", a whole one the system's separators.
    print_flushed(fmt::format("reporte: {}\n", terminal_path(out)));
    if (!args.no_open) open_report(out);
}

void preview_html_fallback(const project::Project& project, bool no_open) {
    const fs::path out = project::workspace_path(project) / "report.html";
    {
        Spinner spinner = new_spinner("Generando reporte HTML…");
        write_report(out, report::render_html_report(report::build_status(project)));
        spinner.finish_and_clear();
    }
    print_flushed(
        fmt::format("VitePress no disponible (`zorv site setup` lo instala); mostrando el reporte HTML:\n  {}\n",
                    terminal_path(out)));
    if (!no_open) open_report(out);
}

}  // namespace zorv::cli
