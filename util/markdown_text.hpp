#pragma once
// Putting outside text into Markdown, and rewriting only the prose of a
// Markdown text.
#include <functional>
#include <string>
#include <string_view>

namespace zorv::util {

// `text` as one inline code span: "`text`" for ordinary text; a text holding
// backticks gets a longer fence (padded with a space when it starts or ends
// with a backtick), and line breaks become spaces, so the span can neither
// end early nor break the line it stands on.
std::string markdown_code_span(std::string_view text);

// `text` with every line break and other control character turned into a
// space, for texts that must stay on one line.
std::string single_line(std::string_view text);

// Rewrites the prose of a Markdown text and leaves its code alone. The text is
// read line by line, each line keeping its own ending ("\n", "\r\n" or none
// at the end). A line whose text after leading spaces or tabs starts with
// three backticks opens or closes a fence and stays as it is, as does every
// line inside a fence. Any other line is cut at every backtick into pieces
// numbered from 0: the odd pieces are inline code and stay, the even pieces
// are the prose segments handed to `rewrite` (without the line ending), and
// the backticks are put back between the pieces.
std::string rewrite_prose(std::string_view text, const std::function<std::string(std::string_view)>& rewrite);

// One prose segment with every "{{" (left to right, without overlap) turned
// into "&#123;&#123;", so that a template engine does not read it.
std::string escape_mustache_segment(std::string_view segment);

// `text` with every "<" written as "&lt;": a text put into a page or a theme
// that is read as HTML ("Vec<T>", "usa un <div>", "</title>") stays text and
// can neither open nor close an element.
std::string escape_lt(std::string_view text);

// `escape_mustache_segment` over every prose segment of a Markdown text:
// fenced blocks and inline code keep their braces.
std::string escape_mustache(std::string_view text);

}  // namespace zorv::util
