/*
 * Implements the POSIX side of the platform file layer: it opens only regular files, optionally
 * refusing a symbolic link, and reads them whole or in parts; it creates and removes folders; and
 * it provides the steps a replace-by-temporary write is built from. Every open goes through
 * open_regular, which checks the type with fstat after opening, so a FIFO or device is refused
 * without waiting. create_temporary hands out a descriptor that write_all, set_permissions and
 * flush_to_storage take; replace_with_temporary or swap_in_temporary then close it and move the
 * temporary onto the target. release_waits_for_device reads /proc/self/mountinfo and asks
 * mount_discards whether the folder's device mount lists discard or discard=sync.
 */
#include "platform/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/folder.hpp"
#include "platform/fs_steps.hpp"

namespace zorv::platform {

namespace {

using fs_steps::kNotRegularFile;

using Fd = FileDescriptor;

// Everything left to read from `fd`; `st` is its fstat, which sizes the buffer.
std::string read_to_end(int fd, const struct stat& st) {
    std::string out;
    // st_size only means a length for a regular file, and it is just a hint: a file that grows
    // meanwhile is still read to its end by the loop, and one that shrinks merely leaves spare
    // capacity.
    if (S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    // A 64 KiB stack buffer: a 200000-byte file takes four reads with data and a fifth that
    // returns 0.
    char buf[64 * 1024];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // A read interrupted by a signal before any data is retried rather than reported.
            if (errno == EINTR) continue;
            throw_errno();
        }
        // 0 marks end of file; an empty file returns an empty string at the first read.
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace

// The self check matters: without it, self-assignment would close the descriptor and then take
// back the now closed number.
FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(static_cast<int>(fd_));
        fd_ = other.release();
    }
    return *this;
}

// A negative fd_ is the empty state, left by release or default construction, and is never closed.
FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(static_cast<int>(fd_));
}

namespace {

// open_regular_file_at with the folder as a descriptor and the path as a
// NUL-terminated text.
FileDescriptor open_regular(int folder, const char* path, Links links, std::uint64_t* size) {
    // O_NONBLOCK lets a FIFO with no writer open at once so the type check below can refuse it;
    // O_NOCTTY keeps a terminal from becoming the controlling one; O_CLOEXEC keeps the descriptor
    // out of programs started by exec.
    int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (links == Links::no_follow) flags |= O_NOFOLLOW;
    Fd fd(::openat(folder, path, flags));
    if (fd.get() < 0) {
        // With O_NOFOLLOW, a symbolic link as the last component fails with ELOOP; it is reported
        // as "not a regular file", so a link and a FIFO give the same custom error with no OS
        // code.
        if (errno == ELOOP && links == Links::no_follow) throw IoError::custom(kNotRegularFile);
        throw_errno();
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw_errno();
    // A folder gets the OS error EISDIR; every other non-regular type gets the custom error.
    if (S_ISDIR(st.st_mode)) throw_errno(EISDIR);
    if (!S_ISREG(st.st_mode)) throw IoError::custom(kNotRegularFile);
    // The size comes from the opened file itself, not from whatever the path names later.
    if (size) *size = static_cast<std::uint64_t>(st.st_size);
    // O_NONBLOCK changes nothing for a regular file; it stays set.
    return fd;
}

}  // namespace

FileDescriptor open_regular_file(const std::filesystem::path& path, Links links) {
    // AT_FDCWD makes a relative path resolve against the current working folder.
    return open_regular(AT_FDCWD, path.c_str(), links, nullptr);
}

// true only when the mount entry of the folder's device lists discard or discard=sync; every
// failure, including an exception, gives false because the function is noexcept.
bool release_waits_for_device(const std::filesystem::path& folder) noexcept {
    try {
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0) return false;
        // A missing table gives nullopt, and so false.
        const auto table = read_file_if_exists("/proc/self/mountinfo");
        return table && fs_steps::mount_discards(*table, major(st.st_dev), minor(st.st_dev));
    } catch (...) {
        return false;
    }
}

// An open descriptor keeps the current file readable after a rename replaces its name; a missing
// path, a folder or a link gives an empty descriptor instead of an error.
FileDescriptor hold_replaced_file(const std::filesystem::path& path) noexcept {
    try {
        return open_regular_file(path, Links::no_follow);
    } catch (...) {
        return FileDescriptor();
    }
}

