#pragma once
// Slugs of free texts (requirement titles, questions): the text's letters and
// digits in runs joined by "-".
#include <string>
#include <string_view>

namespace zorv::util {

// The slug of `text`: every Unicode letter or number kept (the Alphabetic
// property, or the categories Nd, Nl and No), with only the ASCII capitals
// lower-cased; every run of other characters becomes one "-"; nothing leads
// or trails. The result may be empty.
std::string slugify(std::string_view text);

}  // namespace zorv::util
