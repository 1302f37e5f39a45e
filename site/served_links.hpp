#pragma once
// Which absolute links of a copied page the site serves. VitePress's build
// stops on a link to a page it does not hold ("dead link"), and on an image
// or a tag's source that names no file; a copied page keeps only the links
// the site can serve, as the copy already does for relative links.
#include <array>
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
    // The module names (util::site_module_name) of the pages that are no
    // copy, as the build names them (a page its configuration leaves out
    // has none, a rewritten page's is its new name's), each with the page
    // that has it: no copied page may take them.
    std::unordered_map<std::string, std::string> taken;
    // For each copied folder ("wiki", "specs"): the pages served under
    // another name than their source's path, by that path ("Q+A" ->
    // "~51~2B~41").
    std::unordered_map<std::string, std::unordered_map<std::string, std::string>> renamed;
    // The patterns of the configuration's `srcExclude`: the pages they
    // match are not built ("drafts", "notes/*.md", "**/old/**").
    std::vector<std::string> excluded = {};
    // Whether the configuration's `srcExclude` could not be read: then no
    // page of the docs folder is taken to be served.
    bool excluded_unread = false;
};

// What the site's configuration (the first of `.vitepress/config.js`,
// `config.ts`, `config.mjs`, `config.mts` or their `config/index.*` that
// exists) says of which pages exist, where it says it plainly: its
// `srcExclude` as an array of quoted patterns of names, "*", "**" and "?",
// and its `rewrites` as an object of quoted page paths without patterns
// ("'old/a.md': 'a.md'"). Other forms (a variable, a function, patterns
// with "{", "[" or "!") are not read: `excluded_unread` tells when
// `srcExclude` is written so; `extends` and spread objects are not
// followed.
struct SiteConfigPages {
    std::vector<std::string> excluded;
    bool excluded_unread = false;
    std::vector<std::pair<std::string, std::string>> rewrites;
};
SiteConfigPages site_config_pages(std::string_view config);

// Whether `page` (its path below the docs folder, ".md" kept) is one that
// the `srcExclude` pattern `pattern` leaves out: the pattern matches it or
// a folder it lies in.
bool excluded_by(std::string_view pattern, std::string_view page);

// The site as it stands outside its copies: the pages of the docs folder
// that the site's build finds, but those of `wiki` and `specs`, with those
// the configuration leaves out taken away and the names it gives pages
// added (site_config_pages). Where its `srcExclude` is not read, no page of
// the docs folder is taken to be served: a link to one becomes text rather
// than fail the build.
ServedSite served_site(const std::filesystem::path& docs);

// Adds pages of the docs folder that the program writes before the site's
// build and that the listing may not have found yet (the status pages on a
// first run): `pages` are their paths below the docs folder (".md" kept).
// Those the configuration leaves out are not added, nor any when its
// `srcExclude` could not be read.
void add_docs_pages(ServedSite& site, const std::vector<std::string>& pages);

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
// when the build shows it (site_loads_source, on its address as the
// site's reader writes it and then decodes it). A target that holds a
// character reference ("&amp;"), that the site's reader would decode, is
// not followed and becomes text.
std::optional<std::string> served_link_target(std::string_view target, bool image, const ServedSite& site);

// How a page uses its reference definitions: the site's reader takes a
// definition's target for a link's ("[a][u]", "[u][]", "[u]") or an
// image's ("![a][u]", "![u]"), and judges it by the rules of each.
inline constexpr unsigned char kLinkUse = 1;
inline constexpr unsigned char kImageUse = 2;
struct ReferenceUses {
    // By label, as the reader matches them (util::reference_label_key).
    std::unordered_map<std::string, unsigned char> by_label;
    // The uses by labels a newer reader may match otherwise
    // (util::reference_label_may_match_otherwise): they may be of any
    // definition.
    unsigned char unsure = 0;
};

// The uses of references in a page's text. Read as the reader pairs
// brackets, within a paragraph, both with code spans and tags passed whole
// and without ("![`]`][r]" is an image's); uses inside code count too, so
// that a definition is judged by every rule it may meet.
ReferenceUses reference_uses(std::string_view text);

// The uses (kLinkUse, kImageUse) of the definition labelled `label`
// ("[u]: …" gives "u"); 0 when none is seen.
unsigned char reference_use(const ReferenceUses& uses, std::string_view label);

