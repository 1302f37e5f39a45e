#pragma once
// The navigation tree of the documentation site, built from the Markdown pages
// present in the docs folder and stored as `.vitepress/sidebar.generated.json`,
// which the site configuration imports. Page links carry no extension (clean
// URLs). Each page carries the navigation of its own part of the site: the
// theme picks, for a page, the part whose address prefix is the longest that
// its path starts with, so a knowledge note is shown beside the notes of its
// own section, never beside every note of the base. Also the title of a page
// (`note_title`), which llms.txt reuses.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/path_text.hpp"

namespace zorv::site {

struct SidebarItem {
    std::string text;
    std::string link;
    // For the entry of a folder on the way to the pages shown: that folder's
    // own entries. Empty for a page.
    std::vector<SidebarItem> items;
};

struct SidebarGroup {
    std::string text;
    bool collapsed = false;
    std::vector<SidebarItem> items;  // never empty
};

// A row of the sidebar: a file or folder name of the docs folder with its
// Spanish and English titles.
struct SidebarRow {
    std::string_view name;
    std::string_view spanish;
    std::string_view english;
};

// The documentation folders that people write, in sidebar order.
inline constexpr SidebarRow DOC_SECTIONS[] = {
    {"tutorials", "Tutoriales", "Tutorials"},
    {"guides", "Guías", "Guides"},
    {"user-manual", "Manual de usuario", "User manual"},
    {"reference", "Referencia", "Reference"},
    {"explanation", "Explicación", "Explanation"},
};

// The titles of pages whose texts a run already held (the copy of the
// knowledge notes and the notes themselves), so that the sidebar and
// llms.txt do not read those files again. A copied page's title is its
// note's: one without a title or heading is named after its note, whatever
// name the page is served under ("a#b" for "wiki/a~23b.md"), which the page
// read again would not give.
struct PageTitles {
    // Keyed by key(path).
    std::unordered_map<platform::PathKey, std::string> by_path;

