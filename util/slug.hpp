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

// The id the site gives a heading, so that a link to "#<id>" lands on it:
// the text in compatibility decomposition (NFKD) without the combining
// accents U+0300-U+036F and the control characters U+0000-U+001F; every run
// of white space, ASCII punctuation and curly quotes written as one "-",
// none at either end; "_" before a leading digit; then lower-cased (full
// Unicode mapping). "Cómo instalar" gives "como-instalar", "Paso 1.2_final"
// "paso-1-2-final", "2.º intento" "_2-o-intento". A byte that is not
// well-formed UTF-8 is dropped. Where ICU lacks the compatibility data (the
// Windows build), only the canonical decomposition applies.
std::string heading_slug(std::string_view text);

}  // namespace zorv::util
