#pragma once
// Which absolute links of a copied page the site serves. VitePress's build
// stops on a link to a page it does not hold ("dead link"), and on an image
// or a tag's source that names no file; a copied page keeps only the links
// the site can serve, as the copy already does for relative links.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zorv::site {

// The pages and files of the documentation site that a copied page's links
// may lead to.
struct ServedSite {
    // The docs folder: its files, and those of its `public` folder, are
    // looked up there.
    std::filesystem::path docs;
    // Every page the site builds, as its path below the docs folder without
    // ".md" ("index", "guides/intro", "wiki/faq/~47uia").
    std::unordered_set<std::string> pages;
    // The module names of the pages that are no copy (util::site_modules_of),
    // which no copied page may take.
    std::unordered_map<std::string, std::string> taken;
    // For each copied folder ("wiki", "specs"): the pages served under
    // another name than their source's path, by that path ("Q+A" ->
    // "~51~2B~41").
    std::unordered_map<std::string, std::unordered_map<std::string, std::string>> renamed;
};

// The site as it stands outside its copies: the pages of the docs folder
// that the site's build finds, but those of `wiki` and `specs`.
ServedSite served_site(const std::filesystem::path& docs);

// Adds the pages of a copied folder: `keys` are the sources' paths below it
// ("/" between names, no extension), `pages` the names they are served
// under (nothing for a source left out), in the same order.
void add_copied_pages(ServedSite& site, std::string_view folder, const std::vector<std::string>& keys,
                      const std::vector<std::optional<std::string>>& pages);

// What becomes of the target of a Markdown link or image (what stands
// between its parentheses, title included, or a reference definition's
// destination) that is a path of the site ("/…", not "//…"): the target as
// it is when the site serves it, the same target leading to the page's
// served name when it names a copied page by its source's path
// ("/wiki/Q+A#x" -> "/wiki/~51~2B~41#x"), or nothing when the site's build
// would stop on it or cannot serve it. A link is served as VitePress's
// dead-link check reads it (with clean URLs or without): a page the site
// builds, or an HTML file of `public`, ".html", ".md", a trailing "/"
// (its "index") and a query or fragment taken into account; a link to a
// file of another kind (".png", ".pdf") when `public` holds it. An image
// when the docs folder or `public` holds its file. A target that holds a
// character reference ("&amp;"), that the site's reader would decode, is
// not followed and becomes text.
std::optional<std::string> served_link_target(std::string_view target, bool image, const ServedSite& site);

// Whether an absolute "src", "srcset" candidate or "poster" address
// ("/img/a.png") names a file the site's build can load: one of the docs
// folder or its `public` folder. The build loads every such address of a
// page and stops on one it cannot find.
bool site_loads_source(std::string_view address, const ServedSite& site);

}  // namespace zorv::site
