#pragma once
// Managed regions: named blocks that the program owns inside files that
// people also edit, between the lines
//   <!-- velmora-doc:begin NAME -->
//   <!-- velmora-doc:end NAME -->
// Everything outside the block is kept byte for byte.
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorv::project {

// The text with the region NAME holding `content`. Every legacy marker prefix
// in the text is first rewritten to the current one. One begin line above one
// end line: the block between them is replaced; no markers: the region is
// appended after an empty line. Any other combination throws
// CoreError::validation with the counts, and nothing is returned.
std::string update_managed_region(std::string_view text, std::string_view name, std::string_view content);

// Byte ranges (start, end) of `marker` on every line that, trimmed of white
// space, is exactly that marker; in line order.
std::vector<std::pair<std::size_t, std::size_t>> find_region_markers(std::string_view text, std::string_view marker);

// Whether the trimmed line starts with the current or the legacy prefix
// followed by `rest` (e.g. "begin " + name).
bool is_region_marker(std::string_view line, std::string_view rest);

// One managed region of a file and its new content.
struct RegionText {
    std::string_view name;
    std::string_view content;
};

// What update_managed_region_file needs to know of a file beyond its regions.
struct ManagedFileRules {
    // The text that stands for a missing file; the regions are placed into it.
    std::string_view creation_text;
    // Whether a text (the file's, or the creation text) is locked against
    // updates; none: no text is.
    bool (*is_locked)(std::string_view text) = nullptr;
    // How a file that is not UTF-8 is refused: with the Validation message
    // below, or as a failure to read it (Io "no se pudo leer <name>", caused
    // by "stream did not contain valid UTF-8"), as `llms.txt` reports it.
    enum class NotUtf8 { Validation, ReadError };
    NotUtf8 not_utf8 = NotUtf8::Validation;
};

enum class ManagedFileOutcome { Written, Unchanged, Skipped, Locked };

struct ManagedFileUpdate {
    ManagedFileOutcome outcome = ManagedFileOutcome::Unchanged;
    // The target as notices name it (root-relative, "/" separators).
    std::string display;
};

// The one way a file with managed regions is updated. `target` is absolute or
// relative to `root`. In this order:
//   - the target is checked as write_generated_file does: a link, a path
//     below a link or outside the root is skipped with its notice, unread;
//   - the file is read (a missing one counts as `creation_text`);
//   - a file that is not UTF-8 is refused, nothing written: Validation
//     "<path> no es UTF-8 válido; ..." with the whole path (or the read
//     failure `rules.not_utf8` asks for);
//   - a locked text is left alone (Locked), without a notice;
//   - the regions are placed in order, in memory;
//   - the result is written through write_generated_file, only when it differs
//     from the file.
// Throws CoreError: Validation for a file that is not UTF-8 or has broken
// markers (the file is then left as it was), Io for a read or write failure.
ManagedFileUpdate update_managed_region_file(const std::filesystem::path& root, const std::filesystem::path& target,
                                             std::span<const RegionText> regions, const ManagedFileRules& rules = {});

// The same for one region.
ManagedFileUpdate update_managed_region_file(const std::filesystem::path& root, const std::filesystem::path& target,
                                             std::string_view name, std::string_view content,
                                             const ManagedFileRules& rules = {});

}  // namespace zorv::project
