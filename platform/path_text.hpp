#pragma once
// Texts that name files are UTF-8; these functions are the only road between
// such a text and a std::filesystem::path. On Linux a path is its bytes and
// they are copies; on Windows a path is UTF-16 and they convert.
//
// A path is spelled one way per kind, in every message, output and file:
//   - a whole path (the project root, the working area, the configuration
//     folder, a note as a walk reaches it, a file outside the project) with
//     the system's separators throughout: `utf8_of`, `native_separators`;
//   - a path relative to the project root with "/": `generic_utf8_of`;
// `shown_utf8_of` picks between the two by the path itself.
// On Linux both are the bytes of the path.
#include <algorithm>
#include <cstddef>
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

// `folder` with the entry `name` (one name as a listing gives it, UTF-8)
// below it. Where `folder / path_from_utf8(name)` would read the name as a
// path of its own, it stays one name: on Windows "n:x.md", which another
// system may have written, names no drive.
inline std::filesystem::path child_path(const std::filesystem::path& folder, std::string_view name) {
#ifdef _WIN32
    // Parsed whole: a path put after another keeps its own reading of the name.
    std::wstring text = folder.native();
    if (!text.empty() && text.back() != L'\\' && text.back() != L'/' && !(text.size() == 2 && text[1] == L':'))
        text += L'\\';
    text += path_from_utf8(name).native();
    return std::filesystem::path(std::move(text));
#else
    return folder / path_from_utf8(name);
#endif
}

// The UTF-8 text of `path`, with the system's separators throughout (on
// Windows a "/" that came in with a joined text becomes "\"). On Linux the
// bytes are returned unchanged, valid UTF-8 or not.
inline std::string utf8_of(const std::filesystem::path& path) {
#ifdef _WIN32
    std::u8string text = std::filesystem::path(path).make_preferred().u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
#else
    return path.native();
#endif
}

// The UTF-8 text of `path` with "/" between its components, as paths relative
// to the project root are shown on every system.
inline std::string generic_utf8_of(const std::filesystem::path& path) {
#ifdef _WIN32
    std::u8string text = path.generic_u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
#else
    return path.native();
#endif
}

// About how many bytes the UTF-8 text of `path` takes, told without making
// that text: exact on Linux; on Windows the path's UTF-16 units, which an
// ASCII path matches. For room reserved ahead of writing paths out.
inline std::size_t utf8_size_hint(const std::filesystem::path& path) { return path.native().size(); }

// The spelling of `path` as the system holds it, as the key of a table of
// paths formed alike: not text (UTF-16 on Windows), and cheaper to hash and
// compare than the path, whose hash_value and == go component by component.
using PathKey = std::filesystem::path::string_type;
inline const PathKey& path_key(const std::filesystem::path& path) { return path.native(); }

// How messages and outputs spell `path`: a whole path (one with a root or a
// drive) as `utf8_of` does, a relative one as `generic_utf8_of` does.
inline std::string shown_utf8_of(const std::filesystem::path& path) {
    return path.has_root_path() ? utf8_of(path) : generic_utf8_of(path);
}

// `text`, a UTF-8 path, with the system's separators throughout: on Windows
// every "/" becomes "\"; on Linux the text is returned unchanged. For paths
// joined as text, and for whole paths read back from files that older
// versions wrote with "/".
inline std::string native_separators(std::string text) {
#ifdef _WIN32
    std::replace(text.begin(), text.end(), '/', '\\');
#endif
    return text;
}

// `text`, a path relative to a root, with "/" between its components, as
// such paths are kept, compared and shown: on Windows, where "\" separates
// components as "/" does, every "\" becomes "/"; on Linux a backslash is an
// ordinary character of a name ("back\slash.md") and the text is returned
// unchanged. For relative paths taken from a listing or from `utf8_of`, and
// for paths a person or an agent wrote in a file (a note's evidence).
inline std::string generic_separators(std::string text) {
#ifdef _WIN32
    std::replace(text.begin(), text.end(), '\\', '/');
#endif
    return text;
}

}  // namespace zorv::platform