// The link or image whose label holds the image written from `image_open`
// (its "!") to `image_close` (its ")") in a line of text
// ("[![b](x.svg)](/page)", "[a ![b](x.svg) c](d)"), its "[" at or after
// `from`: the offsets of its "[", of the "]" before its target and of its
// ")". Nothing when there is none within kLabelReach bytes of the image on
// either side.
inline constexpr std::size_t kLabelReach = 1000;
struct LinkAround {
    std::size_t open;
    std::size_t mid;
    std::size_t close;
};
std::optional<LinkAround> link_around_image(std::string_view text, std::size_t from, std::size_t image_open,
                                            std::size_t image_close);

// A link destination as written (without its "<…>") as the site's reader
// writes it into the page: backslash escapes undone, then percent-encoded
// ("a b.md" -> "a%20b.md", "a\\_b" -> "a_b"). Nothing when it holds what
// looks like a character reference, which that reader decodes.
std::optional<std::string> destination_href(std::string_view written);

// Whether a link target (what stands between a link's parentheses, or a
// reference definition's destination, "<…>" included) leads to another
// site: its destination opens with a scheme and "//" ("https://a.b",
// "<ftp://x>") that the site's build leaves alone. "x/https://a.b" and
// "<(https://a.b)>" are paths of the site, and so is "http+x://a", whose
// scheme the build takes for a web address of its own.
bool leads_off_site(std::string_view target);

// The extensions of the media files a page's image, video, source or SVG
// image may load (in lower case), and those the build's resolver tries
// after a path that names no file.
inline constexpr std::array<std::string_view, 29> kMediaExtensions = {
    "apng", "avif", "bmp",  "cur", "gif", "ico", "jfif", "jpeg", "jpg", "pjp", "pjpeg", "png", "svg",  "tif", "tiff",
    "webp", "aac",  "flac", "m4a", "mov", "mp3", "mp4",  "oga",  "ogg", "ogv", "opus",  "wav", "webm", "pdf"};
inline constexpr std::array<std::string_view, 7> kResolverExtensions = {".mjs", ".js",  ".mts", ".ts",
                                                                        ".jsx", ".tsx", ".json"};

// What the site's build does with the address of an image, video or source
// of a page (its "src" or "poster", as Vue reads the attribute), by the one
// rule that the guard of the build's imports (address_guard) keeps too:
// true when Vue's compiler leaves it alone (an address of another site,
// "http://…", "https://…" or "//…", a "data:" one, an empty one, a lone
// "#"), or makes it an import of a media file of the site that the guard
// lets through (source_imported); false when the guard binds it to its own
// text, which the page then shows as the address of a file it does not
// hold: a broken image.
bool site_loads_source(std::string_view address, const ServedSite& site);

// Whether the guard lets Vue's compiler make `address` an import, for a
// page that the copy writes: trimmed of what the compiler's reader of
// addresses trims from its ends (characters up to the space, the no-break
// space, U+FEFF), it is a path "/…" (not "//…") with no "?", "&" (which
// would start a character reference, which Vue decodes and the copy, which
// reads attributes as written, does not), "\" nor control character,
// perhaps followed by a fragment "#…"; its "%XX"
// escapes decode as UTF-8 into a path whose names are neither empty nor
// hidden (".x") nor "node_modules", hold none of ?#%\:'"` nor a control
// character or line separator, and end with a media file's extension
// (kMediaExtensions); and the file it names (below the docs folder, or
// below its `public` folder when nothing the build's resolver would take
// first has that name: the path with kResolverExtensions, or as a path of
// the file system) is a regular file whose real path has a media file's
// extension and lies below the docs folder, with no hidden name nor
// node_modules on the way. (No query passes: the build's plugins read one
// as an order, "?raw", "?url", "?inline", "?worker" and whatever a plugin
// of the site's configuration reads.) A relative path ("./…", "../…"), which the
// guard lets through to a media file beside the page, is never one here:
// a copied page does not stand where its note stands.
bool source_imported(std::string_view address, const ServedSite& site);

// The same for a `srcset` of an image or source, read as Vue's compiler
// reads it: cut at every ",", each candidate's runs of spaces (and of the
// two characters "\t", "\n", "\f", "\r") made one space, trimmed of
// JavaScript's white space and cut at its spaces into an address and a
// descriptor (what follows a second space is dropped), a "data:" address
// joined to the candidate after it. True when the compiler imports none of
// its addresses; otherwise when every address it imports passes
// source_imported and those it does not import and the descriptors, which
// it writes into the page's code as they stand, hold no quote, "&",
// backslash nor line end. False where the compiler cannot split it (a "data:"
// address last), which the guard binds whole.
bool site_loads_srcset(std::string_view srcset, const ServedSite& site);

}  // namespace zorv::site
