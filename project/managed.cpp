/*
 * Keeps named regions inside text files, each bounded by HTML comment marker lines of the form
 * `<!-- velmora-doc:begin NAME -->` and `<!-- velmora-doc:end NAME -->`. update_managed_region
 * rewrites one region in a string. It first renames legacy-prefix markers to the current prefix,
 * then replaces the existing block, appends a new one, or refuses when the markers are unbalanced.
 * update_managed_region_file checks the target, reads it, requires UTF-8, asks the lock callback,
 * applies each region in order and passes the result to write_generated_file. Marker lines match
 * after Unicode white space is trimmed, decoded by hand from UTF-8.
 */
#include "project/managed.hpp"

#include <optional>

#include <fmt/format.h>

#include "project/error.hpp"
#include "project/generated_file.hpp"
#include "platform/fs.hpp"
#include "util/utf8_text.hpp"
#include "platform/path_text.hpp"

namespace zorv::project {

namespace {

constexpr std::string_view kRegionMarkerPrefix = "<!-- velmora-doc:";
constexpr std::string_view kLegacyRegionMarkerPrefix = "<!-- tarnel-doc:";

// Length in bytes of the white-space character at the front of `s`, or 0.
std::size_t space_at_front(std::string_view s) {
    if (s.empty()) return 0;
    auto c = static_cast<unsigned char>(s[0]);
    if (c < 0x80) return util::is_unicode_whitespace(c) ? 1 : 0;
    std::size_t len = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || len > s.size()) return 0;
    // The mask keeps only the payload bits of the lead byte: 0x1F for 2 bytes, 0x0F for 3 and 0x07
    // for 4. Each continuation byte then adds 6 bits.
    char32_t cp = c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[k]) & 0x3F);
    return util::is_unicode_whitespace(cp) ? len : 0;
}

// Length in bytes of the white-space character at the back of `s`, or 0.
std::size_t space_at_back(std::string_view s) {
    // Steps back over continuation bytes to the last lead byte and gives up after four bytes. The
    // character counts only if its decoded length covers exactly the bytes up to the end, so a
    // broken trailing sequence is never trimmed.
    std::size_t start = s.size();
    while (start > 0) {
        --start;
        if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) break;
        if (s.size() - start >= 4) return 0;
    }
    if (start == s.size()) return 0;
    std::size_t len = space_at_front(s.substr(start));
    return len == s.size() - start ? len : 0;
}

// Replaces matches left to right without overlap, copying the text between matches unchanged.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (true) {
        auto hit = text.find(from, pos);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(pos, hit - pos));
        out.append(to);
        pos = hit + from.size();
    }
    out.append(text.substr(pos));
    return out;
}

std::string trimmed(std::string_view line) {
    while (std::size_t n = space_at_front(line)) line.remove_prefix(n);
    while (std::size_t n = space_at_back(line)) line.remove_suffix(n);
    return std::string(line);
}

}  // namespace

// Returns the byte range [start, end) of each line whose trimmed content equals `marker` exactly.
// The range covers the marker itself, not indentation or trailing space. CR and LF are stripped
// first, so files with CRLF line endings match too.
std::vector<std::pair<std::size_t, std::size_t>> find_region_markers(std::string_view text, std::string_view marker) {
    std::vector<std::pair<std::size_t, std::size_t>> found;
    std::size_t line_start = 0;
    while (true) {
        auto nl = text.find('\n', line_start);
        std::string_view line = text.substr(line_start, nl == std::string_view::npos ? text.npos : nl - line_start);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
        std::size_t front = 0;
        while (std::size_t n = space_at_front(line)) {
            line.remove_prefix(n);
            front += n;
        }
        while (std::size_t n = space_at_back(line)) line.remove_suffix(n);
        // Example: a line "  MARKER\r" that starts at offset 10 records (12, 12 + marker size).
        if (line == marker) found.emplace_back(line_start + front, line_start + front + marker.size());
        if (nl == std::string_view::npos) break;
        line_start = nl + 1;
    }
    return found;
}

// True when the trimmed line starts with either prefix immediately followed by `rest`. Text may
// follow `rest`, so a rest of "begin " matches the begin marker of any region.
bool is_region_marker(std::string_view line, std::string_view rest) {
    const std::string t = trimmed(line);
    const std::string_view view = t;
    for (auto prefix : {kRegionMarkerPrefix, kLegacyRegionMarkerPrefix}) {
        if (view.size() >= prefix.size() + rest.size() && view.substr(0, prefix.size()) == prefix &&
            view.substr(prefix.size(), rest.size()) == rest) {
            return true;
        }
    }
    return false;
}

