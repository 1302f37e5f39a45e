#pragma once
// A folder's entries with what each one is, for the walks over the knowledge
// folder. The folder is opened once and its entries are examined relative to
// it (the type the listing gives, fstatat only where it gives none), so a
// walk costs one path lookup per folder rather than one per file.
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.hpp"

namespace zorv::knowledge {

enum class EntryKind {
    folder,
    link,     // a symbolic link (only when links are not followed)
    other,    // a regular file, a FIFO, a socket, a device, ...
    unknown,  // its metadata could not be read (e.g. a dangling link followed)
};

struct FolderEntry {
    std::string name;
    EntryKind kind = EntryKind::other;
};

struct FolderListing {
    dev_t device = 0;  // the folder's identity, links followed
    ino_t inode = 0;
    std::vector<FolderEntry> entries;  // sorted byte-wise by name, "." and ".." left out
};

// Lists `folder` (itself opened following links). With Links::follow an entry
// that is a link counts as what it points to (unknown when that cannot be
// read); with Links::no_follow it counts as a link. Throws platform::IoError
// when the folder cannot be opened or read.
FolderListing list_folder(const std::string& folder, platform::Links links);

// `folder` joined with an entry name, as std::filesystem's "/" joins them.
std::string join_entry(std::string_view folder, std::string_view name);

// Whether a file name has the extension "md" exactly (".md" alone has none).
bool is_md_file_name(std::string_view name);

}  // namespace zorv::knowledge
