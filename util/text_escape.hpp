#pragma once
// Escapes for text that comes from outside (file and folder names, project
// names) before it goes into a file format where it could end a line.
#include <string>
#include <string_view>

namespace zorv::util {

// The text with every character that can end or break a line in Markdown
// written as a visible escape: "\n", "\r" and "\t" as those two characters,
// every other C0 or C1 control, DEL, U+2028 and U+2029 as "\u{HEX}". Nothing
// else changes (a backslash stays as it is). A name put into a generated
// Markdown list or region this way can never end the line, the list item or
// the region it stands in.
std::string escape_control_chars(std::string_view text);

// The text as the inside of a YAML double-quoted scalar: "\"" and "\\"
// escaped, "\n", "\r" and "\t" as such, every other control character (C0,
// DEL, C1, and the YAML 1.1 line breaks U+2028 and U+2029) and U+FEFF as a
// "\x" or "\u" escape. The text is expected to be valid UTF-8.
std::string yaml_double_quoted_escape(std::string_view text);

}  // namespace zorv::util