std::string update_managed_region(std::string_view original, std::string_view name, std::string_view content) {
    // Legacy markers are rewritten across the whole text, including those of other regions, so any
    // file passed through here ends up with the current prefix only.
    std::string text = original.find(kLegacyRegionMarkerPrefix) == std::string_view::npos
                           ? std::string(original)
                           : replace_all(original, kLegacyRegionMarkerPrefix, kRegionMarkerPrefix);

    const std::string begin = fmt::format("{}begin {} -->", kRegionMarkerPrefix, name);
    const std::string end = fmt::format("{}end {} -->", kRegionMarkerPrefix, name);
    std::string block;
    block.reserve(begin.size() + content.size() + end.size() + 2);
    block.append(begin).append("\n").append(content).append("\n").append(end);

    const auto begins = find_region_markers(text, begin);
    const auto ends = find_region_markers(text, end);

    // With exactly one begin before exactly one end, only the span from the begin marker to the
    // end of the end marker is replaced. Indentation before the begin marker and anything after
    // the end marker on its line are kept.
    if (begins.size() == 1 && ends.size() == 1 && begins[0].first < ends[0].first) {
        std::string out;
        out.reserve(text.size() + block.size());
        out.append(text, 0, begins[0].first);
        out.append(block);
        out.append(text, ends[0].second, std::string::npos);
        return out;
    }
    // With no markers at all the block is appended after a blank line: "a" becomes "a\n\n" + block
    // + "\n". An empty text becomes just the block and a newline.
    if (begins.empty() && ends.empty()) {
        if (text.empty()) return block + "\n";
        if (text.back() != '\n') text.push_back('\n');
        text.push_back('\n');
        text.append(block);
        text.push_back('\n');
        return text;
    }
    // Every other combination throws, leaving the file unmodified: a lone begin or end,
    // duplicates, or an end placed before its begin.
    throw CoreError::validation(fmt::format(
        "marcadores de la región '{}' desbalanceados o duplicados ({} begin, {} end): corrige el archivo a mano; "
        "no se modificó",
        name, begins.size(), ends.size()));
}

ManagedFileUpdate update_managed_region_file(const std::filesystem::path& root, const std::filesystem::path& target,
                                             std::span<const RegionText> regions, const ManagedFileRules& rules) {
    const GeneratedTarget checked = check_generated_target(root, target);
    // The display text is filled in before any outcome, so callers can name the file even when it
    // is skipped or locked.
    ManagedFileUpdate result{ManagedFileOutcome::Skipped, checked.display};
    if (!checked.allowed) {
        report_skipped_target(checked);
        return result;
    }
    const std::optional<std::string> current = read_generated_target(checked);
    // Only existing content is checked for UTF-8; the creation text used for a new file is not.
    if (current && !util::is_valid_utf8(*current)) {
        if (rules.not_utf8 == ManagedFileRules::NotUtf8::ReadError) {
            throw CoreError(platform::file_read_error(checked.display,
                                                      platform::IoError::custom("stream did not contain valid UTF-8")));
        }
        throw CoreError::validation(
            fmt::format("{} no es UTF-8 válido; conviértelo a UTF-8 para que velmora-doc lo actualice (no se modificó)",
                        platform::utf8_of(target.is_absolute() ? target : root / target)));
    }
    std::string text = current ? *current : std::string(rules.creation_text);
    // The lock callback sees the text before any region is updated, including creation_text for a
    // file that does not exist yet. A locked file is never written.
    if (rules.is_locked != nullptr && rules.is_locked(text)) {
        result.outcome = ManagedFileOutcome::Locked;
        return result;
    }
    for (const RegionText& region : regions) text = update_managed_region(text, region.name, region.content);
    // Identical existing content returns early without writing. write_generated_file checks the
    // target and compares content again, and its outcome is mapped one to one.
    if (current && text == *current) {
        result.outcome = ManagedFileOutcome::Unchanged;
        return result;
    }
    switch (write_generated_file(root, target, text)) {
        case WriteOutcome::Written: result.outcome = ManagedFileOutcome::Written; break;
        case WriteOutcome::Unchanged: result.outcome = ManagedFileOutcome::Unchanged; break;
        case WriteOutcome::Skipped: result.outcome = ManagedFileOutcome::Skipped; break;
    }
    return result;
}

ManagedFileUpdate update_managed_region_file(const std::filesystem::path& root, const std::filesystem::path& target,
                                             std::string_view name, std::string_view content,
                                             const ManagedFileRules& rules) {
    const RegionText region{name, content};
    // Forwards a one-element span over the local region, which lives until the call returns.
    return update_managed_region_file(root, target, std::span(&region, 1), rules);
}

}  // namespace zorv::project
