#pragma once
// Site synchronisation: regenerates what the program owns in the docs folder
// (the `wiki` and `specs` copies, `.vitepress/sidebar.generated.json`) and,
// last, `llms.txt` at the project root. Files that people keep in the docs
// folder are at most read.
#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "project/project.hpp"
#include "site/llms_txt.hpp"

namespace zorv::site {

struct SiteSyncReport {
    // Wikilink targets that matched no note, each once, in order of first occurrence.
    std::vector<std::string> unresolved_links;
    std::size_t knowledge_pages = 0;  // notes copied into `wiki`
    std::size_t spec_pages = 0;       // specs copied into `specs`
    std::size_t sidebar_pages = 0;    // pages linked from the sidebar, each once
    // Notes left out of `wiki` because the site cannot tell their page from
    // another's: each (note left out, note published), paths relative to the
    // project root.
    std::vector<std::pair<std::string, std::string>> notes_left_out;
    // Each page of `wiki` and `specs` (below the docs folder, "/" between its
    // names) with the note or spec it was copied from.
    std::vector<std::pair<std::string, std::filesystem::path>> copies;
    // The status pages written into the docs folder (below it), each with
    // the text it was made of before the site's rewrite: what the site
    // shows as plain text when VitePress cannot build the page.
    std::vector<std::pair<std::string, std::string>> status_pages;
};

// True for a site language whose first two bytes are "en" ("en", "en-GB";
// not "EN").
bool english_titles(const project::Project& project);

// Fails with CoreError::InvalidConfig when the knowledge or OpenSpec folder
// overlaps a generated folder ("paths.knowledge (docs) se solapa con
// docs/wiki, que el sitio regenera") or the docs folder
// (project::check_folder_overlaps, which opening the project already ran).
void check_site_overlap(const project::Project& project);

// Rebuilds `wiki` and `specs` (each only when the configuration includes it;
// an old copy is removed either way), the sidebar and `llms.txt`, in this
// order; the first failure ends the run and what was written stays. Throws
// CoreError: InvalidConfig for overlapping folders, Validation for a
// generated folder the program did not make or broken region markers, Io,
// Json.
SiteSyncReport site_sync(const project::Project& project);
// The same with the notes to copy already listed and named (`notes`, as
// knowledge_notes gives them), when given.
struct KnowledgeNotes;
SiteSyncReport site_sync(const project::Project& project, const KnowledgeNotes* notes);

}  // namespace zorv::site
