#pragma once
// `zorv site`: `setup` installs VitePress once per user in the shared folder;
// `sync` prepares the site; `dev` and `build` prepare it and run VitePress on it.
#include <string>

#include "cli/args.hpp"
#include "project/project.hpp"
#include "site/site_sync.hpp"

namespace zorv::cli {

// Installs `vitepress@<version>` with npm into the shared folder under the
// per-user folder (Node 18 or newer required), under a spinner, and prints
// where it went. Needs no project.
void site_setup(const std::string& version);

// Runs a `site` subcommand on the project.
void cmd_site(project::Project& project, SiteCommand command);

// The preparation that `site dev`, `site build`, `preview` and `check --site`
// run before VitePress serves or builds the site; returns what it published.
site::SiteSyncReport prepare_site_content(const project::Project& project);

}  // namespace zorv::cli
