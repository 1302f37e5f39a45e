#pragma once
// The text rewrites of the pages the site copies (knowledge notes into `wiki`,
// capability specs into `specs`). Each one changes only prose: code blocks,
// inline code and HTML comments stay as written (util::rewrite_prose). The
// front matter block at the top of a copied page, which VitePress reads as
// YAML, is the copy's own, written from the note's.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zorv::site {

// Link key -> page link of the knowledge copy, e.g. "modules/auth" and "auth"
// -> "/wiki/modules/auth". Keys compare byte for byte; looked up by
// string_view without a copy.
struct WikiLinkKeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};
using WikiLinkIndex = std::unordered_map<std::string, std::string, WikiLinkKeyHash, std::equal_to<>>;

// The pages of one copied folder and where a page sits among them, for the
// links between them: `folder` is the site folder the pages sit in ("wiki",
// "specs"; "" for the docs folder itself, where the status pages sit),
// `keys` the pages' paths below it without ".md" as their sources name
// them, `key` the page being rewritten.
struct CopiedPages {
    std::string folder;
    std::unordered_set<std::string> keys;
    // The keys whose pages are served under another name than
    // util::site_page_path of the key (to keep two pages apart), with that name.
    std::unordered_map<std::string, std::string> renamed = {};
};
struct ServedSite;
// The answers of served_link_target for the pages of one copy, kept for the
// pages that ask again: every page linking to a note (a wikilink becomes a
// link to its page) asks about that note's page. The threads that copy the
// pages share it.
class ServedLinkMemo {
public:
    std::optional<std::string> target(std::string_view target, bool image, const ServedSite& site);
    // util::heading_slug of the heading a wikilink names ("a#Uso básico"),
    // kept too: the pages of a copy link to headings of few names.
    std::string heading_slug(std::string_view heading);
    // Whether some page of `site` has the last name `last` ("intro" of
    // "guides/intro", "index" of a folder's page): a relative link whose
    // last name no page has leads to none, and needs no resolving.
    bool may_name_page(std::string_view last, const ServedSite& site);

private:
    std::once_flag names_once_;
    std::unordered_set<std::string, WikiLinkKeyHash, std::equal_to<>> names_;
    std::mutex mutex_;
    std::unordered_map<std::string, std::string, WikiLinkKeyHash, std::equal_to<>> slugs_;
    std::unordered_map<std::string, std::optional<std::string>, WikiLinkKeyHash, std::equal_to<>>
        answers_[2];  // links, images
};
struct ReferenceUses;
// How a page uses its reference definitions (reference_uses), read from its
// text the first time a definition asks: most pages define none.
class PageReferences {
public:
    explicit PageReferences(std::string_view text);
    ~PageReferences();
    PageReferences(const PageReferences&) = delete;
    PageReferences& operator=(const PageReferences&) = delete;
    // The uses (kLinkUse, kImageUse) of the definition labelled `label`.
    unsigned char use(std::string_view label) const;

private:
    std::string_view text_;
    mutable std::unique_ptr<ReferenceUses> uses_;
};
struct PagePlace {
    const CopiedPages* pages = nullptr;
    std::string key;
    // The pages of the whole site: with it, absolute links and images
    // ("/guides/intro", "/img/a.png") stay only when the site serves them
    // (served_link_target), and absolute sources of tags only when it
    // holds their files.
    const ServedSite* site = nullptr;
    // Where the answers about `site` are kept, if anywhere; `site` must not
    // change while it is in use.
    ServedLinkMemo* memo = nullptr;
    // How the page uses its reference definitions: a definition's target
    // is judged as an image's where images use it. Without it, the page's
    // rewrite reads them from its text.
    const PageReferences* references = nullptr;
    // Whether the uses of the references leading nowhere were written as
    // inline links already (rewrite_page does so first).
    bool references_inlined = false;
};

