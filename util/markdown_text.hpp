#pragma once
// Putting outside text into Markdown, and rewriting only the prose of a
// Markdown text.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::util {

// `text` as one inline code span: "`text`" for ordinary text; a text holding
// backticks gets a longer fence (padded with a space when it starts or ends
// with a backtick), and line breaks become spaces, so the span can neither
// end early nor break the line it stands on.
std::string markdown_code_span(std::string_view text);

// A reference label as the site's reader matches a link's with a
// definition's: trimmed, each run of JavaScript's white space ("\s": ASCII
// blanks and line ends, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000, U+FEFF) one space, then in lower case and then in
// upper case by the full mappings of no language ("ß", "ẞ" and "SS" all give
// "SS"; "ϐ" and "β" give "Β"). Two labels match where their keys are equal;
// an empty key matches nothing.
std::string reference_label_key(std::string_view label);

// Whether the site's reader may match `label` otherwise than its key says:
// it holds a code point our Unicode tables leave unassigned, which the
// newer ones of a later JavaScript engine may give a case ("Ɤ", whose lower
// case is "ɤ" since Unicode 16).
bool reference_label_may_match_otherwise(std::string_view label);

// Where a list marker standing at `at` of `row` ends ("-", "*", "+", or up
// to nine digits and "." or ")"), or npos; what follows it is the caller's
// to judge.
std::size_t list_marker_end(std::string_view row, std::size_t at);

// `text` with every line break and other control character turned into a
// space, for texts that must stay on one line.
std::string single_line(std::string_view text);

// The parts of a Markdown text as a Markdown reader (the site's) sees them,
// read by a CommonMark library (md4c).
// Code is recognised as Markdown does: fenced blocks opened by three or more
// backticks or tildes and closed by a run of the same character at least as
// long (or by the end of the list item or quote holding them), indented code
// blocks, and code spans of any backtick run closed by a run of the same
// length, within one paragraph (lines included). Inside an HTML block there
// are no code spans. An HTML comment is a part of its own.
enum class MarkdownPartKind {
    Prose,         // a prose segment: never holds a line ending
    Other,         // line endings
    CodeSpan,      // an inline code span with its backtick runs
    FencedCode,    // the whole lines of a fenced block, fences included
    IndentedCode,  // the whole lines of an indented code block
    Comment,       // an HTML comment, "<!--" to "-->"
};
struct MarkdownPart {
    MarkdownPartKind kind = MarkdownPartKind::Prose;
    std::string_view text;
    // IndentedCode: the bytes of its first line that belong to the lists and
    // quotes holding it ("> ", "   "), before the code's own indentation.
    // A CodeSpan in a heading: those of the heading's line.
    std::size_t container_prefix = 0;
    // A CodeSpan in a heading ("## La clave `x`"): the heading's line, from
    // its first byte to the start of the next line, as offsets in the text.
    std::optional<std::pair<std::size_t, std::size_t>> heading_line;
};

// The parts of `text` in order; their texts joined give `text` again.
std::vector<MarkdownPart> markdown_parts(std::string_view text);

// The line that closes a fenced code block `text` leaves open at its end,
// where a line written after it at the start of the page's width (no quote
// or list marker, no indentation) would be read as its code: the run of
// backticks or tildes that opened it, so that its code is the text's to the
// end. "" where nothing is open (a fence in a list item or quote ends before
// such a line).
std::string open_fence_closer(std::string_view text);

// Whether the byte at `at` of `text` follows an odd run of backslashes,
// which makes it a character of text.
inline bool escaped_at(std::string_view text, std::size_t at) {
    std::size_t run = 0;
    while (run < at && text[at - run - 1] == '\\') ++run;
    return run % 2 == 1;
}

// The length of the longest run of `c` in `text`: a fence or a container
// marker one longer than it holds the text whole.
inline std::size_t longest_run(std::string_view text, char c) {
    std::size_t longest = 0;
    for (std::size_t at = text.find(c); at != std::string_view::npos;) {
        const std::size_t end = std::min(text.find_first_not_of(c, at), text.size());
        longest = std::max(longest, end - at);
        at = text.find(c, end);
    }
    return longest;
}

