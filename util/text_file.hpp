#pragma once
// Whole files read as UTF-8 text.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/folder.hpp"

namespace zorv::util {

// The whole file as UTF-8 text. Only regular files are read (a named pipe
// never blocks the caller). Throws platform::IoError when the file cannot be
// read, is not a regular file, or is not UTF-8.
std::string read_utf8_text(const std::filesystem::path& path);
// As read_utf8_text, or nothing on any failure.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path);
// The file `relative` (names joined with "/") below the folder `top`, read
// as read_utf8_text, with no symbolic link or junction followed below `top`
// (`top` itself is opened following links): a file reached through a link,
// or a link itself, is not read but fails ("no es un archivo regular", or
// the system's refusal to enter a linked folder). Throws platform::IoError.
std::string read_utf8_text_below(const std::filesystem::path& top, std::string_view relative);
// As read_utf8_text_below, or nothing on any failure.
std::optional<std::string> read_utf8_file_below(const std::filesystem::path& top, std::string_view relative);
// As read_utf8_file for `path` relative to `folder` (see
// platform::open_regular_file_at), read straight into the text: for the many
// files of one tree.
std::optional<std::string> read_utf8_file_at(const platform::Folder& folder, std::string_view path);

}  // namespace zorv::util