// The index of the notes whose keys (path below the knowledge folder without
// extension, "/" separators) are given in listing order. Each note adds its
// last path segment when no earlier note owns it, then its full key
// (replacing any bare-name entry of the same text).
// The links lead to each note's page as the site serves it: `pages` holds the
// pages' paths below `wiki` without ".md", in the order of `keys`; without
// it, util::site_page_path of each key.
WikiLinkIndex wiki_link_index(const std::vector<std::string>& keys);
WikiLinkIndex wiki_link_index(const std::vector<std::string>& keys, const std::vector<std::string>& pages);

// Whole-text forms over every prose segment of a Markdown text.
std::string convert_wikilinks(std::string_view text, const WikiLinkIndex& index, std::vector<std::string>& unresolved);
std::string rewrite_relative_links(std::string_view text);
// The same for a page at `place`: a relative link (its path resolved from
// the page's source folder, percent-decoded) stays, with its query,
// fragment and title, only when it leads to a page the site serves (with
// `place.site`: a copied page or one of the docs folder, as the site's
// dead-link check reads ".md", ".html", "…/" and "index"; without it, a
// copied ".md" page), and leads to the page's served name; one that leads
// to no such page, or climbs above the docs folder, becomes text like the
// others. A target written over line breaks of its paragraph is judged as
// on one line, and written so where it changes. A link to
// "<scheme>://localhost:<port>", which the site's build takes for a page of
// its own that is missing, becomes text as well. A link whose label holds
// code or goes on over lines reads as a plain one wherever it stands (a
// paragraph, a list item, a quote, a table cell, a heading). A reference
// definition is judged as such a link (by the rules of each of its uses):
// one whose target the site cannot serve stays a definition leading
// nowhere, which shows nothing, and its uses ("[a][r]", "[r][]", "[r]",
// "![a][r]") read as links made text ("a (`target`)").
std::string rewrite_relative_links(std::string_view text, const PagePlace& place);
// Bare and "<…>" addresses of "localhost:<port>" written as inline code, so
// that the site does not make links of them.
std::string quote_localhost_urls(std::string_view text);
// Every "src", "srcset" and "poster" of a tag whose value is a relative
// address left out: the copy holds only the Markdown pages, and the site's
// build fails on an address it cannot load. With `site`, an absolute one
// ("/img/a.png") of a file the site does not hold too.
std::string drop_relative_sources(std::string_view text, const ServedSite* site = nullptr);
// Every "<" of prose as "&lt;" unless it opens an autolink or a tag of a
// standard element (written again without what runs script). Tags pair up
// over the whole text as the site's template compiler pairs them; a tag of
// an element never closed, and an end tag that closes nothing, would fail
// the build and are written as text: "usa un <div> como contenedor" stays
// prose, "<details>…</details>" stays HTML. Code and HTML comments take no
// part and stay as written.
std::string escape_stray_lt(std::string_view text);
// The same for a page at `links` (none: as above): the href of an <a> tag
// kept is judged as a Markdown link to it is, and leads to the page it
// names, or is left out where the site serves nothing there, the tag's
// label then followed by " (", its address as code, ")".
std::string escape_stray_lt(std::string_view text, const PagePlace* links);

// A line opening with a tag of no standard element ("<arg>", "<MiComponente>")
// that is no HTML block to CommonMark would be read by VitePress as a
// component opening an HTML block, which may end a paragraph and a code span
// ("`cmd <x>" / "<arg>`"). Inside a code span the line is joined to the one
// before, or, where the containers make that unsure, gets an invisible word
// joiner (U+2060) before its "<"; in text, where the copy writes such a tag
// as text ("&lt;arg>", opening no block), only the tag of an element it
// keeps ("<rt>") gets the joiner. So the page reads as CommonMark, and the
// site's reader, read it.
std::string keep_component_lines_in_text(std::string_view text);

