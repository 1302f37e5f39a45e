#pragma once
// An open folder, for walks that look at many entries of one tree: each entry
// is opened, looked at or listed relative to its folder, so that a file costs
// one lookup of its name rather than one of its whole path. Names and
// relative paths are UTF-8 text with "/" between components; an absolute path
// leaves the folder aside, as a path join does.
// Folder's open, open_folder, close, status, status_or_missing, list and
// identity, and open_file_limit, are each system's own (folder_posix.cpp,
// folder_windows.cpp); the rest is portable (folder.cpp).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_status.hpp"
#include "platform/fs.hpp"

namespace zorv::platform {

// What a listing says an entry is. `unknown` where the file system does not
// tell without a look at the entry (status(name, Links::no_follow) tells).
enum class EntryType : std::uint8_t { regular, folder, link, other, unknown };

// A folder's entries, "." and ".." left out, their names packed in one text.
struct FolderEntries {
    struct Entry {
        std::uint32_t name_offset;  // in `names`
        std::uint32_t name_size;
        EntryType type;
    };
    std::string names;  // each name followed by a NUL byte
    std::vector<Entry> entries;

    std::string_view name(const Entry& entry) const {
        return std::string_view(names).substr(entry.name_offset, entry.name_size);
    }
    // Orders the entries byte-wise by name.
    void sort();
};

// Which file a folder is, links followed: equal for two paths of one folder.
struct FolderIdentity {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    friend auto operator<=>(const FolderIdentity&, const FolderIdentity&) = default;
};

class Folder {
public:
    // A folder that is not open: every call on it looks its entries up by
    // the full path (the path given here, which may be empty).
    Folder() = default;
    explicit Folder(std::filesystem::path path) : path_(std::move(path)) {}
    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder();

    // Opens the folder `path`, following links. Throws IoError.
    static Folder open(const std::filesystem::path& path);
    // Opens the folder `name` of this one without following a link in its
    // last component (a link swapped in for a folder is not entered). Throws
    // IoError.
    Folder open_folder(std::string_view name) const;

    bool is_open() const { return handle_ != kNone; }
    const std::filesystem::path& path() const { return path_; }
    // Closes the folder; calls then go through the path.
    void close();

    // The status of the entry `name` (a relative path); `missing` when it does
    // not exist (or a leading component is not a folder). Throws IoError on
    // any other failure.
    FileStatus status(std::string_view name, Links links = Links::follow) const;
    // The same, with every failure counted as `missing`.
    FileStatus status_or_missing(std::string_view name, Links links = Links::follow) const noexcept;
    // Opens the regular file `name` for reading: see open_regular_file_at.
    FileDescriptor open_file(std::string_view name, Links links = Links::follow, std::uint64_t* size = nullptr) const;
    // The folder's entries, in the order the system gives them. Throws IoError.
    FolderEntries list() const;
    // Which folder this is (for a folder that is not open, which file its path
    // names, links followed). Throws IoError.
    FolderIdentity identity() const;

    // The system's handle (a descriptor, or a HANDLE on Windows); -1 when not open.
    std::intptr_t native_handle() const { return handle_; }

private:
    static constexpr std::intptr_t kNone = -1;
    Folder(std::intptr_t handle, std::filesystem::path path) : handle_(handle), path_(std::move(path)) {}

    std::intptr_t handle_ = kNone;
    std::filesystem::path path_;
};

// Whether `a` and `b` name one existing file or folder, links followed. Any
// failure counts as no.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) noexcept;

// How many files and folders the process may hold open at once: nothing
// when the system sets no limit, 0 when it cannot be told.
std::optional<std::uint64_t> open_file_limit();

// The entry names of `folder` ("." and ".." left out), sorted byte-wise.
// Throws IoError when the folder cannot be listed or read.
std::vector<std::string> list_folder_sorted(const std::filesystem::path& folder);
// The same, with no names when the folder cannot be listed or read.
std::vector<std::string> list_folder_sorted_if_possible(const std::filesystem::path& folder);

}  // namespace zorv::platform
