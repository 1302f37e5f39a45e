#pragma once
// BLAKE3 content hashes, written as 64 lowercase hexadecimal characters.
#include <filesystem>
#include <string>
#include <string_view>

namespace zorv::util {

// Hash of a byte string.
std::string hash_bytes(std::string_view data);
// Hash of a regular file's content. A missing file, a folder, a symbolic link,
// a named pipe or any other non-regular file fails at once with platform::IoError
// (never blocks).
std::string hash_file(const std::filesystem::path& path);

}  // namespace zorv::util
