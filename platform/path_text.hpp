#pragma once
// Texts that name files are UTF-8; these two functions are the only road
// between such a text and a std::filesystem::path. On Linux a path is its
// bytes and both are copies; on Windows a path is UTF-16 and they convert.
#include <filesystem>
#include <string>
#include <string_view>

namespace zorv::platform {

// The path named by the UTF-8 text `text`.
inline std::filesystem::path path_from_utf8(std::string_view text) {
#ifdef _WIN32
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
#else
    return std::filesystem::path(std::string(text));
#endif
}

// The UTF-8 text of `path`, with the system's separators. On Linux the bytes
// are returned unchanged, valid UTF-8 or not.
inline std::string utf8_of(const std::filesystem::path& path) {
#ifdef _WIN32
    std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
#else
    return path.native();
#endif
}

// The UTF-8 text of `path` with "/" between its components, as files we write
// show paths on every system.
inline std::string generic_utf8_of(const std::filesystem::path& path) {
#ifdef _WIN32
    std::u8string text = path.generic_u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
#else
    return path.native();
#endif
}

}  // namespace zorv::platform
