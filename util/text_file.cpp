/*
 * Reads whole files as text that must be well-formed UTF-8, found by a path, by a relative path
 * walked below a top folder, or by a path relative to an open folder. The functions that return a
 * string throw on a failed read or on invalid UTF-8. The ones that return an optional catch any
 * std::exception and give std::nullopt instead.
 */
#include "util/text_file.hpp"

#include "platform/fs.hpp"
#include "util/utf8_text.hpp"

namespace zorv::util {

std::string read_utf8_text(const std::filesystem::path& path) {
    auto text = platform::read_file(path);
    if (!is_valid_utf8(text)) throw platform::IoError::custom("stream did not contain valid UTF-8");
    return text;
}

std::optional<std::string> read_utf8_file(const std::filesystem::path& path) {
    try {
        return read_utf8_text(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string read_utf8_text_below(const std::filesystem::path& top, std::string_view relative) {
    platform::Folder folder = platform::Folder::open(top);
    std::string_view rest = relative;
    // Each name before a slash is opened as a folder in turn. Empty names and "." are skipped, so
    // "a//./b.md" opens "a" and then "b.md".
    for (std::size_t slash = rest.find('/'); slash != std::string_view::npos; slash = rest.find('/')) {
        const std::string_view name = rest.substr(0, slash);
        if (!name.empty() && name != ".") folder = folder.open_folder(name);
        rest.remove_prefix(slash + 1);
    }
    // The text after the last slash is opened with Links::no_follow.
    const platform::FileDescriptor file = folder.open_file(rest, platform::Links::no_follow);
    std::string text;
    char buffer[16384];
    while (const std::size_t count = platform::read_some(file, buffer, sizeof buffer)) text.append(buffer, count);
    if (!is_valid_utf8(text)) throw platform::IoError::custom("stream did not contain valid UTF-8");
    return text;
}

std::optional<std::string> read_utf8_file_below(const std::filesystem::path& top, std::string_view relative) {
    try {
        return read_utf8_text_below(top, relative);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> read_utf8_file_at(const platform::Folder& folder, std::string_view path) {
    try {
        std::uint64_t size = 0;
        const platform::FileDescriptor file =
            platform::open_regular_file_at(folder, path, platform::Links::follow, &size);
        // Room for the whole file and a byte more, so that the read which
        // meets its end needs no second buffer; a file that grew meanwhile
        // is read to its new end.
        std::string text(static_cast<std::size_t>(size) + 1, '\0');
        std::size_t used = 0;
        while (true) {
            // For a file of 10 bytes the buffer holds 11. If the file grew and all 11 bytes fill,
            // the buffer doubles to 22 and the read goes on.
            if (used == text.size()) text.resize(text.size() * 2);
            const std::size_t count = platform::read_some(file, text.data() + used, text.size() - used);
            if (count == 0) break;
            used += count;
        }
        // Drops the spare byte that the last read left unfilled.
        text.resize(used);
        if (!is_valid_utf8(text)) return std::nullopt;
        return text;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace zorv::util
