#pragma once
// The steps of the page rewrites that more than one of their files uses: the
// pieces the one reading of a page writes (PieceOut) and the plain text the
// step-by-step rewrite writes (TextOut), tags as the pairing reads them, and
// each pass's entry points for the others. Only the page rewrites include it.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "knowledge/frontmatter.hpp"
#include "site/served_links.hpp"
#include "site/site_copy.hpp"
#include "util/markdown_text.hpp"
#include "util/slug.hpp"
#include "util/text_escape.hpp"
#include "util/url_text.hpp"
#include "util/utf8_text.hpp"

#include "site/page_rewrite.hpp"

namespace zorv::site {

// Tags and elements (page_tags.cpp).
bool is_ascii_alpha(char c);
bool is_ascii_digit(char c);
bool is_ascii_alnum(char c);
bool is_raw_tag(std::string_view html);
char ascii_lower(char c);
std::string ascii_lower(std::string_view text);
bool is_script_url(std::string_view url);
bool is_tag_space(char c);
bool keeps_lt(std::string_view rest);
bool after_escaping_backslash(std::string_view segment, std::size_t at);
// The prose of the lines of a paragraph that a tag goes on over, as the
// site's reader reads a tag there: the markers of the quotes holding the
// paragraph, which open its lines after the first, are no part of the tag.
// The same bytes, every ">" among those markers read as a space; empty where
// there is none.
std::string tag_reading(std::string_view run);
inline constexpr std::size_t kEveryImage = std::string_view::npos - 1;
std::string drop_relative_sources_segment(std::string_view segment, const ServedSite* site, bool* as_text = nullptr,
                                          std::size_t opener = std::string_view::npos);
bool may_name_source(std::string_view segment);
std::size_t block_from(const util::MarkdownReading& reading, std::size_t offset, std::size_t& hint);
void write_text_comment(std::string_view comment, std::string& out);

// The elements whose tags a copied page may carry as HTML: those that the
// sanitizers of the code hosting sites keep in a rendered README, none of
// which embeds another document, sends a form, styles or redirects the page
// or runs script. Any other (<iframe>, <object>, <form>, <meta>, <link>,
// <base>, <style>, <svg>, a component…) shows as its source, and so do
// <tt>, <strike>, <h7> and <h8> of those lists: the page's template
// compiler knows no such element, takes them for components and drops them
// with their text.
// clang-format off
inline constexpr std::string_view kHtmlElements[] = {
    "a", "abbr", "b", "bdo", "blockquote", "br", "caption", "cite", "code", "dd", "del", "details", "dfn",
    "div", "dl", "dt", "em", "figcaption", "figure", "h1", "h2", "h3", "h4", "h5", "h6", "hr", "i", "img",
    "ins", "kbd", "li", "mark", "ol", "p", "pre", "q", "rp", "rt", "ruby", "s", "samp", "small", "span",
    "strong", "sub", "summary", "sup", "table", "tbody", "td", "tfoot", "th", "thead", "time", "tr", "ul",
    "var", "wbr",
};

// clang-format on

static_assert(std::is_sorted(std::begin(kHtmlElements), std::end(kHtmlElements)));

inline constexpr std::size_t kNoElement = std::size(kHtmlElements);

// Where a "<" of a page stands for the pairing of tags (tag_place).
struct TagPlace {
    std::size_t group = 0;   // PageTag::group
    bool raw = true;         // PageTag::raw
    bool html_block = true;  // in an HTML block, where a backslash escapes nothing
    // The length of the raw HTML of a paragraph that starts there, as the
    // site's Markdown reader reads it; 0 where none starts.
    std::size_t raw_length = 0;
    // Before the first block: a line the Markdown reader takes for a
    // reference definition, or a blank one.
    bool defines = false;
    // Within the lines of an HTML block, by the block's own bounds (a
    // paragraph opening with an autolink has its first text after the "<").
    bool within_html_block = false;
    // In an HTML block outside lists and quotes, whose lines reach the
    // template compiler as written: a tag may go on over them.
    bool tags_over_lines = false;
};

// A tag of a standard element as a copied page keeps it.
struct PageTag {
    std::string_view name;
    std::size_t element = kNoElement;  // its place in kHtmlElements
    bool closing = false;
    bool stands_alone = false;  // needs no end tag: "<br>", "<img …>", "<div/>"
    std::size_t at = 0;         // its offset in the text
    std::size_t length = 0;     // the bytes it takes
    // The tag written again without what runs script, where it held any.
    std::optional<std::string> cleaned;
    // The tags of one paragraph, heading, list item or table cell pair among
    // themselves; those of HTML blocks over the list item or quote holding
    // them, or over the page outside lists and quotes (tag_place).
    std::size_t group = 0;
    // Read as raw HTML by the site's Markdown reader (in text, where
    // CommonMark's rules for tags apply): one it reads as text is text here.
    bool raw = true;
    // Written after the tag where it is kept: the address of a link made
    // text after its end tag (lead_tag_links).
    std::string follows = {};
};

// The prose of a text read as `reading`, as runs of its parts: a prose part
// each, but where a tag of a paragraph goes on over line breaks (the site
// reads "<img alt=\"a" / "b\" src=…>" as one tag, and "<Foo a=\"" / "<b>\">"
// too), the prose and line endings of the lines it spans are one run, read
// as one text.
struct ProseRun {
    std::size_t first = 0;  // the parts [first, last] of reading.parts
    std::size_t last = 0;
    std::string_view text;
};

// With `partners`, each start tag kept gets the end tag that closes it
// there (npos for none: one that stands alone, an end tag).
std::vector<bool> balanced_tags(const std::vector<PageTag>& tags, std::vector<std::size_t>* partners = nullptr);
// The <a> tags kept (`keep`, `partners` as balanced_tags gives them) with
// their hrefs as tag_link judges them at `place`: led where it leads them,
// left out where it makes them text, the address written after the end
// tag closing the link (after the start tag of one that stands alone) as
// " (", the address as code, ")". `text_of(i)` is the i-th tag as the
// segment holds it, `read_of(i)` as its attributes are read (the same
// bytes, tag_reading's), and `alone_of(i)` whether it may stand alone on
// its line (tag_alone_on_line), where the address is not written: a line
// of a tag alone opens an HTML block that a line with text after the tag
// does not, and the page would read otherwise (the label stays text).
template <class TextOf, class ReadOf, class AloneOf>
void lead_tag_links(std::vector<PageTag>& tags, const std::vector<bool>& keep, const std::vector<std::size_t>& partners,
                    const PagePlace& place, TextOf&& text_of, ReadOf&& read_of, AloneOf&& alone_of);
// Whether the tag at `at` of `segment` (`length` bytes) may stand alone on
// its line: only white space after it up to the line's end (or the
// segment's), and only white space and the markers of quotes and list
// items before it.
bool tag_alone_on_line(std::string_view segment, std::size_t at, std::size_t length);
// The start tag `written` (read as `read`, the same bytes) with its href
// as tag_link judges it at `place`; nothing where it stays. `address`
// receives the href left out, where one is.
std::optional<std::string> lead_tag_link(std::string_view written, std::string_view read, const PagePlace& place,
                                         std::optional<std::string>& address);
// " (", `address` as code, ")": text in a paragraph and in HTML alike,
// every sign either would read written as a character reference.
std::string tag_address_text(std::string_view address);

template <class TextOf, class ReadOf, class AloneOf>
void lead_tag_links(std::vector<PageTag>& tags, const std::vector<bool>& keep, const std::vector<std::size_t>& partners,
                    const PagePlace& place, TextOf&& text_of, ReadOf&& read_of, AloneOf&& alone_of) {
    for (std::size_t i = 0; i < tags.size(); ++i) {
        const PageTag& tag = tags[i];
        if (tag.closing || !keep[i] || tag.name != "a") continue;
        const std::string_view written = tag.cleaned ? std::string_view(*tag.cleaned) : text_of(i);
        const std::string_view read = tag.cleaned ? std::string_view(*tag.cleaned) : read_of(i);
        // Most tags hold no href at all.
        if (ascii_lower(read).find("href") == std::string::npos) continue;
        std::optional<std::string> address;
        std::optional<std::string> led = lead_tag_link(written, read, place, address);
        if (!led) continue;
        tags[i].cleaned = std::move(led);
        if (!address) continue;
        const std::size_t end = partners[i] == std::string_view::npos ? i : partners[i];
        if (!alone_of(end)) tags[end].follows += tag_address_text(*address);
    }
}
void read_segment_tags(std::string_view segment, std::vector<PageTag>& tags);
void write_prose_segment(std::string_view segment, std::span<const PageTag> tags, const std::vector<bool>& keep,
                         std::size_t first, std::span<const std::size_t> text_lts, std::string& out,
                         std::span<const std::size_t> label_lts = {}, std::span<const std::size_t> raw_lts = {});
std::size_t script_reference_definition_at(std::string_view segment);
// The offsets in `written` (a prose segment as the copy writes it, `read`
// as read; `next_read` and `next_written` the segment after it, where the
// destination may open) of the ":" after the label of each line shaped as
// a reference definition whose destination's "<" the copy wrote otherwise
// ("[a]: <>/x" as "[a]: &lt;>/x"), where that line would now define a
// reference the note's does not: a backslash before each keeps the line
// text, as it shows.
std::vector<std::size_t> definition_colons_made(std::string_view read, std::string_view written,
                                                std::string_view next_read = {}, std::string_view next_written = {});
std::size_t after_line_markers(std::string_view line);
std::size_t label_close(std::string_view line, std::size_t from);
std::vector<std::size_t> definition_label_lts(std::string_view segment);

// The prose segments of a page with every "<" that is no kept tag or
// autolink escaped (read_prose_segment), the tags paired within their
// groups: `place_of(segment, at)` gives the TagPlace of the "<" at `at` of
// a segment.
// A segment that stays as it is gets nothing.
// With `links`, the hrefs of the <a> tags kept are judged there
// (lead_tag_links).
template <class PlaceOf>
std::vector<std::optional<std::string>> escape_stray_lt_segments(const std::vector<std::string_view>& segments,
                                                                 PlaceOf&& place_of, const PagePlace* links = nullptr) {
    std::vector<PageTag> tags;
    // Where the tags of each segment start in `tags`; npos for a segment
    // without "<" or "{", which reads as it is written.
    std::vector<std::size_t> firsts(segments.size() + 1, std::string_view::npos);
    // The segments of paragraphs over the lines of quotes as their tags are
    // read (tag_reading), where they differ from the segments; the tags'
    // names are views of them.
    std::vector<std::string> readings(segments.size());
    for (std::size_t s = 0; s < segments.size(); ++s) {
        const std::size_t first = tags.size();
        const std::size_t lt = segments[s].find('<');
        if (lt == std::string_view::npos && segments[s].find('{') == std::string_view::npos) continue;
        firsts[s] = first;
        if (lt != std::string_view::npos && segments[s].find('\n', lt) != std::string_view::npos &&
            !place_of(s, lt).html_block)
            readings[s] = tag_reading(segments[s]);
        read_segment_tags(readings[s].empty() ? segments[s] : std::string_view(readings[s]), tags);
        std::size_t kept = first;
        for (std::size_t i = first; i < tags.size(); ++i) {
            const TagPlace place = place_of(s, tags[i].at);
            // A tag over lines is one only where the site reads these lines
            // as that tag (the lines of a quote go on after its "> ", which
            // this reading would take for the tag's end): any other is text.
            if (segments[s].substr(tags[i].at, tags[i].length).find('\n') != std::string_view::npos &&
                place.raw_length != tags[i].length && !place.tags_over_lines)
                continue;
            tags[i].group = place.group;
            tags[i].raw = place.raw;
            if (kept != i) tags[kept] = std::move(tags[i]);
            ++kept;
        }
        tags.resize(kept);
    }
    std::vector<std::size_t> partners;
    const std::vector<bool> keep = balanced_tags(tags, links && links->site ? &partners : nullptr);
    if (!partners.empty()) {
        // The segment of each tag.
        std::vector<std::size_t> segment_of(tags.size());
        for (std::size_t s = 0, i = 0; s < segments.size(); ++s) {
            if (firsts[s] == std::string_view::npos) continue;
            std::size_t next = tags.size();
            for (std::size_t t = s + 1; t < segments.size(); ++t) {
                if (firsts[t] != std::string_view::npos) {
                    next = firsts[t];
                    break;
                }
            }
            for (; i < next; ++i) segment_of[i] = s;
        }
        lead_tag_links(
            tags, keep, partners, *links,
            [&](std::size_t i) { return segments[segment_of[i]].substr(tags[i].at, tags[i].length); },
            [&](std::size_t i) {
                const std::size_t s = segment_of[i];
                return (readings[s].empty() ? segments[s] : std::string_view(readings[s]))
                    .substr(tags[i].at, tags[i].length);
            },
            [&](std::size_t i) { return tag_alone_on_line(segments[segment_of[i]], tags[i].at, tags[i].length); });
    }
    std::vector<std::optional<std::string>> out(segments.size());
    std::size_t next_first = tags.size();
    std::vector<std::size_t> text_lts;
    for (std::size_t s = segments.size(); s-- > 0;) {
        std::string segment;
        // A definition's label whose destination may open the next segment, written otherwise.
        const bool label_above =
            s + 1 < segments.size() && out[s + 1] && segments[s].find("]:") != std::string_view::npos;
        if (firsts[s] == std::string_view::npos) {
            if (script_reference_definition_at(segments[s]) == std::string_view::npos && !label_above) continue;
            segment = segments[s];
        } else {
            text_lts.clear();
            for (std::size_t at = segments[s].find('\\'); at != std::string_view::npos;
                 at = segments[s].find('\\', at + 1)) {
                if (at + 1 < segments[s].size() && (segments[s][at + 1] == '<' || segments[s][at + 1] == '{') &&
                    after_escaping_backslash(segments[s], at + 1) && !place_of(s, at + 1).html_block)
                    text_lts.push_back(at + 1);
            }
            // An autolink's "<" in an HTML block, where it is no autolink:
            // the template compiler reads it as a tag ("<Ab:c>").
            std::vector<std::size_t> raw_lts;
            for (std::size_t at = segments[s].find('<'); at != std::string_view::npos;
                 at = segments[s].find('<', at + 1)) {
                if (!keeps_lt(segments[s].substr(at))) continue;
                if (place_of(s, at).within_html_block) raw_lts.push_back(at);
            }
            std::vector<std::size_t> label_lts = definition_label_lts(segments[s]);
            // Not in an HTML block, where the template compiler reads them.
            if (!label_lts.empty()) {
                const TagPlace place = place_of(s, label_lts.front());
                if (place.html_block && !place.defines) label_lts.clear();
            }
            segment.reserve(segments[s].size() + 16);
            write_prose_segment(segments[s], std::span<const PageTag>(tags).subspan(firsts[s], next_first - firsts[s]),
                                keep, firsts[s], text_lts, segment, label_lts, raw_lts);
            next_first = firsts[s];
        }
        if (segments[s].find("]:") != std::string_view::npos && (label_above || segment != segments[s])) {
            const std::string_view next = s + 1 < segments.size() ? segments[s + 1] : std::string_view();
            const auto colons = definition_colons_made(segments[s], segment, next, label_above ? *out[s + 1] : next);
            // (Not in an HTML block, where a backslash shows.)
            if (!colons.empty()) {
                const TagPlace place = place_of(s, std::min(after_line_markers(segments[s]), segments[s].size() - 1));
                if (!place.html_block || place.defines) {
                    for (auto colon = colons.rbegin(); colon != colons.rend(); ++colon) segment.insert(*colon, 1, '\\');
                }
            }
        }
        if (const std::size_t pos = script_reference_definition_at(segment); pos != std::string_view::npos)
            segment.insert(pos, 1, '\\');
        if (segment != segments[s]) out[s] = std::move(segment);
    }
    return out;
}

TagPlace tag_place(const util::MarkdownReading& reading, std::size_t at, std::size_t* hint = nullptr);
// Whether a tag of an HTML block outside lists and quotes goes on over the
// block's lines ("<a href=…" / ">label</a" / ">"), which the pages read as
// written read as one tag.
bool html_block_tag_over_lines(std::string_view text, const util::MarkdownReading& reading);
// `text` with every HTML block whose opening tag the pairing of tags would
// write as text shown as its source in a fenced code block: as text, its
// first line would open a paragraph and its other lines read as Markdown.
std::string html_blocks_as_source(std::string_view text);

// Links and references (page_links.cpp).
// What becomes of the href of an <a> tag that a copied page at `place`
// keeps, by the rule of its Markdown links (site_link_url): it stays where
// it leads where the site serves it (an address of another site, a
// fragment, the page itself), leads to the built page of a note or page
// named by its source ("../b.md" -> "../b.html", "/wiki/Q+A" ->
// "/wiki/~51~2B~41"), or is left out where the site serves nothing there
// (the tag's label then shows as text, its address after it). Without
// `place.site`, every href stays.
struct TagLink {
    enum class Kind { Kept, Led, Text };
    Kind kind = Kind::Kept;
    std::string href;  // where it leads (Led)
};
TagLink tag_link(std::string_view href, const PagePlace& place);
bool code_needs_padding(std::string_view inside);
std::pair<std::string_view, std::string_view> split_trimmed(std::string_view text, char sep, bool& found);
template <class Out>
std::size_t convert_wikilinks_segment(std::string_view segment, const WikiLinkIndex& index,
                                      std::vector<std::string>& unresolved, Out& out);
template <class Out>
void rewrite_relative_links_segment(Out& out, std::string_view segment, const PagePlace* place,
                                    std::optional<std::string_view> following = std::nullopt);
// Whether a text may hold what the link rewrite changes: a link's "](", a
// definition's "]:", an autolink holding "{{", or a bare address beside
// a "<" or "{".
inline bool may_hold_rewritten_links(std::string_view text) {
    return text.find("](") != std::string_view::npos || text.find("]:") != std::string_view::npos ||
           (text.find_first_of("<{") != std::string_view::npos &&
            (text.find("{{") != std::string_view::npos || text.find("://") != std::string_view::npos));
}
// The reference definitions of a page read so far, by label (as the site's
// reader matches labels): the first one's destination as written, and
// whether it stays one the site serves.
struct DefinitionSeen {
    std::string url;
    bool live = false;
};
using DefinitionsSeen = std::unordered_map<std::string, DefinitionSeen>;
std::string rewrite_relative_links_segment(std::string_view segment, const PagePlace* place = nullptr,
                                           std::optional<std::string_view> following = std::nullopt,
                                           DefinitionsSeen* defined = nullptr);
bool opens_target_it_does_not_close(std::string_view text);
bool may_be_in_label(std::string_view segment, std::size_t at, std::size_t depth);
// Whether a line of `text` (read as `parts`) opens a reference definition
// whose label goes on over lines: the relative links are then rewritten
// step by step.
bool reads_lines_below_definitions(std::string_view text, const std::vector<util::MarkdownPart>& parts);
// `text` with the uses of every reference whose first definition leads
// where the site serves nothing (judged as at `place`) written as inline
// links to its target ("[a][r]" as "[a](target)"), which the link rewrite
// writes as text; nothing where there are none. With `wikilinks`, a
// wikilink ("[[a]]") is none of them.
std::optional<std::string> inline_dead_reference_uses(std::string_view text, const PagePlace& place, bool wikilinks);
// The line of `text` from `from` on, without its line ending.
std::string_view line_at(std::string_view text, std::size_t from);
template <class Out>
void quote_localhost_urls_segment(Out& out, std::string_view segment);
std::string quote_localhost_urls_segment(std::string_view segment);

// A link or image target that runs over line breaks of its paragraph
// ("[a](x.md \"t\"" / ")"), as the site's reader reads it: the bytes
// [from, to) of the text between its "](" and its ")", and the one-line
// form of that target.
struct BrokenTarget {
    std::size_t from;
    std::size_t to;
    std::string target;
};

std::vector<BrokenTarget> broken_link_targets(std::string_view text, const std::vector<util::MarkdownPart>& parts,
                                              const PagePlace* place);

// Front matter (page_frontmatter.cpp). A page is read after its leading
// byte order marks: the site's build drops every one before it reads a page
// (Rollup strips them all from a module's source; gray-matter strips one more).
std::string frontmatter_for_site(const knowledge::YamlMapping& map);
void keep_opener_as_text(std::string& page);

// How the site's reader of front matter (gray-matter) reads the start of a
// page, after the byte order marks the build drops: "---" opens a block
// unless a fourth "-" follows, and the rest of that line, trimmed of
// JavaScript's white space, names the block's language; a named one selects
// an engine, and "js" or "javascript" runs the block as a program. A page
// without a line feed loses its last character (a UTF-16 unit) instead.
enum class FrontmatterOpener { none, plain, named };

// Applies `rewrite` to the text after the leading front matter block, and
// opens the page with the copy's own block (frontmatter_for_site), written
// from the note's. The note's block counts only when "---" opens the text
// after its byte order marks, as the site's build reads it; otherwise the
// whole text is body. A block the site could not read (not a YAML mapping,
// a key repeated) gives the page no block. The body is then guarded as
// `guard` says (guard_page_text).
template <class F>
std::string rewrite_after_frontmatter(std::string_view text, PageGuard guard, F&& rewrite) {
    text = util::without_byte_order_marks(text);
    const auto block = text.starts_with("---") ? knowledge::split_frontmatter(text) : std::nullopt;
    std::string head;
    if (block) {
        if (const auto read = knowledge::parse_frontmatter(text.substr(0, block->body_start)))
            head = frontmatter_for_site(read->first);
    }
    std::string body = rewrite(block ? text.substr(block->body_start) : text);
    if (head.empty()) keep_opener_as_text(body);
    return head + guard_page_text(body, guard);
}

// Attribute lists, alert titles, fence info strings and emoji shortcuts (page_braces.cpp).
std::size_t js_space_length(std::string_view s, std::size_t at);
std::pair<std::size_t, std::size_t> fence_info(std::string_view part);
std::size_t alert_title_start(std::string_view line);
std::optional<std::string_view> only_id_of(std::string_view inside);
bool is_plain_attribute_list(std::string_view inside);
bool opens_atx_heading(std::string_view line);
std::vector<std::size_t> attribute_list_braces(std::string_view text, const util::MarkdownReading& reading);
std::vector<std::size_t> emoji_shortcut_escapes(std::string_view piece);
// The info string of a fence without the "-vue" that ends its language
// ("sh-vue", "js-vue:line-numbers", as the site's reader reads it after its
// backslash escapes): VitePress compiles the code of such a block as part of
// the page's template, where a plain block shows its text. Its language,
// label and line options stay; other info strings are returned as they are.
std::string without_vue_language(std::string_view info);
// Whether the "{" at `at` of a prose segment, which a backslash escapes,
// stands beside a "{" as the site's reader reads them: an unescaped "{"
// before its backslash, or a "{" or an escaped one right after it.
bool beside_brace_as_read(std::string_view segment, std::size_t at);
// `copy`, a rewrite of `note`, with each heading given the id the site gives
// the note's heading: where the copy changed what the heading's id is made
// of, an attribute list of that id is put at the heading's end; a list of
// the copy's that gives an id given already (which would fail the page)
// is written as text.
std::string keep_heading_ids(std::string_view note, std::string copy);

// The end of the tag at `at` of an alert's title when it is one the text
// kept as a tag (a "<" of prose that the rewrite of tags left standing) and
// whole: a name, then attributes whose values are quoted, on the title's
// line, no backtick in it. VitePress writes the title into the page as it
// is, where the tag is read as the tags of text are; 0 for any other "<",
// which the title shows escaped.
std::size_t whole_kept_tag_end(std::string_view title, std::size_t at);
// The whole kept tags of a piece of an alert's title (whole_kept_tag_end)
// that the page's template compiler reads as they nest: a start tag and
// the end tag pairing with it, or a tag that needs none ("<br>", "<b/>"),
// as offsets [first, end) in order. Any other is shown escaped.
std::vector<std::pair<std::size_t, std::size_t>> paired_title_tags(std::string_view title);

// disarm_site_syntax over the parts of a page as read (each with its `kind`
// and `text`), appended to `out`; `ends` receives where each part's text
// ends in `out`. `in_html_block(part)` tells whether a comment stands in an
// HTML block (where the page's template compiler reads it, and any comment
// is one) or in text (write_text_comment). `title_backticks` is set when the
// title of an alert holds prose with both "<" and "`" (escaped, a tag there
// would free its backticks).
inline std::string_view piece_text(const util::MarkdownPart& part) { return part.text; }

// `taken` holds the offsets in `base` (the text the parts are views of) of
// the "{" that attribute_list_braces found; without it, `unsure` is set where
// a "{" of prose might be one, unless `places.brace_taken(part, at)` tells
// whether the "{" at `at` of a part's text is taken. An emoji shortcut is
// escaped where the blocks of `reading` (of `base`) show text; without it,
// where `places.shortcut_shows(part, at)` tells that the byte at `at` of a
// part's text stands in such a block. Where `places` cannot tell (nothing),
// `unsure` is set.
template <class Parts, class InHtmlBlock, class Places = std::nullptr_t>
void disarm_site_syntax_parts(const Parts& parts, InHtmlBlock&& in_html_block, std::string& out,
                              std::vector<std::size_t>* ends = nullptr, bool* title_backticks = nullptr,
                              const char* base = nullptr, const std::vector<std::size_t>* taken = nullptr,
                              bool* unsure = nullptr, const util::MarkdownReading* reading = nullptr,
                              const Places& places = nullptr) {
    // The title of an alert runs to the end of its line, code spans
    // included: from there to the line's end everything is escaped.
    bool in_title = false;
    bool line_start = true;
    bool previous_quoted = false;  // the line before belongs to a quote
    auto escape_title = [&](std::string_view piece, bool prose) {
        const std::vector<std::pair<std::size_t, std::size_t>> tags =
            prose ? paired_title_tags(piece) : std::vector<std::pair<std::size_t, std::size_t>>();
        auto tag = tags.begin();
        for (std::size_t i = 0; i < piece.size(); ++i) {
            while (tag != tags.end() && tag->second <= i) ++tag;
            if (piece[i] == '<' && (tag == tags.end() || tag->first != i)) {
                out += "&lt;";
            } else if (piece[i] == '{') {
                out += "&#123;";
            } else {
                out += piece[i];
            }
        }
    };
    for (const auto& part : parts) {
        using util::MarkdownPartKind;
        if (part.kind == MarkdownPartKind::Other) {
            // A blank line ends the quote before: the next may be an alert.
            const std::string_view text = piece_text(part);
            const auto line_ends = std::count(text.begin(), text.end(), '\n');
            if (line_start || line_ends > 1) previous_quoted = false;
            in_title = false;
            line_start = true;
            out += text;
            if (ends) ends->push_back(out.size());
            continue;
        }
        std::string_view piece = piece_text(part);
        const bool opens_line = line_start;
        if (line_start && part.kind == MarkdownPartKind::Prose) {
            const std::size_t title = alert_title_start(piece);
            std::size_t first = 0;
            while (first < piece.size() && (piece[first] == ' ' || piece[first] == '\t')) ++first;
            const bool quoted = first < piece.size() && piece[first] == '>';
            if (title != std::string_view::npos && !previous_quoted) {
                out += piece.substr(0, title);
                piece.remove_prefix(title);
                in_title = true;
            }
            previous_quoted = quoted && piece.find_first_not_of(" \t>") != std::string_view::npos;
        } else if (line_start) {
            previous_quoted = false;
        }
        line_start = false;
        if (in_title && (part.kind == MarkdownPartKind::Prose || part.kind == MarkdownPartKind::CodeSpan)) {
            if (title_backticks && part.kind == MarkdownPartKind::Prose && piece.find('<') != std::string_view::npos &&
                piece.find('`') != std::string_view::npos)
                *title_backticks = true;
            escape_title(piece, part.kind == MarkdownPartKind::Prose);
        } else if (part.kind == MarkdownPartKind::FencedCode) {
            // VitePress writes the language and the title of the info string
            // into the page's template as they are (a code group's tab, the
            // block's class and label): markup characters there are written
            // as references, which it keeps, and "{{" so that the template
            // shows it. The code's lines stay as written.
            const auto [info, info_end] = fence_info(piece);
            out += piece.substr(0, info);
            std::string escaped;
            for (char c : without_vue_language(piece.substr(info, info_end - info))) {
                escaped += c == '<'    ? std::string_view("&lt;")
                           : c == '>'  ? std::string_view("&gt;")
                           : c == '"'  ? std::string_view("&quot;")
                           : c == '\'' ? std::string_view("&#39;")
                           : c == '&'  ? std::string_view("&amp;")
                                       : std::string_view(&c, 1);
            }
            out += util::escape_mustache_segment(escaped);
            out += piece.substr(info_end);
            line_start = piece.ends_with('\n');
        } else if (part.kind == MarkdownPartKind::Comment && !in_html_block(part)) {
            write_text_comment(piece, out);
        } else if (part.kind == MarkdownPartKind::Prose) {
            // "{…}" closed on the same segment is an attribute list to the
            // site ("`x`{% endraw %}", "## Título {%- include a.html -%}",
            // "{onclick=…}"): its "{" is written as a reference, which reads
            // as the same text. A list of one plain name is kept ("{#id}"
            // after a heading, "{open}" after a container's title).
            // Others that it would take from the text go the same way
            // (attribute_list_braces).
            // An emoji shortcut gets a backslash before one of its signs.
            std::vector<std::size_t> faces = emoji_shortcut_escapes(piece);
            if (faces.empty() || reading) {
                std::erase_if(faces, [&](std::size_t face) {
                    const std::size_t block = reading->block_at(static_cast<std::size_t>(piece.data() + face - base));
                    return block == util::MarkdownReading::kNoBlock || reading->blocks[block].html;
                });
            } else if constexpr (std::is_null_pointer_v<Places>) {
                if (unsure) *unsure = true;
                faces.clear();
            } else {
                const auto skipped = static_cast<std::size_t>(piece.data() - piece_text(part).data());
                std::erase_if(faces, [&](std::size_t face) {
                    const std::optional<bool> shows = places.shortcut_shows(part, skipped + face);
                    if (!shows && unsure) *unsure = true;
                    return !shows.value_or(false);
                });
            }
            std::size_t written = 0;
            std::size_t next_face = 0;
            const auto write_faces_before = [&](std::size_t limit) {
                for (; next_face < faces.size() && faces[next_face] < limit; ++next_face) {
                    out.append(piece.substr(written, faces[next_face] - written)).append("\\");
                    written = faces[next_face];
                }
            };
            for (std::size_t i = piece.find('{'); i != std::string_view::npos; i = piece.find('{', i + 1)) {
                // A "{" a backslash escapes in text is text to the site's
                // attribute reader, and shows as written ("\\{a,b\\}"): a
                // reference there would show, and name a heading.
                if (after_escaping_backslash(piece, i) && !in_html_block(part)) {
                    // Unless it stands beside another brace: the site's
                    // reader shows both as "{{", which the page's template
                    // would read as an expression ("\\{\\{ x }}", "{\\{").
                    // As a reference it shows the same "{".
                    if (beside_brace_as_read(piece, i)) {
                        write_faces_before(i - 1);
                        out.append(piece.substr(written, i - 1 - written)).append("&#123;");
                        written = i + 1;
                    }
                    continue;
                }
                const std::size_t close = piece.find('}', i + 1);
                bool escape =
                    close != std::string_view::npos && !is_plain_attribute_list(piece.substr(i + 1, close - i - 1));
                if (!escape && taken) {
                    const auto at = static_cast<std::size_t>(piece.data() + i - base);
                    escape = std::binary_search(taken->begin(), taken->end(), at);
                } else if (!escape && unsure) {
                    std::optional<bool> known;
                    if constexpr (!std::is_null_pointer_v<Places>)
                        known = places.brace_taken(
                            part, static_cast<std::size_t>(piece.data() - piece_text(part).data()) + i);
                    escape = known.value_or(false);
                    // A heading's trailing "{#id}" stays; a "{" no "}" closes
                    // may be taken only at the start of a line or after a rule.
                    // (after white space: right after a link, code or an
                    // image the reader gives the list to that element)
                    const bool heading_id = close != std::string_view::npos &&
                                            only_id_of(piece.substr(i + 1, close - i - 1)) &&
                                            close + 1 == piece.size() && opens_line && opens_atx_heading(piece) &&
                                            i > 0 && (piece[i - 1] == ' ' || piece[i - 1] == '\t');
                    const bool opening = piece.find_first_not_of(" \t>-*+_0123456789.)") == i;
                    if (!known && !heading_id && (close != std::string_view::npos || opening)) *unsure = true;
                }
                if (escape) {
                    write_faces_before(i);
                    out.append(piece.substr(written, i - written)).append("&#123;");
                    written = i + 1;
                }
            }
            write_faces_before(piece.size());
            out += piece.substr(written);
        } else {
            out += piece;
            if (part.kind == MarkdownPartKind::IndentedCode) line_start = piece.ends_with('\n');
        }
        if (ends) ends->push_back(out.size());
    }
}

// Joiners and breaks (page_breaks.cpp).
std::string code_spans_as_written(std::string_view text, std::string escaped);
std::string join_element_lines(std::string text);

// What keep_component_lines_in_text does at one place of the text: a word
// joiner put in at `from` (when `to` is `from`), or the bytes [from, to)
// written as one space.
struct ComponentJoin {
    std::size_t from = 0;
    std::size_t to = 0;
};

std::vector<ComponentJoin> component_joiners(std::string_view text, const util::MarkdownReading& reading);

// The one reading of a page and the step-by-step rewrite (page_rewrite.cpp).

// Where a prose rewrite writes: `copy` takes a piece of the text it reads
// (whose place in the page is known), `add` text of its own, `code` an
// inline code span of its own around a piece of the text it reads.
struct TextOut {
    std::string& text;
    // The definitions of the page read so far.
    DefinitionsSeen* defined = nullptr;
    // Set when a reference definition is written as text, if given.
    bool* definition_text = nullptr;
    // The prose written of the block being rewritten, as [from, to) of
    // `text` (the last one to its end), if known.
    std::vector<std::pair<std::size_t, std::size_t>>* block_prose = nullptr;
    // The text read, as `reading` reads it, if known: what tells a line that
    // stands as a definition from a line of a paragraph.
    const util::MarkdownReading* reading = nullptr;
    std::string_view read = {};
    // Where the destinations of definitions below their label's line go,
    // with what they become, if anywhere.
    std::vector<std::pair<std::string_view, std::string>>* below = nullptr;
    // Every line shaped as a definition taken for one (no reading known).
    bool assume_definitions = false;
    // Set when the first definition of a label leads nowhere, if given.
    bool* dead_defined = nullptr;
    // Takes out of the prose written of the block the "[" that opens the
    // label of the link whose "]" comes next (brackets paired, escapes
    // read); whether there was one.
    bool drop_label_open();
    // Whether the "[" of a label opened before the segment (label_open)
    // follows a "!" that opens an image; `known` tells whether it was found
    // (where it was not: whether an image may open in what was written of
    // the block).
    bool label_opens_image(bool& known) const;
    // Where the "[" opening a label before the segment stands in what was
    // written of its block, or npos.
    std::size_t label_open() const;
    // Whether a label may be open before the segment's text written so far
    // (its part not written yet holds no "[" left open), `rest` the
    // segment's text after the place asked about.
    bool label_may_be_open(std::string_view rest) const;
    // Whether the site's reader reads the Markdown of the prose at `at` (a
    // view into the text read): no HTML block holds it. Where the text read
    // is not known, whether nothing tells otherwise.
    bool reads_markdown_at(std::string_view at) const {
        if (!reading || read.empty()) return true;
        if (at.data() < read.data() || at.data() >= read.data() + read.size()) return false;
        const auto offset = static_cast<std::size_t>(at.data() - read.data());
        const auto& html = reading->html_blocks;
        auto after = std::upper_bound(html.begin(), html.end(), offset,
                                      [](std::size_t pos, const auto& block) { return pos < block.first; });
        return after == html.begin() || (after - 1)->second <= offset;
    }
    void copy(std::string_view piece) { text += piece; }
    void add(std::string_view piece) { text += piece; }
    void code(std::string_view fence, std::string_view inside);
    void wikilink(std::string_view, char) {}
    void bare_label(const char*, std::string_view, char, bool = true) {}
    void definition_as_text() {
        if (definition_text) *definition_text = true;
    }
    // Whether the line `line` of the text read stands as a reference
    // definition to the site's reader (at a block's start), not as a line of
    // a paragraph; not known (no reading): none.
    bool stands_as_definition(std::string_view line) const {
        if (assume_definitions) return true;
        if (!reading || line.data() < read.data() || line.data() > read.data() + read.size()) return false;
        const auto at = static_cast<std::size_t>(line.data() - read.data());
        return (at == 0 || read[at - 1] == '\n') && !reading->in_block_text(at + after_line_markers(line));
    }
    // A definition's destination on the line after its label's (`url`, of
    // the text read) written as `led`.
    void destination_below(std::string_view url, std::string led) {
        if (below) below->emplace_back(url, std::move(led));
    }
    void needs_lines_after() {}
    void reads_below(std::string_view) {}
    void definition_read(std::string_view, const char*) {}
    // Records a definition of the label `key` with its destination `url`,
    // `live` when it stays one; the first one of a label is the one read.
    void define(const std::string& key, bool live, std::string_view url) {
        if (!defined) return;
        const bool added = defined->emplace(key, DefinitionSeen{std::string(url), live}).second;
        if (added && !live && dead_defined) *dead_defined = true;
    }
    std::string heading_slug(std::string_view heading) const { return util::heading_slug(heading); }
    bool ends_with(std::string_view end) const { return text.ends_with(end); }
    void pop_back() { text.pop_back(); }
};

// The rewrites of a page body done on one reading of it. The body is read
// once; its parts become pieces that the rewrites change in turn, each piece
// knowing where its bytes of the body stand, so that every rewrite finds the
// parts, blocks and raw HTML of the body as read. A rewrite that could make
// the page read otherwise than the first reading (a tag turned into text in
// an HTML block or next to a stray backtick, a code span of its own where
// backticks could pair otherwise, …) gives up, and the caller rewrites the
// page step by step, reading it again after each rewrite.

// A run of bytes of a piece copied from the body: `size` bytes at `at` in
// the piece, from `origin` in the body.
struct Span {
    std::size_t at = 0;
    std::size_t size = 0;
    std::size_t origin = 0;
};

// The spans of a piece. Most pieces have up to four, kept without an
// allocation of their own.
class SpanList {
public:
    const Span* begin() const { return data(); }
    const Span* end() const { return data() + size_; }
    bool empty() const { return size_ == 0; }
    const Span& front() const { return data()[0]; }
    const Span& back() const { return data()[size_ - 1]; }
    Span& back() { return data()[size_ - 1]; }
    void push_back(const Span& span) {
        if (size_ < kInline && heap_.empty()) {
            inline_[size_++] = span;
            return;
        }
        if (heap_.empty()) heap_.assign(inline_, inline_ + size_);
        heap_.push_back(span);
        ++size_;
    }
    void pop_back() {
        --size_;
        if (!heap_.empty()) heap_.pop_back();
    }

private:
    static constexpr std::size_t kInline = 4;
    const Span* data() const { return heap_.empty() ? inline_ : heap_.data(); }
    Span* data() { return heap_.empty() ? inline_ : heap_.data(); }
    Span inline_[kInline];
    std::vector<Span> heap_;
    std::size_t size_ = 0;
};

struct Piece {
    util::MarkdownPartKind kind = util::MarkdownPartKind::Prose;
    std::string text;
    SpanList spans;                            // prose: where its bytes come from
    const util::MarkdownPart* part = nullptr;  // code and line endings: the part read
    bool borrowed = false;                     // its bytes are those of `part`, not `text`

