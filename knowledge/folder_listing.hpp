#pragma once
// A folder's entries with what each one is, for the walks over the knowledge
// folder. The folder is opened once and its entries are examined relative to
// it (the type the listing gives, fstatat only where it gives none or names a
// link), so a walk costs one path lookup per folder rather than one per file.
// The walks of one command share their listings through FolderListings.
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/error.hpp"

namespace zorv::knowledge {

enum class EntryKind {
    folder,
    link,     // a symbolic link (only when links are not followed)
    other,    // a regular file, a FIFO, a socket, a device, ...
    unknown,  // its metadata could not be read (e.g. a dangling link followed)
};

struct FolderEntry {
    std::string name;
    EntryKind kind = EntryKind::other;      // the entry itself (a link is a link)
    EntryKind followed = EntryKind::other;  // what a link points to (else as `kind`)
};

struct FolderListing {
    dev_t device = 0;  // the folder's identity, links followed
    ino_t inode = 0;
    std::vector<FolderEntry> entries;  // sorted byte-wise by name, "." and ".." left out
};

// Lists `folder` (itself opened following links). Throws platform::IoError
// when the folder cannot be opened or read.
FolderListing list_folder(const std::string& folder);

// The listings of one command's walks: each folder path listed once.
class FolderListings {
public:
    // The listing of `folder`; throws the IoError of its listing, every time
    // it is asked for, when it cannot be listed.
    const FolderListing& get(const std::string& folder);
    // Lists `top` and every folder below it (links not followed; folders
    // named "_templates" left out when `skip_templates`) on a few threads,
    // one depth at a time, so that a walk over the tree then finds each
    // listing made. Gives the same listings and errors as `get`.
    void list_tree(const std::string& top, bool skip_templates);

private:
    struct Result {
        FolderListing listing;
        std::optional<platform::IoError> error;
    };
    std::unordered_map<std::string, Result> listed_;
};

// `folder` joined with an entry name, as std::filesystem's "/" joins them.
std::string join_entry(std::string_view folder, std::string_view name);

// Whether a file name has the extension "md" exactly (".md" alone has none).
bool is_md_file_name(std::string_view name);

}  // namespace zorv::knowledge
