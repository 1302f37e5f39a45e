#pragma once
// The navigation tree of the documentation site, built from the Markdown pages
// present in the docs folder and stored as `.vitepress/sidebar.generated.json`,
// which the site configuration imports. Page links carry no extension (clean
// URLs). Also the title of a page (`note_title`), which llms.txt reuses.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/path_text.hpp"

namespace zorv::site {

struct SidebarItem {
    std::string text;
    std::string link;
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
// llms.txt do not read those files again. Keyed by the path as the folder
// walk forms it.
struct PageTitles {
    std::unordered_map<platform::PathKey, std::string> by_path;

    // The title of `page`: the one kept, else read from the file.
    std::string of(const std::filesystem::path& page) const;
};

// The groups of the sidebar: the status pages ("Resumen"), the five
// documentation folders, `wiki` ("Base de conocimiento", collapsed) and
// `specs` ("Especificaciones", collapsed); a group without pages is left out.
// English titles when `english_titles`. Never fails.
// `known` holds titles already taken from the pages' texts (see PageTitles);
// the other pages are read.
std::vector<SidebarGroup> build_sidebar(const std::filesystem::path& docs, bool english_titles,
                                        const PageTitles& known = {});

// The title of a page: its front matter `title`, else its first "# " line
// (trimmed), else its file stem. An unreadable file counts as empty.
std::string note_title(const std::filesystem::path& page);
// The same for a page whose text is at hand.
std::string note_title_of_text(std::string_view text, const std::filesystem::path& page);

// The site address of a page of `docs`: "guides/setup.md" -> "/guides/setup",
// "guides/index.md" -> "/guides/", "index.md" -> "/". Characters a URL path
// cannot hold as they are ("f x#1.md") are percent-encoded ("/f%20x%231").
std::string page_link(const std::filesystem::path& docs, const std::filesystem::path& page);

// The groups as pretty-printed JSON (two spaces, no final newline; "[]" when
// empty). Throws CoreError::Json for a text that is not valid UTF-8.
std::string write_sidebar_json(const std::vector<SidebarGroup>& groups);

}  // namespace zorv::site
