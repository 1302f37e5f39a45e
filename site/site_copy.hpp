#pragma once
// The folders of the documentation site that the program owns and rebuilds on
// every synchronisation: `wiki` (the copy of the knowledge notes) and `specs`
// (the copy of the OpenSpec capability specs), both inside the docs folder.
//
// A generated folder counts as the program's own when it holds the marker file
// (current or legacy name) or the working area holds `generated-docs`;
// anything else in its place is refused, never deleted. The marker goes into a
// folder before its pages and leaves it last, and pages are replaced in place,
// so a run stopped at any moment leaves a folder that the next run rebuilds
// (or, at worst, an empty one).
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "project/project.hpp"
#include "site/served_links.hpp"
#include "site/sidebar.hpp"
#include "util/url_text.hpp"

namespace zorv::site {

// The generated folders of the docs folder (plain joins, no link resolution).
std::filesystem::path wiki_dir(const project::Project& project);
std::filesystem::path site_specs_dir(const project::Project& project);
// The OpenSpec source: `specs` of the OpenSpec folder.
std::filesystem::path openspec_specs_dir(const project::Project& project);
// Whether the OpenSpec source is a folder the copy reads: one itself, not a
// symbolic link or junction to one (nothing reached through a link is read
// for the site, as no linked note is).
bool is_spec_source(const std::filesystem::path& source);

// Makes a generated folder ready to be rebuilt: an absent folder and the
// program's own folder need nothing here (the copy replaces its pages in
// place and finish_generated_dir removes the rest, so the marker never leaves
// it meanwhile); a folder holding nothing but temporary files of dead
// processes (left by a killed run) is removed. A file or link in its place, a
// folder reached through a symbolic link, or any other folder without the
// marker throws CoreError::Validation "<folder> ya existe y no lo generó
// velmora-doc; …", after removing the temporary files of dead processes
// inside it. A removal failure throws CoreError::Io.
void prepare_generated_dir(const project::Project& project, const std::filesystem::path& folder);

// Ends the rebuild of a generated folder whose copy wrote `pages` (paths below
// the folder): without pages the folder is removed, its markers last;
// otherwise it keeps its marker and every other entry (pages of notes that no
// longer exist, leftovers, links) is removed, links never followed. Throws
// CoreError::Io.
void finish_generated_dir(const project::Project& project, const std::filesystem::path& folder,
                          const std::vector<std::filesystem::path>& pages);

// Copies the knowledge notes (all but `_templates`) into `wiki` with their
// wikilinks converted, collecting the targets that match no note (in listing
// order) and appending the pages' paths below `wiki` to `pages`. The folder is
// created and marked before the first page; the notes are read and written on
// a few threads, each page only when its text changed, replaced atomically but
// not flushed one by one (the copy is made again on every run). Returns the
// number of notes copied. Throws CoreError::Io when a note cannot be read as
// UTF-8 text or a copy cannot be written (the first such note in listing
// order); the pages written stay, in a marked folder. When `titles` is given,
// the title of each note and of each page written is kept there.
// Pages are named with util::site_page_names, so that the site never builds
// two notes as one page; a note that cannot be told apart from another is
// not copied, and when `left_out` is given it gets the pair (note left out,
// note published in its place, or the page of the docs folder it cannot be
// told apart from). `sources`, when given, gets the note of each page
// appended to `pages`, in the same order. With `site`, no page takes a name
// that the site's build would fold into one of the site's other pages'
// (ServedSite::taken), the pages are added to it, and absolute links stay
// only when the site serves them (served_link_target).
// `notes`, when given, are the notes to copy and their pages' names, as
// knowledge_notes gives them with the site's `taken` names: the knowledge
// folder is then not listed again.
struct KnowledgeNotes;
std::size_t copy_knowledge_to_site(
    const project::Project& project, const std::filesystem::path& wiki, std::vector<std::string>& unresolved,
    std::vector<std::filesystem::path>& pages, PageTitles* titles = nullptr,
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>>* left_out = nullptr,
    std::vector<std::filesystem::path>* sources = nullptr, ServedSite* site = nullptr,
    const KnowledgeNotes* notes = nullptr);

// The notes the copy publishes: every "*.md" file of the knowledge folder
// but those of `_templates`, in listing order, each with its path below the
// folder ("/" between its names, no extension) and the name of its page
// (util::site_page_names with the site's other pages' module names `taken`,
// ServedSite::taken).
struct KnowledgeNotes {
    std::vector<std::filesystem::path> files;
    std::vector<std::string> paths;
    util::SitePageNames names;
};
KnowledgeNotes knowledge_notes(const project::Project& project,
                               const std::unordered_map<std::string, std::string>& taken);

// Copies `<capability>/spec.md` of the OpenSpec source into `specs` as
// `<capability>.md`, the folder marked before its first page, each page
// written only when its text changed, and appends the pages' names to `pages`
// (and, when `sources` is given, the spec of each to it).
// A spec that is a symbolic link or junction, or lies in one (its
// capability's folder), is not published, wherever it leads. Returns the number of specs copied. Throws CoreError::Io when the
// source cannot be listed or a spec read or written.
// With `site` (to which add_spec_pages added the specs' pages), names and
// links are chosen as for the knowledge copy; `listed`, when given, is what
// add_spec_pages listed there, and the source is not listed again.
struct SpecPages;
std::size_t copy_openspec_specs(const project::Project& project, const std::filesystem::path& source,
                                const std::filesystem::path& specs, std::vector<std::filesystem::path>& pages,
                                std::vector<std::filesystem::path>* sources = nullptr, const ServedSite* site = nullptr,
                                const SpecPages* listed = nullptr);

// The capabilities whose specs the copy publishes (in byte order) and the
// names of their pages.
struct SpecPages {
    std::vector<std::string> names;
    util::SitePageNames served;
};
// Adds to `site` the pages that copy_openspec_specs would publish from
// `source`, so that the knowledge copy, made first, knows them, and returns
// them; nothing when the source cannot be listed.
std::optional<SpecPages> add_spec_pages(const project::Project& project, const std::filesystem::path& source,
                                        ServedSite& site);

}  // namespace zorv::site