    std::string_view str() const { return borrowed ? part->text : std::string_view(text); }
};

inline std::string_view piece_text(const Piece& piece) { return piece.str(); }

inline constexpr std::size_t kNowhere = std::string_view::npos;

struct OneReading {
    std::string_view body;
    util::MarkdownReading reading;
    std::vector<bool> stray_backticks;  // per block: its prose holds a "`"
    bool may_hold_tables = false;       // a line looks like a table's delimiter row
    bool defines_references = false;    // a "]:" stands anywhere in the body
    bool gave_up = false;
    ServedLinkMemo* memo = nullptr;      // where the copy keeps its answers, if anywhere
    mutable std::size_t block_hint = 0;  // the block found last (block_from)
    // The reference definitions read so far.
    DefinitionsSeen definitions = {};

    std::size_t block_of(std::size_t origin) const {
        return origin == kNowhere ? util::MarkdownReading::kNoBlock : block_from(reading, origin, block_hint);
    }
    // Whether only blanks and the markers of quotes and lists (or a "!")
    // stand before `origin` on its line.
    bool opens_line(std::size_t origin) const {
        for (std::size_t at = origin; at > 0 && body[at - 1] != '\n'; --at) {
            if (std::string_view(" \t>-*+.)!0123456789").find(body[at - 1]) == std::string_view::npos) return false;
        }
        return true;
    }
    // Whether an HTML block holds the bytes from `first` to `last`, in part.
    bool in_html(std::size_t first, std::size_t last) const {
        const auto& html = reading.html_blocks;
        auto after = std::upper_bound(html.begin(), html.end(), last,
                                      [](std::size_t pos, const auto& block) { return pos < block.first; });
        return after != html.begin() && (after - 1)->second > first;
    }
    bool near_stray_backtick(std::size_t origin) const {
        const std::size_t block = block_of(origin);
        return block == util::MarkdownReading::kNoBlock || stray_backticks[block];
    }
    // Whether a piece's blocks hold a stray backtick: the site's reader
    // scans a link's text for code before it reads the code after it, so
    // once a "[" or "]" there changes, so may the code spans around it.
    bool near_stray_backtick(const Piece& piece) const {
        if (piece.spans.empty()) return true;
        const std::size_t from = block_of(piece.spans.front().origin);
        const std::size_t to = block_of(piece.spans.back().origin + piece.spans.back().size - 1);
        if (from == util::MarkdownReading::kNoBlock || to == util::MarkdownReading::kNoBlock) return true;
        for (std::size_t block = from; block <= to; ++block) {
            if (stray_backticks[block]) return true;
        }
        return false;
    }
    // Whether a piece's blocks are HTML blocks, or hold a stray backtick.
    bool risky(const Piece& piece) const {
        if (piece.spans.empty()) return true;
        const std::size_t first = piece.spans.front().origin;
        const std::size_t last = piece.spans.back().origin + piece.spans.back().size - 1;
        if (in_html(first, last)) return true;
        const std::size_t from = block_of(first);
        const std::size_t to = block_of(last);
        if (from == util::MarkdownReading::kNoBlock || to == util::MarkdownReading::kNoBlock) return true;
        for (std::size_t block = from; block <= to; ++block) {
            if (reading.blocks[block].html || stray_backticks[block]) return true;
        }
        return false;
    }
};

std::size_t origin_at(const Piece& piece, std::size_t at);

// The output of a prose rewrite as pieces (see TextOut).
class PieceOut {
public:
    PieceOut(OneReading& page, std::vector<Piece>& out) : page_(page), out_(out) { out_.emplace_back(); }
    // The prose piece left empty at the end (nothing written after a code
    // span, or at all) goes, so that settled() has nothing to close up.
    ~PieceOut() {
        const Piece& last = out_.back();
        if (last.kind == util::MarkdownPartKind::Prose && last.text.empty() && last.spans.empty()) out_.pop_back();
    }
    PieceOut(const PieceOut&) = delete;
    PieceOut& operator=(const PieceOut&) = delete;