    // The key of `page`: its path with the system's separators throughout,
    // so that a path the folder walks join with "/" ("C:\docs\wiki/a.md")
    // meets the same path joined by path operators ("C:\docs\wiki\a.md").
    static platform::PathKey key(const std::filesystem::path& page);
    // Keeps `title` for `page`, in place of any title kept for it before.
    void add(const std::filesystem::path& page, std::string title);
    // The title of `page`: the one kept, else read from the file
    // (note_title).
    std::string of(const std::filesystem::path& page) const;
    // The same for a page of the docs folder, read as page_title.
    std::string shown_of(const std::filesystem::path& page) const;
};

// The sidebar of the pages whose path (relative to the docs folder, "/"
// before it, ".md" ending it) starts with `prefix`: "/" for every page that no
// longer prefix names, "/wiki/modules/" for the pages below that folder,
// "/wiki/decisions/dec-01" for the pages of that folder whose names start so,
// "/wiki/glossary/index.md" for that page alone.
struct SidebarPart {
    std::string prefix;
    std::vector<SidebarGroup> groups;
};

// The most entries a folder's listing shows where it can be divided: beyond
// it, its largest subfolders become one entry each with a part of their own;
// a folder with more pages and subfolders of its own than this shows them by
// ranges of names ("dec-01…").
inline constexpr std::size_t kSidebarFolderPages = 25;

struct Sidebar {
    std::vector<SidebarPart>
        parts;              // in the order the theme tries them, "/" last; only "/" when every page gets the same
    std::size_t pages = 0;  // pages linked from the sidebar, each counted once
};

// The sidebar: in every part the groups of the status pages ("Resumen"), the
// five documentation folders, `wiki` ("Base de conocimiento", collapsed) and
// `specs` ("Especificaciones", collapsed); a group without pages is left out.
// The knowledge base is shown by section: in "/" its own pages and one entry
// per section; in a section's part only the way down to the part's own pages.
// A group lists every page of its folder in path order, unless the listing
// would hold more than kSidebarFolderPages entries. Then the folder's largest
// subfolders are one entry each, and each has a part in which its entry
// carries its own listing, by the same rule. A folder with more pages and
// subfolders of its own than that lists them by ranges: those whose names
// start alike are one entry (the start and "…") with a part of its own,
// divided again while too large; the knowledge base's own pages too, its
// sections staying entries of their own. The entry of a folder or range leads
// to a page whose part shows that folder's listing: its index page, else the
// first page of its listing, else of the nearest folder below that lists one,
// whose part then shows, on its way down, the listing of each folder whose
// entry leads there. A part shows at most four folders' listings one inside
// the other, the depth the theme shows; a longer way starts with one entry
// named by the path ("modules/drivers/net"). A page that the theme would
// show another part than the one that lists it (a folder's index page whose
// path starts like a range of that folder, "in…") gets a part of its own,
// keyed by its path. The parts are in the order in which the theme tries
// them: the prefixes with the most "/" first, a prefix after those that start
// with it, "/" last. English titles when `english_titles`. Never fails.
// `known` holds titles already taken from the pages' texts (see PageTitles);
// the other pages are read.
Sidebar build_sidebar(const std::filesystem::path& docs, bool english_titles, const PageTitles& known = {});
// The same for `pages`, the Markdown pages of `docs` (paths below it, in any
// order) instead of those the walk of its folders finds; pages outside the
// folders with a group are left out.
Sidebar build_sidebar_of(const std::filesystem::path& docs, std::vector<std::filesystem::path> pages,
                         bool english_titles, const PageTitles& known = {});

// The title of a page: its front matter `title`, else its first "# " line
// (trimmed), else its file stem. An unreadable file counts as empty.
std::string note_title(const std::filesystem::path& page);
// The same for a page whose text is at hand.
std::string note_title_of_text(std::string_view text, const std::filesystem::path& page);
// The title the site shows for a page of the docs folder: as note_title,
// but its front matter `title` as the site's Markdown reader reads it, a
// backslash before ASCII punctuation left out (the copies write their
// notes' titles so), and its heading as the page shows it, without the
// attribute list the site reads off its end ("Uso" for "# Uso {#uso}").
std::string page_title(const std::filesystem::path& page);
std::string page_title_of_text(std::string_view text, const std::filesystem::path& page);
// The titles of a note's text and of its page's text, as note_title_of_text
// and page_title_of_text give them with `path` for both; the front matter
// is read once when the page keeps the note's.
std::pair<std::string, std::string> note_and_page_titles(std::string_view note, std::string_view page_text,
                                                         const std::filesystem::path& path);

// The path of `path` below `folder` as page.lexically_relative(folder)
// gives it, with "/" between its names (generic_utf8_of), when `path` is
// `folder`, one "/" and names that are neither empty nor "." or "..": taken
// from the texts, which the walks of this folder give. Nothing otherwise.
std::optional<std::string> plain_relative_text(const std::filesystem::path& path, const std::filesystem::path& folder);
// Takes the extension off the last name of such a text, as
// path::replace_extension() does: from its last ".", unless that is its
// first byte.
void drop_extension_text(std::string& text);

// The site address of a page of `docs`: "guides/setup.md" -> "/guides/setup",
// "guides/index.md" -> "/guides/", "index.md" -> "/". Characters a URL path
// cannot hold as they are ("f x#1.md") are percent-encoded ("/f%20x%231").
std::string page_link(const std::filesystem::path& docs, const std::filesystem::path& page);

// The sidebar as pretty-printed JSON (two spaces, no final newline): the list
// of groups when it has the one part "/" ("[]" when that is empty), else an
// object whose keys are the parts' prefixes. Throws CoreError::Json for a text
// that is not valid UTF-8.
std::string write_sidebar_json(const Sidebar& sidebar);
// The groups of one part as a JSON list.
std::string write_sidebar_json(const std::vector<SidebarGroup>& groups);

}  // namespace zorv::site
