#pragma once
// Slugs of free texts: the text's letters and digits in runs joined by "-"
// (requirement titles, questions), and the anchors of Markdown headings.
#include <string>
#include <string_view>

namespace zorv::util {

// The slug of `text`: every Unicode letter or number kept (the Alphabetic
// property, or the categories Nd, Nl and No), with only the ASCII capitals
// lower-cased; every run of other characters becomes one "-"; nothing leads
// or trails. The result may be empty.
std::string slugify(std::string_view text);

// The anchor of a heading: the trimmed text with every letter or number
// lower-cased (full Unicode mapping), every space or "-" written as one "-"
// (never two in a row), every other character dropped, and no "-" at either
// end. "Mi Sección: Uno_Dos" gives "mi-sección-unodos".
std::string heading_slug(std::string_view text);

}  // namespace zorv::util
