#pragma once
// `zorv preview [--port N] [--no-open]`: prepares the site and serves it with
// the VitePress development server; without VitePress, shows the HTML report.
#include <string>
#include <vector>

#include "cli/args.hpp"
#include "project/project.hpp"

namespace zorv::cli {

// The development server's extra arguments: "--open" unless --no-open, then
// "--port" and the port when one is given.
std::vector<std::string> preview_server_args(const PreviewArgs& args);

void cmd_preview(project::Project& project, const PreviewArgs& args);

}  // namespace zorv::cli
