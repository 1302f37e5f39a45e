#pragma once
// Putting outside text (a note's title) into the text of one link, so that it
// stays inside that link: "[text](target)" or "[[target|text]]".
#include <string>
#include <string_view>

namespace zorv::util {

// The link the text goes into.
enum class LinkSyntax {
    Markdown,  // "[text](target)"
    Wikilink,  // "[[target|text]]", read by tools that end the link at the first "]]"
};

// `text`, a text of one line, written as the text of one link of `syntax`:
// code spans ("`Vec<T>`", a run of backticks closed by the next run of the
// same length) stay as they are; outside them "[" and "]" are escaped (as
// "\[" and "\]" in a Markdown link, as "&#91;" and "&#93;" in a wikilink), so
// is a backtick that opens no code span ("\`", "&#96;"), and a backslash that
// would escape what follows it or the link's closing bracket is doubled.
// With `escape_lt`, every "<" outside code spans is written "&lt;", so the
// text can neither open nor close an element of a page read as HTML. In a
// wikilink a code span that holds "[[" or "]]" is written as text, so no
// "]]" or "[[" is left anywhere in the result. Any other text comes out as
// it was.
std::string link_text(std::string_view text, LinkSyntax syntax, bool escape_lt);

}  // namespace zorv::util
