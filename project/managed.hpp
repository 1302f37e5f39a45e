#pragma once
// Managed regions: named blocks that the program owns inside files that
// people also edit, between the lines
//   <!-- velmora-doc:begin NAME -->
//   <!-- velmora-doc:end NAME -->
// Everything outside the block is kept byte for byte.
#include <cstddef>
#include <filesystem>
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
std::vector<std::pair<std::size_t, std::size_t>> find_region_markers(std::string_view text,
                                                                     std::string_view marker);

// Whether the trimmed line starts with the current or the legacy prefix
// followed by `rest` (e.g. "begin " + name).
bool is_region_marker(std::string_view line, std::string_view rest);

// Rewrites the region NAME of the UTF-8 file `file` (a missing file counts as
// empty) and replaces the file atomically, only when its text changes. A link
// at `file` is replaced by the new file, never written through. Returns
// whether the file was written. Throws CoreError: Validation for a file that
// is not UTF-8 or has broken markers (the file is then left as it was), Io.
bool update_managed_region_file(const std::filesystem::path& file, std::string_view name, std::string_view content);

}  // namespace zorv::project
