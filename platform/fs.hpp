#pragma once
// File helpers. Every descriptor opened here is close-on-exec (on Windows: a
// handle that children do not inherit).
// Portable (fs.cpp), on the steps each system supplies (fs_steps.hpp): the
// atomic writes and copies, the sweeps of their leftovers, is_file, is_folder,
// the error texts and write_all_to. The rest is each system's own
// (fs_posix.cpp and file_ops_posix.cpp, fs_windows.cpp and file_ops_windows.cpp).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.hpp"

namespace zorv::platform {

class Folder;

// Whether opening a path follows a symbolic link in its last component.
enum class Links { follow, no_follow };

// An open file, closed when the value goes away: a file descriptor on POSIX,
// a file HANDLE on Windows, held as a number wide enough for either.
class FileDescriptor {
public:
    using Native = std::intptr_t;
    // The value of no open file (-1 is both no descriptor and
    // INVALID_HANDLE_VALUE).
    static constexpr Native kInvalid = -1;

    FileDescriptor() = default;
    explicit FileDescriptor(Native fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();

    Native get() const { return fd_; }
    Native release() {
        Native fd = fd_;
        fd_ = kInvalid;
        return fd;
    }

private:
    Native fd_ = kInvalid;
};

// The one way to open a file for reading, above all a file that a repository
// names. The open never blocks (a FIFO has no writer to wait for) and the
// descriptor is checked with fstat: a folder fails with "Is a directory",
// anything else that is not a regular file (FIFO, socket, device, and a
// symbolic link when `links` is no_follow) with the custom error
// "no es un archivo regular". Throws IoError.
FileDescriptor open_regular_file(const std::filesystem::path& path, Links links = Links::follow);
// The same for `path`, UTF-8 text relative to `folder` (see platform/folder.hpp;
// an absolute path ignores it, a folder that is not open joins its path), so
// that reading many files of one tree does not look its leading folders up
// again for each. When `size` is given it receives the file's size from the
// same look at the open file.
FileDescriptor open_regular_file_at(const Folder& folder, std::string_view path, Links links = Links::follow,
                                    std::uint64_t* size = nullptr);

// Reads a whole regular file through open_regular_file. Throws IoError.
std::string read_file(const std::filesystem::path& path, Links links = Links::follow);
// Like read_file, but returns nullopt when the file does not exist.
std::optional<std::string> read_file_if_exists(const std::filesystem::path& path, Links links = Links::follow);
// Reads up to `size` bytes from an open file into `buffer` (interrupted reads
// are retried); 0 at the end of the file. Throws IoError.
std::size_t read_some(const FileDescriptor& file, char* buffer, std::size_t size);

// Whether `path` is an existing folder (links followed).
bool is_folder(const std::filesystem::path& path);

// Creates a folder with all its missing parents; an existing folder is fine.
// Throws the IoError of `folder_creation_error`.
void create_folders(const std::filesystem::path& path);
// Creates the folder `path`, whose parent must exist: false when something
// already has that name. Throws IoError on any other failure.
bool create_folder(const std::filesystem::path& path);
// Removes the folder `path` when it is empty (a link of that name is not
// removed): false when nothing is there or the folder holds entries. Throws
// IoError on any other failure.
bool remove_empty_folder(const std::filesystem::path& path);
// Removes the file, link or empty folder `path` (a link itself, never what
// it leads to): false when nothing is there. Throws IoError on any other
// failure, a folder that holds entries among them.
bool remove_entry(const std::filesystem::path& path);
// The same, for cleanups whose failure changes nothing: false as well when
// the entry could not be removed.
bool remove_entry_if_possible(const std::filesystem::path& path) noexcept;
// Renames `from` to `to`, replacing a file that has that name, as the
// system's rename does (on Windows a file may move to another volume).
// Throws IoError.
void rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);
// The error of a folder that could not be created: "no se pudo crear la
// carpeta <path>", caused by the system error `os_error` (whose value it keeps).
IoError folder_creation_error(const std::filesystem::path& path, int os_error);
// The same, caused by `cause` (whose code it keeps).
IoError folder_creation_error(const std::filesystem::path& path, const IoError& cause);

// The error of a file that could not be read, naming it: "no se pudo leer
// <name>" (`name` as messages show the file: root-relative inside a project,
// else the whole path), caused by `cause`, whose code it keeps so that
// is_not_found and the like still tell what happened.
IoError file_read_error(std::string_view name, const IoError& cause);
// The same for a file that could not be written: "no se pudo escribir <name>".
IoError file_write_error(std::string_view name, const IoError& cause);
// Runs `read`; an IoError thrown out of it comes out as file_read_error(name).
template <class F>
decltype(auto) reading_file(std::string_view name, F&& read) {
    try {
        return std::forward<F>(read)();
    } catch (const IoError& e) {
        throw file_read_error(name, e);
    }
}

// How atomic_write replaces a file. Every caller states what differs from the
// default, the durable write of a small file:
//   platform::atomic_write(path, text, {.flush = false, .sweep = false});
struct AtomicWrite {
    // Whether the new data is flushed to storage before it takes the target's
    // place. Without it the target never holds a partial text, but after a
    // system crash it may still hold the old one: for files that are cheap to
    // write again.
    bool flush = true;
    // Whether the temporary files this file's earlier writers left when they
    // died are removed first (see remove_dead_temporaries). A caller that
    // writes files by the thousand into one folder turns it off and sweeps the
    // folder once with remove_dead_temporaries_in.
    bool sweep = true;
    // For one large unflushed file that is cheap to make again: where the file
    // system offers it, the new file and the old one exchange names and the
    // old one is removed, so that the system does not start writing the new
    // data out at once (and make the next flush of any file wait for it).
    // After a system crash the target may hold the old text, the new one or
    // none.
    bool exchange = false;
    // The permission bits the new file gets before it replaces the target (so
    // a private file never shows with wider rights); none: the system's
    // default for a new file.
    std::optional<unsigned> mode = std::nullopt;
    // The temporary file, named by the caller: a sibling of the target (so the
    // rename stays on one file system) whose name carries the process ID.
    // Empty: temporary_path_of(target).
    std::filesystem::path temporary = {};
};

// Replaces `path` atomically with `data`: writes a sibling temporary file whose
// name carries the process ID and renames it over the target, as `how` says.
// On failure the temporary file is removed and the target is left as it was.
// Throws IoError.
void atomic_write(const std::filesystem::path& path, std::string_view data, const AtomicWrite& how = {});
// The same with the data handed over in pieces, for a text too large to hold
// whole: `produce` is called once and passes each piece, in order, to the
// function it is given. What it throws leaves the target as it was.
void atomic_write(const std::filesystem::path& path,
                  const std::function<void(const std::function<void(std::string_view)>&)>& produce,
                  const AtomicWrite& how = {});
// Creates `path` holding `data` unless something already has that name:
// false then, and nothing changed. The data is written and flushed under the
// temporary name atomic_write uses (whose leftovers of dead writers are swept
// first) and given its place by a hard link, so the file never shows partly
// written and never replaces another. Throws IoError.
bool write_file_no_replace(const std::filesystem::path& path, std::string_view data);
// Whether giving back the storage of a file removed or replaced in the
// folder `folder` waits for the device: on POSIX, its file system is mounted
// to discard freed blocks at once (`discard`), and the wait then happens
// inside the rename that replaces a file, holding the folder. False when it
// cannot be told, and on Windows.
bool release_waits_for_device(const std::filesystem::path& folder) noexcept;
// Opens the file at `path` to hold it while it is replaced: its storage is
// then given back when the descriptor closes, not in the rename, so that a
// batch of replacements can close the old files on a few threads. Returns no
// descriptor when the file cannot be opened as a regular file, and on Windows
// (a file open there can make its replacement fail); never throws.
FileDescriptor hold_replaced_file(const std::filesystem::path& path) noexcept;
// Copies the regular file `from` (links followed) to `to`, replacing what is
// there atomically with the source's permission bits. Throws IoError.
void copy_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Whether `path` exists and, following links, is a regular file. Any error
// counts as absent.
bool is_file(const std::filesystem::path& path);

// The temporary file of a write of `path` by the process `pid` (by default
// this one): ".velmora-doc-<pid>.<name>.tmp" beside it, a name that no file of
// a user has (a name too long for that keeps its first bytes and a hash of
// the whole, within the 255 of a file name).
std::filesystem::path temporary_path_of(const std::filesystem::path& path, std::int64_t pid);
std::filesystem::path temporary_path_of(const std::filesystem::path& path);
// The temporary files of `path` beside it, of any process, in name order.
std::vector<std::filesystem::path> temporaries_of(const std::filesystem::path& path);

// Removes the temporary files that processes which no longer run left beside
// `tmp` while writing the same file: the siblings named like `tmp` with another
// process ID in place of ours. For a temporary named by the caller
// (AtomicWrite::temporary).
void remove_dead_temporaries(const std::filesystem::path& tmp);
// Removes the temporary files of `path` left by processes that no longer run:
// ours (temporary_path_of) and those earlier versions named
// "<name>.tmp.<process ID>", for this name only. A killed writer leaves such
// a file behind; the next write of the same file sweeps them (see
// AtomicWrite::sweep); a caller that leaves the file as it is (its text is
// unchanged) sweeps with this.
void remove_dead_temporaries_of(const std::filesystem::path& path);
// The same for every file of a folder at once: removes our temporary files
// whose process no longer runs, whatever their target, and the
// "<name>.tmp.<process ID>" of earlier versions only for the names
// `written_here` accepts (the files written in that folder; none when not
// given): a user's file of such a name is never touched.
void remove_dead_temporaries_in(const std::filesystem::path& folder,
                                const std::function<bool(std::string_view name)>& written_here = {});
// Whether `digits`, the decimal process ID in a temporary name, names a
// process other than this one that no longer runs.
bool is_dead_writer(std::string_view digits);

// The file of the running program, as the system names it (links not
// resolved). Throws IoError.
std::filesystem::path running_executable();
// Renames `from` to `to` unless something already has that name: false then
// (a folder is never renamed onto an existing one, empty or not). Throws
// IoError on any other failure.
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// Gives the file `existing` the further name `link` (a hard link) unless
// something already has that name: false then. Throws IoError on any other
// failure.
bool hard_link_no_replace(const std::filesystem::path& existing, const std::filesystem::path& link);
// Creates the new empty file `path` (never through a link, never waiting on a
// FIFO), closes it and removes it: whether a folder takes new files. Throws the
// IoError of the first step that fails.
void probe_new_file(const std::filesystem::path& path);
// The absolute path of the existing file or folder `path` with every link
// and junction resolved by the system, and "." and ".." gone: what checks
// that a path stays inside a folder compare. On Windows it is the name the
// system gives the opened file (a network path as "\\server\share\...", no
// "\\?\" prefix). Throws IoError (not found where something is missing).
std::filesystem::path resolved_path(const std::filesystem::path& path);
// The same where only a leading part of `path` exists: that part resolved,
// the rest appended as written and normalised. Throws IoError when nothing of
// it can be resolved.
std::filesystem::path weakly_resolved_path(const std::filesystem::path& path);
// Creates the symbolic link `link` to the folder `target` (on Windows without
// elevated rights where the system allows it). Throws IoError.
void create_folder_link(const std::filesystem::path& target, const std::filesystem::path& link);
// The path the symbolic link `link` holds, as written. Throws IoError.
std::filesystem::path read_link(const std::filesystem::path& link);
// Removes the symbolic link `link` itself, never what it leads to. Throws
// IoError.
void remove_link(const std::filesystem::path& link);
// Writes all of `text` to the C runtime's descriptor `fd` (such as 2, standard
// error) (interrupted writes are
// retried); false when a write fails.
bool write_all_to(int fd, std::string_view text) noexcept;
// Empties the open file `file` (a descriptor, or a HANDLE on Windows, as
// FileDescriptor and FileLock hold) and writes `text` from its start. Throws
// IoError.
void rewrite_open_file(FileDescriptor::Native file, std::string_view text);

}  // namespace zorv::platform
