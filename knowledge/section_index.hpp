#pragma once
// Section index pages of the knowledge base: each section folder (modules,
// features, ...) gets an `index.md` page of type `moc` whose note list lives
// in the managed region `index`. Everything outside that region belongs to
// the user once the page exists; a locked page is never rewritten.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::knowledge {

struct IndexSection {
    std::string_view folder;  // folder name under the knowledge folder
    std::string_view title;   // title of its index page
};

// The sections with an index page, in processing order.
extern const std::array<IndexSection, 8> INDEX_SECTIONS;

// The file name of a section's index page.
inline constexpr std::string_view SECTION_INDEX_PAGE = "index.md";

// Whether `path` is the index page of a section: <knowledge>/<section>/index.md
// for one of INDEX_SECTIONS (compared component by component, without
// touching the disk). Such a page lists the notes of its folder and is never
// one of them: whatever counts findings, features or test reports by folder
// or by type leaves it out.
bool is_section_index_page(const std::filesystem::path& knowledge, const std::filesystem::path& path);

// Rebuilds the note list of every section page under <root>/<knowledge_dir>.
// `links_style` "relative" gives Markdown links, anything else wikilinks.
// Returns the root-relative paths ("/" separators) of the pages written, in
// section order. Pages are only written when their text changed, never
// through a symbolic link or outside the root (those are skipped with a
// notice on stderr). Throws CoreError: Validation for a page that is not
// UTF-8 or whose `index` markers are broken, Io for other read/write failures;
// the sections before the failing one stay written.
std::vector<std::string> write_section_indexes(const std::filesystem::path& root, std::string_view knowledge_dir,
                                               std::string_view links_style);

}  // namespace zorv::knowledge