// Three cases: an open folder resolves the path against its descriptor; a folder with no path, or
// an absolute path, uses the path as given; otherwise the two are joined, so folder "/a/b" not
// open with "c.md" gives "/a/b/c.md", and "/a/b/" adds no second slash.
FileDescriptor open_regular_file_at(const Folder& folder, std::string_view path, Links links, std::uint64_t* size) {
    // A file name fits the stack; a longer relative path takes a copy.
    char small[512];
    std::string large;
    const char* text;
    if (folder.is_open() || folder.path().empty() || (!path.empty() && path.front() == '/')) {
        // Strictly less than 512 leaves room for the terminator, so at most 511 bytes go on the
        // stack.
        if (path.size() < sizeof small) {
            std::memcpy(small, path.data(), path.size());
            small[path.size()] = '\0';
            text = small;
        } else {
            large.assign(path);
            text = large.c_str();
        }
    } else {
        large = folder.path().native();
        // back() is safe here: the condition above sent an empty folder path to the other branch.
        if (large.back() != '/') large.push_back('/');
        large.append(path);
        text = large.c_str();
    }
    // openat ignores the descriptor for an absolute path, so the open folder does not change such
    // a path.
    const int at = folder.is_open() ? static_cast<int>(folder.native_handle()) : AT_FDCWD;
    return open_regular(at, text, links, size);
}

std::optional<std::string> read_file_if_exists(const std::filesystem::path& path, Links links) {
    Fd fd;
    try {
        // Only a not-found error, which also covers a missing parent folder, becomes nullopt; a
        // folder, a FIFO or a refused link is rethrown.
        fd = open_regular_file(path, links);
    } catch (const IoError& e) {
        if (e.is_not_found()) return std::nullopt;
        throw;
    }
    struct stat st {};
    // open_regular_file gives no size, so a second fstat sizes the read buffer.
    if (::fstat(fd.get(), &st) != 0) throw_errno();
    return read_to_end(fd.get(), st);
}

// One read, which may be short; 0 means end of file. Only EINTR is retried.
std::size_t read_some(const FileDescriptor& file, char* buffer, std::size_t size) {
    while (true) {
        const ssize_t n = ::read(file.get(), buffer, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) throw_errno();
    }
}

std::string read_file(const std::filesystem::path& path, Links links) {
    auto content = read_file_if_exists(path, links);
    // A missing file is turned back into the OS error ENOENT, so its message and is_not_found
    // match the OS's own.
    if (!content) throw IoError(ENOENT);
    return std::move(*content);
}

void create_folders(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    // An existing folder is not an error; a file in the way of a parent fails with the path
    // attached.
    if (ec) throw folder_creation_error(path, ec.value());
}

// false means something already exists at the path, of any type, not only a folder; the 0777 bits
// are reduced by the umask.
bool create_folder(const std::filesystem::path& path) {
    if (::mkdir(path.c_str(), 0777) == 0) return true;
    if (errno == EEXIST) return false;
    throw_errno();
}

bool remove_empty_folder(const std::filesystem::path& path) {
    if (::rmdir(path.c_str()) == 0) return true;
    // A missing path, a folder with content and a non-folder all give false; POSIX allows EEXIST
    // for a non-empty folder as well as ENOTEMPTY.
    if (errno == ENOENT || errno == ENOTEMPTY || errno == EEXIST || errno == ENOTDIR) return false;
    throw_errno();
}