// Every "<!-- @include: … -->" (VitePress puts the named file into the page
// wherever it stands, code and front matter included) with an invisible word
// joiner (U+2060) after its "<!--", so that it reads as the text it is.
std::string disarm_includes(std::string_view text);
// `text` with every order to put another file into the page kept as text:
// VitePress reads "<!--@include: path-->" anywhere in a page (code too) and
// a line opening with "<<< path" as such orders. An invisible word joiner
// (U+2060) after the "<!--", and after the first "<" of a "<<<" that only
// indentation, quote, list or footnote markers precede on its line, keeps
// the text as written. The last step of every page rewrite_page writes.
std::string keep_file_imports_as_text(std::string text);
// `text` with a closing line written for each fence that a VitePress
// container (":::" and the name of one VitePress knows, opening a line)
// closes: the site's reader ends everything inside a container at the line
// that closes it, a fence too, where a plain Markdown reader reads the fence
// on to its own end and the lines after it as code. The page shows the same.
// Only fences and containers that open a line are followed; a text holding
// an HTML block that could hide a fence ("<pre", "<!--"…) is left as it is.
// Nothing where no such line is needed.
std::optional<std::string> close_fences_at_container_ends(std::string_view text);
// `text` without what the note's own reader never shows of an element a
// browser hides the text of (<script>, <style>, <title>, <iframe>,
// <noembed>, <noframes>) opened by a tag inside text: its raw text runs to
// the first end tag of its name that reaches the HTML as written, past the
// Markdown's blocks. One ended within its own block stays (and shows as
// its source, whole); one ended past it is left out, its tags with it; one
// never ended keeps its tag, and what follows it to the page's end is left
// out. Nothing where there is no such element.
std::optional<std::string> leave_out_hidden_text(std::string_view text);

// VitePress's own syntax kept off the prose of a page: a "{…}" that it would
// read as an attribute list gets its "{" written "&#123;"; the title of a
// GitHub-style alert ("> [!info] Usa `<iframe>`") and the info string of a
// fenced block, which it writes into the page as they are, get "<" (and "{",
// and quotes in the info) written as references. Snippet lines ("<<< path")
// never reach it: their "<" is escaped as text (escape_stray_lt).
std::string disarm_site_syntax(std::string_view text);

// `text` with the title of each GitHub-style alert (the rest of the line
// after "> [!NOTE]", in the quote's first block of text) kept from every
// rewrite of Markdown: VitePress writes it into the page as it is, without
// reading links, wikilinks, code spans or emoji in it. Its brackets,
// backticks, "{" and ":" are written as character references, which show
// the same characters; a "<" that opens no whole tag as "&lt;". Its tags
// are left to the rewrite of tags. Nothing where no alert has a title.
std::optional<std::string> alert_titles_as_written(std::string_view text);

// The text of a heading ("Uso {#uso-basico}", the line after its "# ") as
// its page shows it: without the attribute list the site reads off its end
// ("{#id}", "{ #id }", "{.clase}") and without a closing run of "#"; the
// rest as written.
std::string heading_as_shown(std::string_view title);

// How a rewritten text is kept from the site's template compiler, whatever
// a rewrite may have missed: VitePress compiles a page's HTML as a Vue
// template, and Vue compiles nothing inside an element marked "v-pre".
enum class PageGuard {
    // A whole page: after its front matter, a line opening VitePress's
    // "v-pre" container, which the site's reader closes at the page's end
    // (an unclosed fence or comment cannot keep it open).
    Page,
    // A text put into a page the user keeps (the dashboard region of the
    // home page): the same container, closed after the text by a line
    // without a line ending.
    Region,
    // The rewrites alone, unguarded: the forms below that the tests read.
    None,
};

