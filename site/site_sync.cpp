/*
 * Regenerates the parts of the site that the program writes, in a fixed order: leftover
 * temporaries are removed, folder overlaps are checked, the map of served pages is built, then the
 * wiki copy, the specs copy, the sidebar JSON and llms.txt are written. The shared ServedSite and
 * PageTitles carry page names and note titles from the copies into link resolution, the sidebar
 * and llms.txt. Because of that, both copies must finish before the sidebar and llms.txt are
 * written. Each copy fills a pages vector and a sources vector that are paired by index into the
 * report.
 */
#include "site/site_sync.hpp"

#include <fmt/format.h>

#include "platform/fs.hpp"
#include "platform/path_text.hpp"
#include "project/config.hpp"
#include "project/error.hpp"
#include "project/generated_file.hpp"
#include "site/served_links.hpp"
#include "site/sidebar.hpp"
#include "site/site_copy.hpp"

namespace zorv::site {

namespace fs = std::filesystem;

// A case-sensitive prefix test on the configured language: "en-GB" and "english" pass, while "EN"
// and "e" fail.
bool english_titles(const project::Project& project) { return project.config.project.language.starts_with("en"); }

void check_site_overlap(const project::Project& project) {
    project::check_folder_overlaps(project.root, project.config);
}

SiteSyncReport site_sync(const project::Project& project) { return site_sync(project, nullptr); }

SiteSyncReport site_sync(const project::Project& project, const KnowledgeNotes* notes) {
    SiteSyncReport report;
    const bool english = english_titles(project);
    // The temporary files a killed run left beside the files written below
    // go first, whether or not this run writes those files or stops early.
    const fs::path docs = project::docs_path(project);
    platform::remove_dead_temporaries_of(docs / ".vitepress" / "sidebar.generated.json");
    platform::remove_dead_temporaries_of(project.root / "llms.txt");
    check_site_overlap(project);

    // The site's pages, the copies' included, for the names of the copies'
    // pages and the links of their pages.
    ServedSite served = served_site(docs);
    const fs::path spec_source = openspec_specs_dir(project);
    // Specs are copied only when the configuration asks for them and the OpenSpec folder is a spec
    // source. Otherwise spec_pages stays empty and the specs copy below receives a null pointer.
    const bool copies_specs = project.config.site.include_specs && is_spec_source(spec_source);
    std::optional<SpecPages> spec_pages;
    if (copies_specs) spec_pages = add_spec_pages(project, spec_source, served);

    const fs::path wiki = wiki_dir(project);
    // Runs even when knowledge is left out. In that case finish_generated_dir receives an empty
    // page list for the wiki folder.
    prepare_generated_dir(project, wiki);
    std::vector<fs::path> pages;
    // The titles of the notes and their pages, for the sidebar and llms.txt.
    PageTitles titles;
    if (project.config.site.include_knowledge && platform::is_folder(project::knowledge_path(project))) {
        std::vector<std::pair<fs::path, fs::path>> left_out;
        std::vector<fs::path> sources;
        report.knowledge_pages = copy_knowledge_to_site(project, wiki, report.unresolved_links, pages, &titles,
                                                        &left_out, &sources, &served, notes);
        // Pages and sources are paired by position, stopping at the shorter of the two lists.
        for (std::size_t i = 0; i < pages.size() && i < sources.size(); ++i)
            report.copies.emplace_back("wiki/" + platform::generic_utf8_of(pages[i]), sources[i]);
        for (const auto& [dropped, kept] : left_out) {
            report.notes_left_out.emplace_back(project::project_rel_path(project, dropped),
                                               project::project_rel_path(project, kept));
        }
    }
    finish_generated_dir(project, wiki, pages);

    const fs::path specs = site_specs_dir(project);
    prepare_generated_dir(project, specs);
    // The vector is reused for the specs copy, so it is cleared here; otherwise the specs folder
    // would be finished with the wiki's pages.
    pages.clear();
    if (copies_specs) {
        std::vector<fs::path> sources;
        report.spec_pages = copy_openspec_specs(project, spec_source, specs, pages, &sources, &served,
                                                spec_pages ? &*spec_pages : nullptr);
        for (std::size_t i = 0; i < pages.size() && i < sources.size(); ++i)
            report.copies.emplace_back("specs/" + platform::generic_utf8_of(pages[i]), sources[i]);
    }
    finish_generated_dir(project, specs, pages);

    // Built only after both copies have finished, so the sidebar reads the docs folder with the
    // new pages and the titles gathered by the knowledge copy.
    const Sidebar sidebar = build_sidebar(docs, english, titles);
    report.sidebar_pages = sidebar.pages;
    std::string json = write_sidebar_json(sidebar);
    project::write_generated_file(project.root, docs / ".vitepress" / "sidebar.generated.json", json);

    write_llms_txt(project, titles);
    return report;
}

}  // namespace zorv::site
