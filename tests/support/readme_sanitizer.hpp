#pragma once
// The elements a sanitizer of user-written Markdown lets through (the list
// html-pipeline keeps for rendered READMEs): what the tests hold a page's
// markup from notes, specs, tasks and agents to.
#include <algorithm>
#include <iterator>
#include <string_view>

namespace zorv::testing {

inline bool readme_sanitizer_allows(std::string_view element) {
    static constexpr std::string_view kAllowed[] = {
        "h1",         "h2",   "h3",  "h4",   "h5",    "h6",     "br",      "b",       "i",          "strong",
        "em",         "a",    "pre", "code", "img",   "tt",     "div",     "ins",     "del",        "sup",
        "sub",        "p",    "ol",  "ul",   "table", "thead",  "tbody",   "tfoot",   "blockquote", "dl",
        "dt",         "dd",   "kbd", "q",    "samp",  "var",    "hr",      "ruby",    "rt",         "rp",
        "li",         "tr",   "td",  "th",   "s",     "strike", "summary", "details", "caption",    "figure",
        "figcaption", "abbr", "bdo", "cite", "dfn",   "mark",   "small",   "span",    "time",       "wbr"};
    return std::find(std::begin(kAllowed), std::end(kAllowed), element) != std::end(kAllowed);
}

}  // namespace zorv::testing
