#pragma once
// `zorv report [--format html|markdown] [--html] [--out PATH] [--no-open]`:
// writes the project's status as one HTML page (the default) or as the
// Markdown pages, prints where, and opens it. Also the HTML fallback that
// `zorv preview` shows when no VitePress is found.
#include <filesystem>

#include "cli/args.hpp"
#include "project/project.hpp"

namespace zorv::cli {

void cmd_report(project::Project& project, const ReportArgs& args);

// The fallback of `zorv preview` when VitePress cannot be located: builds the
// status record and writes the HTML report to the working area's
// "report.html" under a spinner, prints where, and opens it unless `no_open`.
// Throws the error of building the status or of writing the file.
void preview_html_fallback(const project::Project& project, bool no_open);

}  // namespace zorv::cli
