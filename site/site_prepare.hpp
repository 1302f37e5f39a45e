#pragma once
// Regenerating everything the documentation site shows: the status pages
// (estado.md, hallazgos.md, preguntas.md), the "dashboard" region of the
// site's index.md, then the site synchronisation (copies, sidebar, llms.txt).
#include <string_view>

#include "project/project.hpp"
#include "report/markdown_pages.hpp"
#include "site/site_sync.hpp"

namespace zorv::site {

// Builds the status record, writes the status pages and the dashboard, then
// synchronises the site. The first error ends it; what was written stays.
SiteSyncReport write_site_content(const project::Project& project);

}  // namespace zorv::site
