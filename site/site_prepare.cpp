#include "site/site_prepare.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "knowledge/note.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"
#include "project/error.hpp"
#include "project/generated_file.hpp"
#include "project/managed.hpp"
#include "report/markdown_pages.hpp"
#include "report/status.hpp"
#include "site/page_rewrite.hpp"
#include "site/scaffold.hpp"
#include "site/served_links.hpp"
#include "site/site_copy.hpp"
#include "site/site_sync.hpp"
#include "util/site_pages.hpp"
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
// of the docs folder's index.md; a missing page starts as the home heading
// (home_heading).
// A locked page is left alone. Throws CoreError: Validation for a page that is
// not UTF-8 or has broken markers (nothing written), Io.
static void update_index_dashboard(const project::Project& project, std::string_view dashboard) {
    const std::string creation = home_heading(project.config.project.name) + "\n";
    project::update_managed_region_file(project.root, project::docs_path(project) / "index.md", "dashboard",
                                        util::rtrim_unicode_ws(dashboard),
                                        {.creation_text = creation, .is_locked = knowledge::is_locked_note});
}

// The status texts as the site publishes them: each rewritten as a page of
// the docs folder (rewrite_page), since they hold the text of notes, tasks
// and agents (answers, questions, findings' titles and sources). Their links
// are judged against `served`, to which the status pages and the copies'
// pages are added first (the status pages may not be on disk yet), and
// wikilinks lead to the notes' pages as in the notes' copies.
static report::StatusPages site_status_pages(const project::Project& project, report::StatusPages pages,
                                             ServedSite& served, const KnowledgeNotes* notes) {
    add_docs_pages(served, {"estado.md", "hallazgos.md", "preguntas.md", "index.md"});
    std::vector<std::string> keys;
    std::vector<std::string> page_keys;
    if (notes) {
        add_copied_pages(served, "wiki", notes->paths, notes->names.pages);
        for (std::size_t i = 0; i < notes->paths.size() && i < notes->names.pages.size(); ++i) {
            if (!notes->names.pages[i]) continue;
            keys.push_back(notes->paths[i]);
            page_keys.push_back(*notes->names.pages[i]);
        }
    }
    const fs::path spec_source = openspec_specs_dir(project);
    if (project.config.site.include_specs && is_spec_source(spec_source)) add_spec_pages(project, spec_source, served);
    const WikiLinkIndex index = wiki_link_index(keys, page_keys);
    const CopiedPages docs_folder{"", {}, {}};
    ServedLinkMemo memo;
    const std::pair<const char*, std::string*> texts[] = {
        {"index", &pages.dashboard},
        {"estado", &pages.estado},
        {"hallazgos", &pages.hallazgos},
        {"preguntas", &pages.preguntas},
    };
    // The dashboard goes into a region of the home page, which the user
    // keeps: its guard is closed after it.
    for (const auto& [key, text] : texts)
        *text = rewrite_page(*text, {.index = &index,
                                     .place = PagePlace{&docs_folder, key, &served, &memo},
                                     .guard = text == &pages.dashboard ? PageGuard::Region : PageGuard::Page});
    return pages;
}

SiteSyncReport write_site_content(const project::Project& project) {
    // The temporary files a killed run left beside the pages written here.
    const fs::path docs = project::docs_path(project);
    for (const char* name : {"estado.md", "hallazgos.md", "preguntas.md", "index.md"}) {
        platform::remove_dead_temporaries_of(docs / platform::path_from_utf8(name));
    }
    report::ProjectStatus status = report::build_status(project);
    std::optional<std::string> link_folder;
    // The notes the copy publishes and their pages' names, listed once for
    // the links of the findings and for the copy. The status pages written
    // in between are no notes, and their names fold into none a note's page
    // may take.
    // Their names are kept apart from the site's own pages as the site's
    // build names them (after its rewrites, without the pages it leaves out).
    std::optional<KnowledgeNotes> notes;
    ServedSite served = served_site(docs);
    report::WikiPages wiki_pages;
    bool pages_named = false;
    if (project.config.site.include_knowledge) {
        link_folder = "wiki";
        if (platform::is_folder(project::knowledge_path(project))) {
            notes = knowledge_notes(project, served.taken);
            // The findings' links read a name that is not UTF-8 as its
            // replacement: those are named there.
            pages_named = std::all_of(notes->paths.begin(), notes->paths.end(),
                                      [](const std::string& path) { return util::is_valid_utf8(path); });
            for (std::size_t i = 0; pages_named && i < notes->paths.size(); ++i)
                wiki_pages.emplace(notes->paths[i], notes->names.pages[i]);
        }
    }
    const report::StatusPages pages = site_status_pages(
        project, report::render_markdown_texts(status, link_folder, pages_named ? &wiki_pages : nullptr, &served.taken),
        served, notes ? &*notes : nullptr);
    write_status_pages(project, pages);
    update_index_dashboard(project, pages.dashboard);
    SiteSyncReport report = site_sync(project, notes ? &*notes : nullptr);
    // What a status page shows as plain text when VitePress cannot build it.
    const report::StatusPages sources =
        report::render_markdown_sources(status, link_folder, pages_named ? &wiki_pages : nullptr, &served.taken);
    report.status_pages = {
        {"estado.md", sources.estado}, {"hallazgos.md", sources.hallazgos}, {"preguntas.md", sources.preguntas}};
    return report;
}

}  // namespace zorv::site
