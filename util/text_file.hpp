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
// As read_utf8_file for `path` relative to `folder` (see
// platform::open_regular_file_at), read straight into the text: for the many
// files of one tree.
std::optional<std::string> read_utf8_file_at(const platform::Folder& folder, std::string_view path);

}  // namespace zorv::util
