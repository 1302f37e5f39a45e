/*
 * Finds a site's source pages by walking its folders, and maps each page to a module name. The
 * walk drops hidden names, folders the build skips, dynamic route names such as "[id]" with
 * everything below them, and any top-level folder named in left_out. It keeps only Markdown files,
 * as '/'-joined paths relative to the source folder.
 */
#include "util/site_pages.hpp"

#include <algorithm>

#include "platform/path_text.hpp"
#include "util/folder_listing.hpp"
#include "util/url_text.hpp"

namespace zorv::util {

namespace {

// Whether the site's build passes over an entry of that name: hidden names,
// and the folders of installed packages and of built sites.
bool passed_over(std::string_view name, bool folder) {
    return name.starts_with('.') || (folder && site_build_skips_folder(name));
}

}  // namespace

bool site_build_passes_over(std::string_view path) {
    // Every component but the last is judged as a folder. For example, in "docs/.draft/a.md" the
    // component ".draft" is hidden, so the whole path is passed over.
    for (std::size_t start = 0;;) {
        const std::size_t slash = path.find('/', start);
        const bool folder = slash != std::string_view::npos;
        if (passed_over(path.substr(start, folder ? slash - start : std::string_view::npos), folder)) return true;
        if (!folder) return false;
        start = slash + 1;
    }
}

// True only when some '[' is followed by one or more ASCII letters, digits or underscores and then
// ']'. So "[id]" and "a[x_1]b" match, while "[]" and "[a-b]" do not.
bool is_dynamic_route(std::string_view path) {
    for (std::size_t open = path.find('['); open != std::string_view::npos; open = path.find('[', open + 1)) {
        std::size_t at = open + 1;
        while (at < path.size() && ((path[at] >= 'a' && path[at] <= 'z') || (path[at] >= 'A' && path[at] <= 'Z') ||
                                    (path[at] >= '0' && path[at] <= '9') || path[at] == '_'))
            ++at;
        if (at > open + 1 && at < path.size() && path[at] == ']') return true;
    }
    return false;
}

namespace {

void walk_pages(const std::string& folder, const std::string& rel, const std::vector<std::string_view>& left_out,
                std::vector<std::string>& out) {
    FolderListing listing;
    try {
        listing = list_folder(folder);
    } catch (const platform::IoError&) {
        // A folder that cannot be listed adds no pages and does not stop the walk.
        return;
    }
    for (const auto& entry : listing.entries) {
        const bool is_folder = entry.kind == EntryKind::folder;
        if (passed_over(entry.name, is_folder)) continue;
        const std::string entry_rel = rel.empty() ? entry.name : rel + "/" + entry.name;
        // Nothing below a name such as "[id]" is a page of its own.
        if (is_dynamic_route(entry.name)) continue;
        if (is_folder) {
            // left_out is checked only at the top level, where rel is still empty.
            if (rel.empty() && std::find(left_out.begin(), left_out.end(), entry.name) != left_out.end()) continue;
            walk_pages(join_entry(folder, entry.name), entry_rel, left_out, out);
        } else if (entry.followed == EntryKind::other && is_md_file_name(entry.name)) {
            out.push_back(entry_rel);
        }
    }
}

}  // namespace

std::vector<std::string> site_source_pages(const std::filesystem::path& source,
                                           const std::vector<std::string_view>& left_out) {
    std::vector<std::string> pages;
    walk_pages(platform::utf8_of(source), "", left_out, pages);
    return pages;
}

std::unordered_map<std::string, std::string> site_modules_of(const std::vector<std::string>& pages) {
    std::unordered_map<std::string, std::string> modules;
    // emplace keeps the first page when two pages yield the same module name.
    for (const auto& page : pages) modules.emplace(site_module_name(page), page);
    return modules;
}

}  // namespace zorv::util