namespace fs_steps {

std::vector<std::string> entry_names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    // closedir runs on every return; a folder that cannot be opened gives an empty list, and names
    // come in readdir order, unsorted.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return names;
    while (const struct dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    return names;
}

// Failure is ignored: a name that is already gone needs nothing done.
void remove_file(const std::filesystem::path& path) noexcept { ::unlink(path.c_str()); }

FileDescriptor create_temporary(const std::filesystem::path& tmp) {
    // O_EXCL: always a new file, never a symbolic link nor an existing file.
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
    int raw = ::open(tmp.c_str(), flags, 0644);
    // Something already at the temporary name, a symbolic link included, is unlinked and creation
    // tried once more; O_EXCL with O_CREAT never follows a link. A second failure throws.
    if (raw < 0 && errno == EEXIST && ::unlink(tmp.c_str()) == 0) raw = ::open(tmp.c_str(), flags, 0644);
    if (raw < 0) throw_errno();
    return Fd(raw);
}

// fchmod is not reduced by the umask, so the file gets exactly these bits.
void set_permissions(const FileDescriptor& file, unsigned mode) {
    if (::fchmod(static_cast<int>(file.get()), static_cast<mode_t>(mode)) != 0) throw_errno();
}

void write_all(const FileDescriptor& file, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(static_cast<int>(file.get()), data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_errno();
        }
        // A short write leaves the rest in data for the next turn.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

void flush_to_storage(const FileDescriptor& file) {
    if (::fsync(static_cast<int>(file.get())) != 0) throw_errno();
}

void replace_with_temporary(FileDescriptor file, const std::filesystem::path& tmp, const std::filesystem::path& target,
                            bool) {
    // The close result is checked because some file systems report a write error only at close;
    // release keeps the destructor from closing the number again.
    if (::close(static_cast<int>(file.release())) != 0) throw_errno();
    if (::rename(tmp.c_str(), target.c_str()) != 0) throw_errno();
}

void swap_in_temporary(FileDescriptor file, const std::filesystem::path& tmp, const std::filesystem::path& target) {
    if (::close(static_cast<int>(file.release())) != 0) throw_errno();
#ifdef RENAME_EXCHANGE
    // Only a regular file is swapped out: anything else in the way is left to
    // the rename below, which refuses a folder as before.
    struct stat st {};
    // lstat does not follow a link, so a symbolic link at the target is not S_ISREG and goes to
    // the plain rename, which replaces the link itself.
    if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
        // The old file now has the temporary's name. Were it left behind, the
        // next write of the target would sweep it.
        ::unlink(tmp.c_str());
        return;
    }
    // Not a regular file, gone meanwhile, or a file system that cannot swap.
#endif
    // rename over a folder with content fails, so that case throws and leaves the folder as it
    // was.
    if (::rename(tmp.c_str(), target.c_str()) != 0) throw_errno();
}

bool mount_discards(std::string_view mountinfo, unsigned device_major, unsigned device_minor) {
    // A line: ID, parent ID, major:minor, root, mount point, mount options,
    // optional fields, "-", file system type, source, file-system options.
    const std::string device = std::to_string(device_major) + ":" + std::to_string(device_minor);
    auto discards = [](std::string_view options) {
        while (!options.empty()) {
            const std::size_t comma = options.find(',');
            const std::string_view option = options.substr(0, comma);
            // Only whole options count: "discard=async", "nodiscard" and a path containing the
            // word do not match.
            if (option == "discard" || option == "discard=sync") return true;
            if (comma == std::string_view::npos) break;
            options.remove_prefix(comma + 1);
        }
        return false;
    };
    while (!mountinfo.empty()) {
        const std::size_t end = mountinfo.find('\n');
        std::string_view line = mountinfo.substr(0, end);
        // A last line without a newline is consumed whole, so the loop ends.
        mountinfo.remove_prefix(end == std::string_view::npos ? mountinfo.size() : end + 1);
        std::vector<std::string_view> fields;
        // Fields are split on single spaces; two spaces in a row would yield an empty field.
        while (!line.empty()) {
            const std::size_t space = line.find(' ');
            fields.push_back(line.substr(0, space));
            line.remove_prefix(space == std::string_view::npos ? line.size() : space + 1);
        }
        // A cut line with fewer than six fields, or another device's line, is skipped, not fatal.
        if (fields.size() < 6 || fields[2] != device) continue;
        if (discards(fields[5])) return true;
        // i + 3 < size ensures the file-system options exist after "-", type and source: in "26 1
        // 254:1 / / rw - btrfs /dev/vda rw,discard=sync", "-" is field 6 and field 9 is
        // "rw,discard=sync", giving true.
        for (std::size_t i = 6; i + 3 < fields.size(); ++i) {
            if (fields[i] == "-") {
                if (discards(fields[i + 3])) return true;
                break;
            }
        }
    }
    return false;
}

}  // namespace fs_steps

std::filesystem::path running_executable() {
    std::error_code ec;
    // /proc/self/exe is a link to the running program; an error keeps its OS code.
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) throw_errno(ec.value());
    return exe;
}

}  // namespace zorv::platform