    void from(const Piece& in) { in_ = &in; }
    void copy(std::string_view text) { copy_from(*in_, text); }
    void copy_from(const Piece& in, std::string_view text) {
        Piece& piece = out_.back();
        const auto from = static_cast<std::size_t>(text.data() - in.text.data());
        const std::size_t base = piece.text.size();
        // Room for the rest of the piece read, most of which is usually copied.
        if (base == 0) piece.text.reserve(in.text.size() - from + 16);
        piece.text += text;
        auto span = std::upper_bound(in.spans.begin(), in.spans.end(), from,
                                     [](std::size_t pos, const Span& s) { return pos < s.at; });
        if (span != in.spans.begin()) --span;
        for (; span != in.spans.end() && span->at < from + text.size(); ++span) {
            const std::size_t lo = std::max(span->at, from);
            const std::size_t hi = std::min(span->at + span->size, from + text.size());
            if (lo >= hi) continue;
            const Span next{base + lo - from, hi - lo, span->origin + (lo - span->at)};
            if (!piece.spans.empty() && piece.spans.back().at + piece.spans.back().size == next.at &&
                piece.spans.back().origin + piece.spans.back().size == next.origin) {
                piece.spans.back().size += next.size;
            } else {
                piece.spans.push_back(next);
            }
        }
    }
    void add(std::string_view text) { out_.back().text += text; }
    // A code span of the rewrite's own around `inside` (text it reads).
    void code(std::string_view fence, std::string_view inside) {
        const std::size_t origin = inside.empty() ? kNowhere : origin_at(*in_, inside.data() - in_->text.data());
        if (origin != kNowhere && page_.in_html(origin, origin)) {
            // Backticks make no code in an HTML block.
            add(fence);
            copy(inside);
            add(fence);
            return;
        }
        const std::string& before = out_.back().text;
        const std::size_t lt = before.rfind('<');
        if (origin == kNowhere || page_.near_stray_backtick(origin) ||
            std::any_of(inside.begin(), inside.end(),
                        [](char c) { return c == '`' || c == '|' || c == '\r' || c == '\n'; }) ||
            inside.find("{{") != std::string_view::npos ||
            (lt != std::string::npos && before.find('>', lt) == std::string::npos) || before.ends_with('\\') ||
            inside.ends_with('\\')) {
            page_.gave_up = true;
        }
        const std::string_view pad = code_needs_padding(inside) ? " " : "";
        std::string span;
        span.reserve(2 * fence.size() + inside.size() + 2);
        span.append(fence).append(pad).append(inside).append(pad).append(fence);
        out_.push_back(Piece{util::MarkdownPartKind::CodeSpan, std::move(span), {}, nullptr});
        out_.emplace_back();
    }
    // The text between "[[" and "]]" of a wikilink about to be written: a
    // "|" in it may divide a table's cells, on a page that may hold tables.
    // `next` is the character after its "]]": a "(" there may have made a
    // link of it.
    void wikilink(std::string_view inner, char next) {
        if (inner.find('|') != std::string_view::npos && page_.may_hold_tables) page_.gave_up = true;
        if (next == '(') page_.gave_up = true;
    }
    // A label written without the brackets around it, which start at
    // `start` of the text read: at the start of a line (after container
    // markers only) a label opening with a sign may open a block there.
    void bare_label(const char* start, std::string_view label, char next, bool wikilink = true) {
        // Signs that come to meet may be read together ("<!--" and ">",
        // a backslash and what it escapes).
        const auto plain = [](char c) {
            return static_cast<unsigned char>(c) >= 0x80 || is_ascii_alnum(c) || c == ' ' || c == '\n';
        };
        const std::string& before = out_.back().text;
        // Without its brackets, a wikilink may complete a reference
        // definition ("[[[x]]]: b", "[a [[x|y]]\n]: b").
        if (wikilink && page_.defines_references) page_.gave_up = true;
        if (label.empty() || (!before.empty() && !plain(before.back()) && !plain(label.front())) ||
            (!plain(label.back()) && !plain(next)))
            page_.gave_up = true;
        // An empty label leaves what follows the link there.
        if (!label.empty() && (static_cast<unsigned char>(label[0]) >= 0x80 || is_ascii_alnum(label[0]))) return;
        const auto at = static_cast<std::size_t>(start - in_->text.data());
        const std::size_t origin = at < in_->text.size() ? origin_at(*in_, at) : kNowhere;
        if (origin == kNowhere || page_.opens_line(origin)) page_.gave_up = true;
    }
    // A line shaped as a reference definition written as text: a line of a
    // paragraph (stands_as_definition), which stays one.
    void definition_as_text() {}
    // Whether the line `line` of the piece read stands as a reference
    // definition to the site's reader (at a block's start, no text of a
    // block), not as a line of a paragraph.
    bool stands_as_definition(std::string_view line) {
        const auto at = static_cast<std::size_t>(line.data() - in_->text.data());
        const std::size_t first = line.empty() ? kNowhere : origin_at(*in_, at);
        if (first == kNowhere) {
            page_.gave_up = true;
            return false;
        }
        return (first == 0 || page_.body[first - 1] == '\n') &&
               !page_.reading.in_block_text(first + after_line_markers(line));
    }
    // A definition's destination on the line after its label's, led
    // elsewhere: that line is rewritten step by step.
    void destination_below(std::string_view, const std::string&) { page_.gave_up = true; }
    // A definition going on over the lines after its own that is not known
    // to stay as written (rewritten, those lines read otherwise): they are
    // read anew, step by step.
    void needs_lines_after() { page_.gave_up = true; }
    // A label opened before the piece: its "[" is taken out step by step.
    bool drop_label_open() {
        page_.gave_up = true;
        return false;
    }
    // Whether no HTML block holds the prose at `at` (a view into the piece).
    bool reads_markdown_at(std::string_view at) const {
        if (!in_ || at.data() < in_->text.data() || at.data() >= in_->text.data() + in_->text.size()) return false;
        const std::size_t origin = origin_at(*in_, static_cast<std::size_t>(at.data() - in_->text.data()));
        return origin != kNowhere && !page_.in_html(origin, origin);
    }
    // Whether a label may be open before the segment: told step by step.
    bool label_may_be_open(std::string_view) {
        page_.gave_up = true;
        return true;
    }
    // Whether such a label is an image's: told step by step.
    bool label_opens_image(bool& known) {
        page_.gave_up = true;
        known = false;
        return false;
    }
    // A definition read (its first line `line`, its last ending at `end`, in
    // the piece read or in the body after it): a title may open on the line
    // after it, which the definition may read.
    void definition_read(std::string_view, const char* end) {
        const std::string_view body = page_.body;
        std::size_t stop = kNowhere;
        if (end >= body.data() && end <= body.data() + body.size()) {
            stop = static_cast<std::size_t>(end - body.data());
        } else if (in_ && end > in_->text.data() && end <= in_->text.data() + in_->text.size()) {
            const std::size_t last = origin_at(*in_, static_cast<std::size_t>(end - in_->text.data()) - 1);
            if (last != kNowhere) stop = last + 1;
        }
        if (stop == kNowhere) {
            page_.gave_up = true;
            return;
        }
        if (stop < body.size() && body[stop] == '\r') ++stop;
        if (stop >= body.size() || body[stop] != '\n') return;
        const std::string_view below = line_at(body, stop + 1);
        // A title may open there, which the definition reads.
        const std::size_t first = below.find_first_not_of(" \t>");
        if (first != std::string_view::npos && (below[first] == '"' || below[first] == '\'' || below[first] == '('))
            page_.gave_up = true;
    }
    // The body after the piece read, where the piece ends as the body has
    // it there: what a definition over lines reads to see whether it stays
    // as written.
    std::optional<std::string_view> following() const {
        if (!in_ || in_->spans.empty()) return std::nullopt;
        const Span& last = in_->spans.back();
        if (last.at + last.size != in_->text.size()) return std::nullopt;
        return page_.body.substr(last.origin + last.size);
    }
    // The lines after a definition that it reads (reads_below): where they
    // hold what the rewrites before this one change (a wikilink, a tag),
    // the page is read anew after each rewrite.
    void reads_below(std::string_view lines) {
        if (lines.find("[[") != std::string_view::npos || lines.find('<') != std::string_view::npos)
            page_.gave_up = true;
    }
    void define(const std::string& key, bool live, std::string_view url) {
        page_.definitions.emplace(key, DefinitionSeen{std::string(url), live});
    }
    std::string heading_slug(std::string_view heading) const {
        return page_.memo ? page_.memo->heading_slug(heading) : util::heading_slug(heading);
    }
    bool ends_with(std::string_view end) const { return out_.back().text.ends_with(end); }
    void pop_back() {
        Piece& piece = out_.back();
        piece.text.pop_back();
        if (!piece.spans.empty() && piece.spans.back().at + piece.spans.back().size > piece.text.size()) {
            if (--piece.spans.back().size == 0) piece.spans.pop_back();
        }
    }
    // Pushes a piece read as it is (a code span inside a wikilink's label).
    void keep(const Piece& piece) {
        out_.push_back(piece);
        out_.emplace_back();
    }

private:
    OneReading& page_;
    std::vector<Piece>& out_;
    const Piece* in_ = nullptr;
};

}  // namespace zorv::site
