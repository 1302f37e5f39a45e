#pragma once
// Regenerating everything the documentation site shows: the status pages
// (estado.md, hallazgos.md, preguntas.md), the "dashboard" region of the
// site's index.md, then the site synchronisation (copies, sidebar, llms.txt).
#include <string_view>

#include "project/project.hpp"
#include "report/markdown_pages.hpp"
#include "site/site_sync.hpp"

namespace zorv::site {

// Writes the three status pages into the docs folder, each only when its
// text changed. Throws CoreError::Io.
void write_status_pages(const project::Project& project, const report::StatusPages& pages);

// Puts `dashboard` (trailing white space removed) into the region "dashboard"
// of the docs folder's index.md; a missing page starts as "# <project name>".
// A locked page is left alone. Throws CoreError: Validation for a page that is
// not UTF-8 or has broken markers (nothing written), Io.
void update_index_dashboard(const project::Project& project, std::string_view dashboard);

// Builds the status record, writes the status pages and the dashboard, then
// synchronises the site. The first error ends it; what was written stays.
SiteSyncReport write_site_content(const project::Project& project);

}  // namespace zorv::site
