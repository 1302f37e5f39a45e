/*
 * Implements Folder on POSIX with descriptors. An open folder looks entries up with the *at calls
 * relative to its descriptor, while one that is not open joins its path to the name and resolves
 * it from the working folder. At builds that pair for each call, and CName makes the name
 * NUL-terminated. list reads a duplicate descriptor through a directory stream.
 */
#include "platform/folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/file_status_steps.hpp"

namespace zorv::platform {

namespace {

// How folders are opened: never blocking, never kept across exec.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;

// A name as the system calls take it: NUL-terminated, on the stack when it
// fits (a file name always does).
class CName {
public:
    explicit CName(std::string_view name) {
        // The test is strictly less than the buffer size so the terminating NUL fits: a 511-byte
        // name stays on the stack, and a 512-byte name goes to the heap.
        if (name.size() < sizeof small_) {
            std::memcpy(small_, name.data(), name.size());
            small_[name.size()] = '\0';
            text_ = small_;
        } else {
            large_.assign(name);
            text_ = large_.c_str();
        }
    }
    const char* get() const { return text_; }

private:
    char small_[512];
    std::string large_;
    const char* text_;
};

// Where an entry of `folder` is looked up: relative to its descriptor, or by
// its full path when the folder is not open.
struct At {
    At(const Folder& folder, std::string_view name)
        : dirfd(folder.is_open() ? static_cast<int>(folder.native_handle()) : AT_FDCWD),
          name(folder.is_open() || folder.path().empty() ? name : std::string_view(joined(folder, name))) {}

    int dirfd;
    std::string full;
    CName name;

private:
    std::string_view joined(const Folder& folder, std::string_view entry) {
        // An absolute entry is kept whole; otherwise "/r" and "sub/x" give "/r/sub/x", with a
        // slash added only when the path lacks one.
        if (!entry.empty() && entry.front() == '/') return entry;
        full = folder.path().native();
        if (!full.empty() && full.back() != '/') full.push_back('/');
        full.append(entry);
        return full;
    }
};

// fstatat into `out`; the errno of a failure, else 0.
int stat_at(const Folder& folder, std::string_view name, Links links, FileStatus& out) {
    const At at(folder, name);
    return file_status_steps::stat_at(at.dirfd, at.name.get(), links, out);
}

EntryType type_of(unsigned char d_type) {
    switch (d_type) {
        case DT_REG: return EntryType::regular;
        case DT_DIR: return EntryType::folder;
        case DT_LNK: return EntryType::link;
        case DT_UNKNOWN: return EntryType::unknown;
        default: return EntryType::other;  // FIFOs, sockets, devices
    }
}

}  // namespace

void Folder::close() {
    if (handle_ != kNone) ::close(static_cast<int>(handle_));
    handle_ = kNone;
}

Folder Folder::open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), kFolderFlags);
    if (fd < 0) throw_errno();
    return Folder(fd, path);
}

Folder Folder::open_folder(std::string_view name) const {
    const At at(*this, name);
    // O_NOFOLLOW fails on a link in the last component and O_DIRECTORY fails on a non-folder, so
    // both cases throw.
    const int fd = ::openat(at.dirfd, at.name.get(), kFolderFlags | O_NOFOLLOW);
    if (fd < 0) throw_errno();
    return Folder(fd, path_ / std::string_view(name));
}

FileStatus Folder::status(std::string_view name, Links links) const {
    FileStatus out;
    const int error = stat_at(*this, name, links, out);
    // Nonexistence or a file among the leading components means missing, the same rule
    // is_missing_error applies for file_status.
    if (error == ENOENT || error == ENOTDIR) return FileStatus{};
    if (error != 0) throw_errno(error);
    return out;
}

FileStatus Folder::status_or_missing(std::string_view name, Links links) const noexcept {
    FileStatus out;
    if (stat_at(*this, name, links, out) != 0) return FileStatus{};
    return out;
}

FolderEntries Folder::list() const {
    // The stream reads a copy of the descriptor, which closedir closes.
    DIR* raw = nullptr;
    if (is_open()) {
        // Duplicating with F_DUPFD_CLOEXEC also keeps the copy from crossing exec.
        const int listing = ::fcntl(static_cast<int>(handle_), F_DUPFD_CLOEXEC, 0);
        if (listing < 0) throw_errno();
        raw = ::fdopendir(listing);
        if (!raw) {
            // errno is saved before close, which may overwrite it.
            const int error = errno;
            ::close(listing);
            throw_errno(error);
        }
    } else {
        raw = ::opendir(path_.empty() ? "." : path_.c_str());
        if (!raw) throw_errno();
    }
    std::unique_ptr<DIR, int (*)(DIR*)> dir(raw, ::closedir);
    FolderEntries out;
    while (true) {
        // readdir returns null both at the end and on error; errno, cleared first, tells the two
        // apart.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) {
            if (errno != 0) throw_errno();
            break;
        }
        const char* n = entry->d_name;
        if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
        const std::size_t size = std::char_traits<char>::length(n);
        out.entries.push_back(
            {static_cast<std::uint32_t>(out.names.size()), static_cast<std::uint32_t>(size), type_of(entry->d_type)});
        // The offset is taken before the append: for names "a" then "bc", the offsets are 0 and 2,
        // and names holds a, NUL, b, c, NUL.
        out.names.append(n, size + 1);  // with its terminating NUL
    }
    return out;
}

FolderIdentity Folder::identity() const {
    struct stat st {};
    // A folder that is not open is judged by stat, which follows links, so a path through a link
    // names its target.
    const int rc = is_open() ? ::fstat(static_cast<int>(handle_), &st) : ::stat(path_.c_str(), &st);
    if (rc != 0) throw_errno();
    return FolderIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<std::uint64_t> open_file_limit() {
    struct rlimit limit {};
    // A failed query reports 0 and an unlimited soft limit reports no value; otherwise the soft
    // limit is returned.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace zorv::platform
