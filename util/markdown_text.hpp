#pragma once
// Putting outside text into Markdown.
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

}  // namespace zorv::util
