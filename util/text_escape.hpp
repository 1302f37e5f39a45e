#pragma once
// Escapes for text that comes from outside (file and folder names, project
// names, agent output) before it goes into a file format where it could end a
// line, or onto the terminal.
#include <string>
#include <string_view>

namespace zorv::util {

// The text with every character that can end or break a line, or hide or
// reorder what is shown, written as a visible escape: "\n", "\r" and "\t" as
// those two characters; every other C0 or C1 control, DEL, U+2028 and U+2029,
// the byte order mark U+FEFF, the direction marks U+200E and U+200F, and the
// bidirectional embeddings, overrides and isolates U+202A..U+202E and
// U+2066..U+2069 as "\u{HEX}". Bytes that are not UTF-8 become U+FFFD.
// Nothing else changes (a backslash stays as it is): the zero-width space and
// the joiners U+200B..U+200D are part of words and emoji ("می‌خواهم", "👨‍💻")
// and stay. A name put into a generated Markdown list or region this way can
// never end the line, the list item or the region it stands in; outside text
// written to the terminal goes through it too, so it can neither move the
// cursor, colour the screen nor turn the line around.
std::string escape_control_chars(std::string_view text);

// `escape_control_chars` for a file name or path that may not be UTF-8 (a
// Linux name is any bytes but "/" and NUL): each byte that is not part of
// a UTF-8 character is written "\xFF", in upper-case hexadecimal, instead of
// U+FFFD, so that a message names the file as it is on disk.
std::string escape_file_name(std::string_view name);

// `escape_control_chars` for a text of several lines meant to be read on the
// terminal (a task file, an agent's answer): line feeds, "\r\n" and tabs
// stay as they are; a lone "\r", escape sequences, other controls and the
// marks that hide or reorder text are escaped all the same.
std::string escape_terminal_text(std::string_view text);

// `escape_control_chars` for names written into the files agents and tools
// read (task files, context files, generated notes and pages): the zero-width
// space and joiners U+200B..U+200D are escaped as well, so that two names that
// look alike never read alike; U+FEFF stays as it is.
std::string escape_control_and_zero_width_chars(std::string_view text);

// The text as the inside of a YAML double-quoted scalar: "\"" and "\\"
// escaped, "\n", "\r" and "\t" as such, every other control character (C0,
// DEL, C1, and the YAML 1.1 line breaks U+2028 and U+2029) and U+FEFF as a
// "\x" or "\u" escape. The text is expected to be valid UTF-8.
std::string yaml_double_quoted_escape(std::string_view text);

// The text as a JavaScript string literal, quotes included: the JSON string
// (quotation mark, reverse solidus and control characters escaped), with
// U+2028 and U+2029 as "\u2028" and "\u2029" (line ends to JavaScript before
// ES2019) and every "<" as "\u003c" (so that neither "</script" nor "<!--"
// shows in it, should the file ever be read inside an HTML script element).
// Bytes that are not UTF-8 become U+FFFD. The literal reads back as the text
// in JSON and in a JavaScript or TypeScript module.
std::string js_string_literal(std::string_view text);

}  // namespace zorv::util
