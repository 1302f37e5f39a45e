#include "site/site_prepare.hpp"

#include <optional>
#include <string>

#include <fmt/format.h>

#include "knowledge/note.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"
#include "project/error.hpp"
#include "project/generated_file.hpp"
#include "project/managed.hpp"
#include "report/status.hpp"
#include "site/served_links.hpp"
#include "util/text_escape.hpp"
#include "util/utf8_text.hpp"

namespace zorv::site {

namespace fs = std::filesystem;

// Writes the three status pages into the docs folder, each only when its
// text changed. Throws CoreError::Io.
static void write_status_pages(const project::Project& project, const report::StatusPages& pages) {
    const fs::path docs = project::docs_path(project);
    const std::pair<const char*, const std::string*> files[] = {
        {"estado.md", &pages.estado},
        {"hallazgos.md", &pages.hallazgos},
        {"preguntas.md", &pages.preguntas},
    };
    for (const auto& [name, text] : files)
        project::write_generated_file(project.root, docs / platform::path_from_utf8(name), *text);
}

// Puts `dashboard` (trailing white space removed) into the region "dashboard"
// of the docs folder's index.md; a missing page starts as "# <project name>".
// A locked page is left alone. Throws CoreError: Validation for a page that is
// not UTF-8 or has broken markers (nothing written), Io.
static void update_index_dashboard(const project::Project& project, std::string_view dashboard) {
    const std::string creation =
        fmt::format("# {}\n", util::escape_control_and_zero_width_chars(project.config.project.name));
    project::update_managed_region_file(project.root, project::docs_path(project) / "index.md", "dashboard",
                                        util::rtrim_unicode_ws(dashboard),
                                        {.creation_text = creation, .is_locked = knowledge::is_locked_note});
}

SiteSyncReport write_site_content(const project::Project& project) {
    // The temporary files a killed run left beside the pages written here.
    const fs::path docs = project::docs_path(project);
    for (const char* name : {"estado.md", "hallazgos.md", "preguntas.md", "index.md"}) {
        platform::remove_dead_temporaries_of(docs / platform::path_from_utf8(name));
    }
    report::ProjectStatus status = report::build_status(project);
    std::optional<std::string> link_folder;
    // Finding titles link to their notes' pages under the names the copy
    // gives them, kept apart from the site's own pages as the copy does.
    std::optional<ServedSite> served;
    if (project.config.site.include_knowledge) {
        link_folder = "wiki";
        served = served_site(docs);
    }
    report::StatusPages pages = report::render_markdown_pages(status, link_folder, served ? &served->taken : nullptr);
    write_status_pages(project, pages);
    update_index_dashboard(project, pages.dashboard);
    return site_sync(project);
}

}  // namespace zorv::site
