#pragma once
// `zorv preview [--port N] [--no-open]`: prepares the site and serves it with
// the VitePress development server; without VitePress, shows the HTML report.
#include <string>
#include <vector>

#include "cli/args.hpp"
#include "project/project.hpp"

namespace zorv::cli {

void cmd_preview(project::Project& project, const PreviewArgs& args);

}  // namespace zorv::cli
