/*
 * Lists one folder into entries sorted by name, each with what it is and what it points to; an
 * entry's status is looked up only when the listing gives no type or names a link. FolderListings
 * keeps each path's listing or IoError, so get lists a folder once, and list_tree fills that store
 * ahead, level by level on worker threads. walk_markdown_paths recurses through get, collecting
 * "*.md" files and leaving out names that are reserved or not UTF-8, each left-out path warned
 * about once per process.
 */
#include "util/folder_listing.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "platform/console.hpp"
#include "platform/file_name.hpp"
#include "platform/file_status.hpp"
#include "platform/path_text.hpp"
#include "util/text_escape.hpp"
#include "util/utf8_text.hpp"

#include "util/parallel.hpp"

namespace zorv::util {

namespace {

// What the entry `name` of `folder` is, looked at without (or with)
// following a link.
EntryKind stat_kind(const platform::Folder& folder, std::string_view name, platform::Links links) {
    // A missing status becomes unknown; a regular file and every kind not named here become other.
    switch (folder.status_or_missing(name, links).kind) {
        case platform::FileKind::missing: return EntryKind::unknown;
        case platform::FileKind::folder: return EntryKind::folder;
        case platform::FileKind::link: return EntryKind::link;
        default: return EntryKind::other;
    }
}

}  // namespace

FolderListing list_folder(const std::string& folder) {
    const platform::Folder dir = platform::Folder::open(platform::path_from_utf8(folder));
    FolderListing listing;
    listing.identity = dir.identity();
    const platform::FolderEntries entries = dir.list();
    listing.entries.reserve(entries.entries.size());
    for (const auto& entry : entries.entries) {
        const std::string_view name = entries.name(entry);
        FolderEntry item{std::string(name), EntryKind::other, EntryKind::other};
        switch (entry.type) {
            case platform::EntryType::folder: item.kind = EntryKind::folder; break;
            case platform::EntryType::regular:
            case platform::EntryType::other: item.kind = EntryKind::other; break;
            case platform::EntryType::link: item.kind = EntryKind::link; break;
            case platform::EntryType::unknown:  // the file system does not tell
                // Only entries of unknown type cost a status lookup here, made without following a
                // link.
                item.kind = stat_kind(dir, name, platform::Links::no_follow);
                break;
        }
        // Only links are looked up a second time, following them; a dangling link gives unknown,
        // and any other entry copies its kind.
        item.followed = item.kind == EntryKind::link ? stat_kind(dir, name, platform::Links::follow) : item.kind;
        listing.entries.push_back(std::move(item));
    }
    std::sort(listing.entries.begin(), listing.entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return listing;
}

// A failure is stored like a listing, so a folder that cannot be listed is tried once and its
// error rethrown on each later call; the returned reference stays valid because references into an
// unordered_map survive its rehashing.
const FolderListing& FolderListings::get(const std::string& folder) {
    auto it = listed_.find(folder);
    if (it == listed_.end()) {
        Result result;
        try {
            result.listing = list_folder(folder);
        } catch (const platform::IoError& e) {
            result.error = e;
        }
        it = listed_.emplace(folder, std::move(result)).first;
    }
    if (it->second.error) throw *it->second.error;
    return it->second.listing;
}

// For "a" and "b.md" gives "a/b.md"; for "a/" the same; for an empty folder just "b.md".
std::string join_entry(std::string_view folder, std::string_view name) {
    std::string out;
    out.reserve(folder.size() + 1 + name.size());
    out.append(folder);
    if (!folder.empty() && folder.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

bool is_md_file_name(std::string_view name) { return name.size() > 3 && name.ends_with(".md"); }

bool has_md_extension(const std::filesystem::path& path) { return is_md_file_name(platform::utf8_of(path.filename())); }

void FolderListings::list_tree(const std::string& top, std::string_view skip) {
    std::vector<std::string> level{top};
    while (!level.empty()) {
        // The map is only read while the workers list.
        std::vector<std::optional<Result>> results(level.size());
        parallel_for(
            level.size(),
            [&](std::size_t i) {
                if (listed_.count(level[i])) return;
                Result& result = results[i].emplace();
                try {
                    result.listing = list_folder(level[i]);
                } catch (const platform::IoError& e) {
                    result.error = e;
                }
            },
            4);
        std::vector<std::string> next;
        for (std::size_t i = 0; i < level.size(); ++i) {
            auto it = listed_.find(level[i]);
            // A folder not yet in the map had its slot filled by its worker above, so the
            // dereference finds a value.
            if (it == listed_.end()) it = listed_.emplace(level[i], std::move(*results[i])).first;
            // A folder that failed adds no subfolders; its stored error is thrown later by get.
            if (it->second.error) continue;
            for (const auto& entry : it->second.listing.entries) {
                // Only entries that are folders themselves count, so links to folders are not
                // descended into.
                if (entry.kind != EntryKind::folder || (!skip.empty() && entry.name == skip)) continue;
                // Opened by its path, a folder named like a device would open the device.
                if (platform::is_reserved_file_name(entry.name)) continue;
                // Nor is one whose name is not UTF-8: the walks leave it out.
                if (!is_valid_utf8(entry.name)) continue;
                next.push_back(join_entry(level[i], entry.name));
            }
        }
        level = std::move(next);
    }
}

namespace {

// Says, once per text and process, on standard error, that an entry is left out.
void warn_left_out_once(std::string text) {
    static std::mutex mutex;
    static std::set<std::string, std::less<>> warned;
    {
        std::lock_guard lock(mutex);
        // A text already in the set returns before printing; the lock is released before writing,
        // so a slow write holds up no other check.
        if (!warned.emplace(text).second) return;
    }
    platform::write_text(stderr, text);
}

// Whether the entry `name` shown as `shown()` is left out for its name; warns when it is.
template <typename Shown>
bool left_out_for_name_shown(std::string_view name, Shown shown) {
    // The UTF-8 test comes first, so a name failing both checks gets only the UTF-8 warning.
    if (!is_valid_utf8(name)) {
        // shown is called only when a warning is given, so the path text is built only then.
        warn_name_not_utf8_skipped(shown());
        return true;
    }
    if (!platform::is_reserved_file_name(name)) return false;
    warn_reserved_name_skipped(shown());
    return true;
}

}  // namespace

void warn_reserved_name_skipped(std::string_view shown_path) {
    warn_left_out_once(
        fmt::format("aviso: se omite {}: Windows no admite ese nombre\n", escape_control_chars(shown_path)));
}

void warn_name_not_utf8_skipped(std::string_view shown_path) {
    warn_left_out_once(fmt::format("aviso: se omite {}: el nombre no es UTF-8 válido\n", escape_file_name(shown_path)));
}

bool left_out_for_name(std::string_view folder, const FolderEntry& entry) {
    // Entries a walk neither enters nor collects are never left out and never warned about.
    const bool walked =
        entry.kind == EntryKind::folder || entry.followed == EntryKind::folder || is_md_file_name(entry.name);
    if (!walked) return false;
    return left_out_for_name_shown(
        entry.name, [&] { return platform::shown_utf8_of(platform::path_from_utf8(join_entry(folder, entry.name))); });
}

bool left_out_for_name(const std::filesystem::path& folder, std::string_view name) {
    return left_out_for_name_shown(name, [&] { return platform::shown_utf8_of(platform::child_path(folder, name)); });
}

void walk_markdown_paths(const std::string& folder, std::vector<std::string>& out, FolderListings& listings,
                         std::string_view skip) {
    const FolderListing* listing = nullptr;
    try {
        listing = &listings.get(folder);
    } catch (const platform::IoError&) {
        // An unreadable folder adds nothing and stops nothing: its error is dropped.
        return;
    }
    for (const auto& entry : listing->entries) {
        if (left_out_for_name(folder, entry)) continue;
        if (entry.kind == EntryKind::folder) {
            if (!skip.empty() && entry.name == skip) continue;
            walk_markdown_paths(join_entry(folder, entry.name), out, listings, skip);
        } else if (entry.kind == EntryKind::other && is_md_file_name(entry.name)) {
            out.push_back(join_entry(folder, entry.name));
        }
    }
}

void walk_markdown_files(const std::filesystem::path& folder, std::vector<std::filesystem::path>& out) {
    std::vector<std::string> found;
    // A fresh store per call, shared with no other walk; with no skip every folder is entered.
    FolderListings listings;
    walk_markdown_paths(platform::utf8_of(folder), found, listings);
    out.reserve(out.size() + found.size());
    for (const auto& path : found) out.push_back(platform::path_from_utf8(path));
}

}  // namespace zorv::util
