#pragma once
// A folder's entries with what each one is, for walks over trees of text
// files. The folder is opened once and its entries are examined relative to
// it (the type the listing gives, fstatat only where it gives none or names a
// link), so a walk costs one path lookup per folder rather than one per file.
// The walks of one command share their listings through FolderListings.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/error.hpp"
#include "platform/folder.hpp"

namespace zorv::util {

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
    platform::FolderIdentity identity;  // which folder it is, links followed
    std::vector<FolderEntry> entries;   // sorted byte-wise by name, "." and ".." left out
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
    // named `skip`, when not empty, left out) on a few threads, one depth at
    // a time, so that a walk over the tree then finds each listing made.
    // Gives the same listings and errors as `get`.
    void list_tree(const std::string& top, std::string_view skip = {});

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
// The same for the last component of a path.
bool has_md_extension(const std::filesystem::path& path);

// Entries that cannot be named or reached by their path are left out of the
// walks, which say so once per path and process on standard error
// ("aviso: se omite <path>: ..."): names the system keeps for a device or
// drops from a path (platform::is_reserved_file_name: "con.md", "aux",
// "carpeta ", "q?.md" on Windows), and names that are not UTF-8 (on Linux a
// name is any bytes; its bytes are shown as "\xFF").
void warn_reserved_name_skipped(std::string_view shown_path);
void warn_name_not_utf8_skipped(std::string_view shown_path);
// For walks of Markdown trees: whether `entry` of `folder` (a folder, or a
// "*.md" file) has such a name and is left out; warns when it is.
bool left_out_for_name(std::string_view folder, const FolderEntry& entry);
// For a note or folder met by a listing of names only: whether the entry
// `name` of `folder` has such a name and is left out; warns when it is. The
// name is judged as listed: on Windows a "\" in it is no separator.
bool left_out_for_name(const std::filesystem::path& folder, std::string_view name);

// Appends every "*.md" file under `folder` (links neither followed nor
// listed), depth first, each folder's entries in byte order; unreadable
// folders and entries contribute nothing, and a file or folder with a
// reserved name or a name that is not UTF-8 (above) is left out with a
// warning. Folders named `skip` are
// not entered. The paths are texts, the folders listed through `listings`.
void walk_markdown_paths(const std::string& folder, std::vector<std::string>& out, FolderListings& listings,
                         std::string_view skip = {});
// The same walk with paths, every folder entered.
void walk_markdown_files(const std::filesystem::path& folder, std::vector<std::filesystem::path>& out);

}  // namespace zorv::util