// The "[" at or after `from` that the "]" ending before `end` closes,
// brackets between paired, or npos; escaped brackets are text.
inline std::size_t bracket_opening(std::string_view text, std::size_t from, std::size_t end) {
    std::size_t depth = 0;
    for (std::size_t at = end; at-- > from;) {
        if ((text[at] != '[' && text[at] != ']') || escaped_at(text, at)) continue;
        if (text[at] == ']') {
            ++depth;
        } else if (depth == 0) {
            return at;
        } else {
            --depth;
        }
    }
    return std::string_view::npos;
}

// The first "[[" of `segment` at or after `from` that opens a wikilink, or
// npos: a "[" after an odd run of backslashes is text ("\\[[x]]", the
// changelog entries that begin "\\[[`a1b2`](…)]").
inline std::size_t wikilink_open(std::string_view segment, std::size_t from) {
    std::size_t open = segment.find("[[", from);
    while (open != std::string_view::npos && escaped_at(segment, open)) open = segment.find("[[", open + 1);
    return open;
}

// Where the "]]" closing a wikilink opened in a prose part stands: the link
// may reach past code spans of its line that hold no "]]" ("[[a `b` c]]").
// `parts` are read from `from` on (after the one holding the "[["), each of
// kind `.kind` and text `text_of(part)`. Gives the index of the part holding
// the "]]" and the "]]"'s offset in it; when nothing closes the link, the
// index where the look stopped and npos.
template <class Parts, class TextOf>
std::pair<std::size_t, std::size_t> wikilink_close(const Parts& parts, std::size_t from, TextOf text_of) {
    std::size_t last = from;
    for (; last < parts.size(); ++last) {
        const std::string_view text = text_of(parts[last]);
        if (parts[last].kind == MarkdownPartKind::Prose) {
            const std::size_t close = text.find("]]");
            if (close != std::string_view::npos) return {last, close};
        } else if (parts[last].kind != MarkdownPartKind::CodeSpan ||
                   text.find_first_of("\r\n") != std::string_view::npos || text.find("]]") != std::string_view::npos) {
            break;
        }
    }
    return {last, std::string_view::npos};
}

// A block whose inline content a Markdown text holds: a paragraph, a
// heading, a table cell, the text of a tight list item, or an HTML block.
struct MarkdownBlock {
    std::size_t offset = 0;  // the first byte of its text
    bool html = false;       // an HTML block
    // The innermost list item or block quote holding it, numbered from 1 in
    // the order they open; 0 for a block outside them.
    std::size_t container = 0;
    std::size_t end = 0;   // one past the last byte of its text
    bool heading = false;  // an ATX or setext heading
    // The innermost block quote holding it, by its number among the
    // containers; 0 for a block outside quotes.
    std::size_t quote = 0;
};

// A Markdown text read once: its parts, and its blocks in order.
struct MarkdownReading {
    static constexpr std::size_t kNoBlock = static_cast<std::size_t>(-1);
    std::vector<MarkdownPart> parts;
    std::vector<MarkdownBlock> blocks;
    // The raw HTML inside text ("<b>", "<a href=…>", "<!-- … -->"), as
    // offsets [first, end) in the text, in order.
    std::vector<std::pair<std::size_t, std::size_t>> raw_html;
    // The HTML blocks, from the first byte of their text to the end of
    // their last line's text, in order.
    std::vector<std::pair<std::size_t, std::size_t>> html_blocks;
    // The index in `blocks` of the block whose text holds the byte at
    // `offset` (the last one starting at or before it), or kNoBlock.
    std::size_t block_at(std::size_t offset) const;
    // Whether the text of a block holds the byte at `offset` or goes on past
    // it: a line of a paragraph is such text, the line of a reference
    // definition (which shows nothing) is not.
    bool in_block_text(std::size_t offset) const;
};
MarkdownReading read_markdown(std::string_view text);

// `text` with each lone "\r" (no "\n" after it) written "\n", as the site's
// reader reads it: the same length, the same offsets, and the same lines to
// it; nothing where there is none.
std::optional<std::string> lone_crs_as_line_feeds(std::string_view text);

