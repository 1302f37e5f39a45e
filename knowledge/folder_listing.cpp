/*
 * Lists a folder through one open descriptor, taking each entry's kind from readdir's d_type and
 * calling fstatat relative to that descriptor only when the type is missing or the entry is a
 * link. FolderListings caches one result per path string, errors included, so a folder that failed
 * throws the same IoError on every get. list_tree fills that cache breadth-first: each depth is
 * listed through util::parallel_for while the map is only read, then the results are stored and
 * the next depth's subfolders gathered on the calling thread.
 */
#include "knowledge/folder_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/fs.hpp"
#include "util/parallel.hpp"

namespace zorv::knowledge {

namespace {

// Classifies from st_mode; anything that is neither a folder nor a link, a regular file included,
// is other.
EntryKind kind_of(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return EntryKind::folder;
    if (S_ISLNK(st.st_mode)) return EntryKind::link;
    return EntryKind::other;
}

// What the entry `name` of the open folder `fd` is, looked at without (or
// with) following a link.
EntryKind stat_kind(int fd, const std::string& name, bool follow) {
    struct stat st {};
    // A failed fstatat, such as a dangling link being followed, reports unknown rather than
    // throwing.
    if (::fstatat(fd, name.c_str(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::unknown;
    return kind_of(st);
}

}  // namespace

FolderListing list_folder(const std::string& folder) {
    // O_DIRECTORY makes a path that is not a folder fail here, and without O_NOFOLLOW a link to a
    // folder is opened as its target, so the identity recorded below is the target's.
    platform::FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) platform::throw_errno();
    FolderListing listing;
    struct stat self {};
    if (::fstat(fd.get(), &self) != 0) platform::throw_errno();
    listing.device = self.st_dev;
    listing.inode = self.st_ino;

    // The stream takes the descriptor over; it stays usable for fstatat
    // until the stream is closed.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd.get()), ::closedir);
    if (!dir) platform::throw_errno();
    // Released only after fdopendir succeeds: before that, a failure leaves FileDescriptor to
    // close the descriptor; from then on closedir owns it, and dir_fd stays valid for fstatat
    // until dir is destroyed.
    const int dir_fd = fd.release();
    while (true) {
        // errno is cleared because readdir returns null both at the end and on error; only a
        // nonzero errno tells them apart.
        errno = 0;
        const struct dirent* entry = ::readdir(dir.get());
        if (!entry) {
            if (errno != 0) platform::throw_errno();
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        FolderEntry item{std::string(name), EntryKind::other, EntryKind::other};
        switch (entry->d_type) {
            case DT_DIR: item.kind = EntryKind::folder; break;
            case DT_REG:
            case DT_FIFO:
            case DT_SOCK:
            case DT_CHR:
            case DT_BLK: item.kind = EntryKind::other; break;
            case DT_LNK: item.kind = EntryKind::link; break;
            // DT_UNKNOWN and any other value fall back to fstatat without following links, as
            // lstat would.
            default: item.kind = stat_kind(dir_fd, item.name, false);  // the file system does not tell
        }
        // Only links get a second fstatat that follows them: a link to a folder has kind link and
        // followed folder, while a dangling link has followed unknown.
        item.followed = item.kind == EntryKind::link ? stat_kind(dir_fd, item.name, true) : item.kind;
        listing.entries.push_back(std::move(item));
    }
    // std::string's < orders names byte-wise, so "B" sorts before "a" and the order does not
    // depend on readdir's.
    std::sort(listing.entries.begin(), listing.entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return listing;
}

// Keyed on the exact path string, so "a" and "a/" are listed separately. Only IoError is stored;
// any other exception from list_folder propagates and nothing is cached.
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
    // The stored error is rethrown as a copy on every call; a failed folder is never listed again.
    if (it->second.error) throw *it->second.error;
    return it->second.listing;
}

void FolderListings::list_tree(const std::string& top, bool skip_templates) {
    std::vector<std::string> level{top};
    while (!level.empty()) {
        // The map is only read while the workers list.
        std::vector<std::optional<Result>> results(level.size());
        util::parallel_for(level.size(), [&](std::size_t i) {
            // Workers only read listed_; every insertion happens after parallel_for returns, so
            // the map needs no lock.
            if (listed_.count(level[i])) return;
            Result& result = results[i].emplace();
            try {
                result.listing = list_folder(level[i]);
            } catch (const platform::IoError& e) {
                result.error = e;
            }
        }, 4);
        std::vector<std::string> next;
        for (std::size_t i = 0; i < level.size(); ++i) {
            auto it = listed_.find(level[i]);
            // results[i] is filled here whenever the path was not cached before the workers ran.
            if (it == listed_.end()) it = listed_.emplace(level[i], std::move(*results[i])).first;
            if (it->second.error) continue;
            for (const auto& entry : it->second.listing.entries) {
                // Only real folders are descended; a link to a folder has kind link and is not
                // followed, so links cannot make the walk loop. A folder that failed to list
                // contributes no children, and its error stays cached for get.
                if (entry.kind != EntryKind::folder || (skip_templates && entry.name == "_templates")) continue;
                next.push_back(join_entry(level[i], entry.name));
            }
        }
        level = std::move(next);
    }
}

// Adds '/' only when folder is non-empty and does not already end with one: ("a", "b") and ("a/",
// "b") give "a/b", ("", "b") gives "b".
std::string join_entry(std::string_view folder, std::string_view name) {
    std::string out;
    out.reserve(folder.size() + 1 + name.size());
    out.append(folder);
    if (!folder.empty() && folder.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

// The size check excludes ".md" itself; "x.md" passes, "x.MD" does not.
bool is_md_file_name(std::string_view name) { return name.size() > 3 && name.ends_with(".md"); }

}  // namespace zorv::knowledge
