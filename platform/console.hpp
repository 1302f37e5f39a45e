#pragma once
// What the entry does with the console before anything else, and how text
// reaches it.
// prepare_console and write_text are each system's own (console_posix.cpp,
// console_windows.cpp); the rest is portable (console.cpp).
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::platform {

// Prepares the standard streams and returns the program's arguments as UTF-8
// text. On POSIX the arguments are `argv` as given and the streams stay as
// they are. On Windows the arguments are taken in UTF-16 from the C runtime
// (whatever the code page) and converted, the console shows UTF-8 output, and
// the standard streams are binary: "\n" is written as "\n", never "\r\n", and
// input is read byte for byte.
std::vector<std::string> prepare_console(int argc, char** argv);

// Writes `text` to the C runtime's stream `stream` as it is; false when not
// all of it could be written. Where `stream` is standard output or standard
// error and a Windows console, the text goes to the console whole, converted
// to UTF-16 (WriteConsoleW), after whatever the C runtime still holds for the
// stream: the console shows a UTF-8 sequence split between two writes as two
// wrong characters, and the C runtime writes an unbuffered stream byte by
// byte. A sequence cut at the end of `text` waits for the rest, which the
// next write brings. Anywhere else (a pipe, a file; every stream on POSIX)
// the bytes go through the C runtime unchanged.
bool write_text(std::FILE* stream, std::string_view text);

// How many bytes at the start of `text` are whole UTF-8 sequences: all of
// them, but for a sequence cut short at the end. (Bytes that begin no
// sequence count as whole: they are shown as they can be.)
std::size_t whole_utf8_sequences(std::string_view text);

}  // namespace zorv::platform
