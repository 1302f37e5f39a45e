#pragma once
// Putting a file name or path into a URL.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zorv::util {

// `path` with every byte that would end, cut or change a URL path, or a
// Markdown link target holding one, percent-encoded: the control characters
// (0x00-0x1F, 0x7F), space, "#", "%", "(", ")", "?" and "\". Everything else
// stays as it is, "/" and UTF-8 letters included, so "notas/f x#1.md" gives
// "notas/f%20x%231.md". Text put into HTML still needs its own escaping.
std::string percent_encode_path(std::string_view path);

// `text` with its "%XX" escapes decoded as the site's build decodes a link
// (decodeURIComponent): nothing when an escape is malformed or the result
// is not UTF-8.
std::optional<std::string> percent_decoded(std::string_view text);

// A page path ("/" between its names, no extension) as the documentation site
// can serve it. The site loses a page whose name holds "#", "%", "?", "[",
// "]" or "\\", or that starts with "."; in each name, every such character (and every
// "~" and control character) is written as "~" and its two hexadecimal
// digits, so "notas/C#" gives "notas/C~23" and ".oculta" gives "~2Eoculta";
// so are the spaces that end the last name ("fin " gives "fin~20"), of
// which the site's build loses the page.
// So is the first character of a folder's name in which the site's build
// finds no page (site_build_skips_folder): "node_modules/p" gives
// "~6Eode_modules/p" and "a/dist/b" gives "a/~64ist/b".
// So are the characters the site reads as more than text of a name: in the
// last name, the "." of an extension that the site's build takes off
// ("a.html", which it looks for as "a" and "index.html" as its folder's
// index; "a.md", every link to which it checks and the theme leads as "a")
// or takes for a file's (names_site_asset: "Node.js", to which no link
// leads as to a page), so "notas/x.html" gives "notas/x~2Ehtml"; in a
// folder's name, the "." of an ending ".html" in any case ("x.html/a"
// gives "x~2Ehtml/a": the build writes the page "x" as the file "x.html");
// in any name, the character between an opening "index" and "md"
// ("index-md", any case), at which the site's reader cuts a link to the
// page.
// Every other name stays as it is, and two different paths never give the
// same result.
std::string site_page_path(std::string_view path);

// Whether the site's build finds no page below a folder named `name`, at any
// depth: VitePress leaves out "node_modules" and "dist" (exactly so, in any
// system), besides the names that start with ".".
bool site_build_skips_folder(std::string_view name);

// Whether the text after the last "." of `path` is, in any case, the
// extension of a file that the site's build does not take for a page
// ("a.png", "Node.js", VitePress's treatAsHtml): its reader and theme leave
// a link to it as written and its check of links passes over it.
bool names_site_asset(std::string_view path);

// The name under which the site's build keeps the module of the page at
// `page` (its path below the docs folder, "/" between its names, ".md"
// included): the path with "/" and every character in
// "\"#$&*+,:;<=>?[]^`{|}" (and every control character) turned into "_", the
// "_"s that then open it dropped (a drive letter such as "c:" kept ahead of
// them), and the whole lower-cased as the site's scripts lower-case text
// ("wiki/faq/Q&A.md" gives "wiki_faq_q_a.md"). Two pages whose module names
// are equal are built as one: both show the text of one of them.
std::string site_module_name(std::string_view page);

// The page paths of a set of copied files (each given as its path below the
// site folder `folder`, "/" between its names, without ".md"), chosen so that
// no two of them share a module name (site_module_name of
// "<folder>/<page>.md"), nor one with a page of the site that is no copy:
// `taken` maps the module names of those pages (site_modules_of) to them.
// A file whose site_page_path no other file's meets there, nor a taken
// page, keeps it (unless it is too long, below). Of the files whose site_page_path meet, one keeps it too
// (unless a taken page holds that module name): the one whose strict form
// is that path, else the first in byte order; the others take their strict
// form: site_page_path with every character the module name would change
// ("A"-"Z" and any other letter lower-casing changes, "_", and the
// characters the module name turns into "_") written as "~" and two
// hexadecimal digits per byte, so "Q&A" and "Q+A" give "Q&A" and "~51~2B~41",
// and "Guia" and "guia" give "~47uia" and "guia". The names that stay
// can then never meet the strict forms. A strict form that meets a taken
// page writes the characters of its last name that it kept in that form
// too, one more at a time from its start, until it meets none. The names
// depend on the set of files and `taken`, never on the order the files come
// in. A file that meets taken pages whatever it writes is left out.
// A page for which the site's build would write a file with a name longer
// than the file system takes (`max_name` bytes): the module name with "."
// and an 8-character hash and ".lean.js" after it, so more than
// `max_name` - 17 bytes in "<folder>/<page>.md", is served under a short
// name instead: as much of its name as leaves room, cut neither inside a
// character nor a "~XX", then "~~" and the first 8 hexadecimal digits of
// the hash (util::hash_bytes) of its file's path, another hash of it
// where that meets a name in use ("notas/<240 bytes>" gives
// "notas/nnnn…n~~3fa2c9e1"; a cut inside a folder's name puts the page in
// the folder above). Where `max_name` leaves no room for a short name, a
// file whose strict form would hold a name longer than `max_name` bytes
// (the ".md" of the last one included) is left out.
struct SitePageNames {
    // The page path of each file, in the order given; nothing for a file left out.
    std::vector<std::optional<std::string>> pages;
    // Each file left out (its index) with the file published in its place.
    std::vector<std::pair<std::size_t, std::size_t>> left_out;
    // Each file left out (its index) with the taken page it cannot be told
    // apart from, where no file kept its name.
    std::vector<std::pair<std::size_t, std::string>> left_out_by_taken = {};
};
SitePageNames site_page_names(std::string_view folder, const std::vector<std::string>& paths,
                              std::size_t max_name = 255,
                              const std::unordered_map<std::string, std::string>& taken = {});

}  // namespace zorv::util