// `text` guarded as `guard` says. No line of the text can close the
// container early: its marker is a run of ":" longer than any in the text.
// Nor can an end tag of the text close the element the container writes
// (Vue pairs end tags by name, "</div>" closing the nearest "div"): within
// it, one plain "<div>" is opened for every "</div" the text holds, so that
// such tags close those first; a text that closes more than it opens fails
// the build instead (and is published as plain text). A fence the text
// leaves open is closed after its last line where the guard writes lines
// after it (those end tags, a region's end), so that they are no code of it
// and its code is the text's to the end, as a reader of the text shows it.
std::string guard_page_text(std::string_view text, PageGuard guard);

// How rewrite_page rewrites a page.
struct PageRewrite {
    // With it, wikilinks become links to the notes' pages; without it they
    // stay as written (a spec).
    const WikiLinkIndex* index = nullptr;
    // Where the wikilink targets that match no note go (in order, each as
    // often as met), if anywhere.
    std::vector<std::string>* unresolved = nullptr;
    PagePlace place = {};
    // Each rewrite reading the page again as the one before left it (the
    // `*_stepwise` forms below); the result is the same.
    bool stepwise = false;
    // How the body (the text after the copy's front matter) is guarded.
    PageGuard guard = PageGuard::Page;
};

// Every text from a note, a spec, a task or an agent that a page of the site
// shows goes through here before the page is written: a copied note or
// spec, the status pages and the dashboard the site builds from the status
// record. The page's prose is rewritten as below (rewrite_wiki_page, with
// `how.index`; rewrite_spec_page without it), then every order to put
// another file into the page is kept as text (keep_file_imports_as_text),
// and the body is guarded (guard_page_text, `how.guard`).
// The four forms below are rewrite_page with their index and place, unguarded.
std::string rewrite_page(std::string_view text, const PageRewrite& how);

// A knowledge note as the `wiki` copy publishes it: wikilinks converted, then
// relative links, "{{" and stray "<" escaped, and code holding "{{" marked
// (util::mark_code_braces). The note's leading front matter block (only
// when "---" opens the text, after any byte order marks, as the site's build
// reads it) is replaced by the copy's own, a plain "---" block holding only
// the note's `title` and `description` (when they are texts), each written
// so that every place the site shows it (the <title>, the head's
// description, the page's data in the client) shows the text the note wrote;
// every other key is left out, and the page has no block when neither is
// there. A front matter block the site cannot read (not a YAML mapping, a key
// repeated) is left out too; leading byte order marks are dropped; "localhost"
// addresses become inline code and relative sources of tags are left out;
// with `place`, relative links to pages are checked and led to the pages as
// served (rewrite_relative_links). A page whose first line the site would
// still read as opening a front matter block ("---js", whose block it runs
// as a program, "--- yaml", a "---" the copy did not keep as a block) or as
// a dynamic route's parameters starts with a space, which no reader of the
// page shows.
std::string rewrite_wiki_page(std::string_view text, const WikiLinkIndex& index, std::vector<std::string>& unresolved,
                              const PagePlace& place = {});

// A title as the copies write the front matter `title` of their pages, to
// go inside YAML quotes (escaped for them by the caller): VitePress reads it
// as a line of Markdown and keeps only its text, so what would read as
// Markdown in it is escaped, and the page's <title> and data show the text
// as written.
std::string site_title_text(std::string_view title);

// A capability spec as the `specs` copy publishes it: relative links, "{{"
// and stray "<" escaped, code holding "{{" marked (no wikilinks). Its front
// matter block is written as rewrite_wiki_page writes a note's.
std::string rewrite_spec_page(std::string_view text, const PagePlace& place = {});

// The same two, each rewrite reading the page again as the one before left
// it. The forms above read a page once, and fall back to these where a
// rewrite could change how the rest of the page reads; the results are the
// same, which the tests and the fuzz target check against these.
std::string rewrite_wiki_page_stepwise(std::string_view text, const WikiLinkIndex& index,
                                       std::vector<std::string>& unresolved, const PagePlace& place = {});
std::string rewrite_spec_page_stepwise(std::string_view text, const PagePlace& place = {});

}  // namespace zorv::site
