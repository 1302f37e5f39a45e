#include "knowledge/folder_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace zorv::knowledge {

namespace {

EntryKind kind_of(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return EntryKind::folder;
    if (S_ISLNK(st.st_mode)) return EntryKind::link;
    return EntryKind::other;
}

}  // namespace

FolderListing list_folder(const std::string& folder, platform::Links links) {
    platform::FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) platform::throw_errno();
    FolderListing listing;
    struct stat self {};
    if (::fstat(fd.get(), &self) != 0) platform::throw_errno();
    listing.device = self.st_dev;
    listing.inode = self.st_ino;

    // The stream gets a copy of the descriptor; ours stays for fstatat.
    const int copy = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) platform::throw_errno();
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(copy), ::closedir);
    if (!dir) {
        const int err = errno;
        ::close(copy);
        platform::throw_errno(err);
    }
    while (true) {
        errno = 0;
        const struct dirent* entry = ::readdir(dir.get());
        if (!entry) {
            if (errno != 0) platform::throw_errno();
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        FolderEntry item{std::string(name), EntryKind::other};
        switch (entry->d_type) {
            case DT_DIR: item.kind = EntryKind::folder; break;
            case DT_REG:
            case DT_FIFO:
            case DT_SOCK:
            case DT_CHR:
            case DT_BLK: item.kind = EntryKind::other; break;
            default: {  // a link, or a file system that does not tell
                if (entry->d_type == DT_LNK && links == platform::Links::no_follow) {
                    item.kind = EntryKind::link;
                    break;
                }
                struct stat st {};
                const int flags = links == platform::Links::no_follow ? AT_SYMLINK_NOFOLLOW : 0;
                item.kind = ::fstatat(fd.get(), item.name.c_str(), &st, flags) == 0 ? kind_of(st) : EntryKind::unknown;
            }
        }
        listing.entries.push_back(std::move(item));
    }
    std::sort(listing.entries.begin(), listing.entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return listing;
}

std::string join_entry(std::string_view folder, std::string_view name) {
    std::string out;
    out.reserve(folder.size() + 1 + name.size());
    out.append(folder);
    if (!folder.empty() && folder.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

bool is_md_file_name(std::string_view name) { return name.size() > 3 && name.ends_with(".md"); }

}  // namespace zorv::knowledge
