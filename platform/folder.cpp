/*
 * Holds the portable parts of Folder: moves that hand the handle over exactly once, sorting of
 * listings, and path-level helpers built on folders that are not opened.
 */
#include "platform/folder.hpp"

#include <algorithm>

namespace zorv::platform {

void FolderEntries::sort() {
    std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) { return name(a) < name(b); });
}

Folder::Folder(Folder&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) {
    // The moved-from folder gets kNone, so its destructor closes nothing.
    other.handle_ = kNone;
}

Folder& Folder::operator=(Folder&& other) noexcept {
    if (this != &other) {
        // The current handle is closed before the other's is taken; the self-check keeps a folder
        // from closing its own handle.
        close();
        handle_ = other.handle_;
        other.handle_ = kNone;
        path_ = std::move(other.path_);
    }
    return *this;
}

Folder::~Folder() { close(); }

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) noexcept {
    try {
        // Folders that are not opened resolve their paths through identity, with links followed;
        // any throw, such as for a missing path, means the two are not the same.
        return Folder(a).identity() == Folder(b).identity();
    } catch (...) {
        return false;
    }
}

FileDescriptor Folder::open_file(std::string_view name, Links links, std::uint64_t* size) const {
    return open_regular_file_at(*this, name, links, size);
}

std::vector<std::string> list_folder_sorted(const std::filesystem::path& folder) {
    const FolderEntries listing = Folder(folder).list();
    std::vector<std::string> names;
    names.reserve(listing.entries.size());
    for (const auto& entry : listing.entries) names.emplace_back(listing.name(entry));
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> list_folder_sorted_if_possible(const std::filesystem::path& folder) {
    try {
        return list_folder_sorted(folder);
    } catch (const IoError&) {
        return {};
    }
}

}  // namespace zorv::platform