// Whether an element of this name (lower case) opens an HTML block that may
// end a paragraph ("div", "table", "details"…), as CommonMark lists them.
bool is_html_block_name(std::string_view lower_name);

// Rewrites the prose of a Markdown text and leaves its code and comments
// alone: every prose segment of markdown_parts (a line, or the part of a line
// between code spans and comments, without its line ending) is handed to
// `rewrite`; everything else stays as written.
std::string rewrite_prose(std::string_view text, const std::function<std::string(std::string_view)>& rewrite);

// One prose segment with every "{{" (left to right, without overlap) turned
// into "&#123;&#123;", so that a template engine does not read it (one a
// backslash escapes, escaped_braces_at).
std::string escape_mustache_segment(std::string_view segment);

// What the "{{" at `at` of a prose segment is written as: "&#123;&#123;",
// or "{&#123;" after a backslash that escapes its first "{" (the escape
// stays, and shows the brace as in HTML: a reference after it would show
// as written).
std::string_view escaped_braces_at(std::string_view segment, std::size_t at);

// `text` with every "<" written as "&lt;": a text put into a page or a theme
// that is read as HTML ("Vec<T>", "usa un <div>", "</title>") stays text and
// can neither open nor close an element.
std::string escape_lt(std::string_view text);

// `text`, one line of plain text from outside (a project's name), written as
// Markdown prose that the site's reader (markdown-it with VitePress's
// plugins) shows as the very characters it holds and reads nothing in: no
// emphasis, strike-through, code span, link, image, reference, footnote,
// formula, autolink, tag, comment, include or snippet, character reference,
// attribute list, template expression, emoji (by name or by shortcut), mail
// link or closing "#" of a heading. A backslash, "`", "*", "~", "[", "]",
// "$" and "|" are escaped with a backslash always; "_" unless between two
// ASCII letters or digits, "#" after white space or at the start, "@"
// before anything but white space, "/" before "/", ")" after "-", and "("
// after "]" (so that the rewrites of pages, which read links by their
// brackets, find none). "<" is written "&lt;", "{" "&#123;", the "&" of a
// character reference "&amp;", and ":" and ";" before anything but white
// space, or after "]", "&#58;" and "&#59;". Ordinary names (letters,
// digits, spaces, "-", ".", ",", "'", "(…)", "a: b", "mi_proyecto", "C#",
// "R&D") come out as they were. Line breaks stay: the caller gives one line.
std::string markdown_literal_text(std::string_view text);

// The offsets of the emphasis marks ("*", "_") of one line of inline text
// that no other mark of it pairs with, read as the site's reader reads a
// link's label on its own: text after it, when the link is made text,
// must not pair with them. Marks a backslash escapes are none.
std::vector<std::size_t> unpaired_emphasis_marks(std::string_view text);

// `escape_mustache_segment` over every prose segment of a Markdown text:
// fenced blocks and inline code keep their braces.
std::string escape_mustache(std::string_view text);

// Code that holds "{{" marked so that the page's template compiler (VitePress
// compiles a page's HTML as a Vue template, fenced blocks excepted) shows it
// as written: an inline code span gets the attribute list "{v-pre}" right
// after it; a heading holding such a span, and an indented code block, go
// between "<div v-pre>" and "</div>" lines (so the heading's text stays
// clean for titles and anchors); an indented block held by a list item that
// opens on its first line gets an invisible word joiner (U+2060) between
// the braces, and such a heading the attribute list. The code's text stays.
std::string mark_code_braces(std::string_view text);
// The same for a text already read: `parts` are its markdown_parts.
std::string mark_code_braces(std::string_view text, const std::vector<MarkdownPart>& parts);

// The soft line breaks of a Markdown text that its HTML writes between two
// elements with nothing else between them ("*a*" / "**b**", "`x`" / "`y`",
// "</b>" / "<i>"), where a template compiler that drops white space holding
// a line break between elements (Vue's) would drop them: each as the
// offsets [from, to) from the end of the first line's text (its trailing
// blanks gone) to the next line's text (after its containers' markers and
// indentation), in order. A hard break is none.
std::vector<std::pair<std::size_t, std::size_t>> element_line_breaks(std::string_view text);

}  // namespace zorv::util
