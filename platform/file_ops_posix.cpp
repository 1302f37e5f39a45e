// The renames, links, probes and descriptor writes of platform/fs.hpp.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/fs.hpp"
#include "platform/fs_steps.hpp"

namespace zorv::platform {

namespace fs = std::filesystem;

bool rename_no_replace(const fs::path& from, const fs::path& to) {
    // With RENAME_NOREPLACE the kernel refuses an existing destination instead of replacing it.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // Both errors mean the destination is taken and are answered with false. Any other failure
    // throws, a missing source included.
    if (errno == EEXIST || errno == ENOTEMPTY) return false;
    throw_errno();
}

void rename_replacing(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) throw_errno();
}

bool remove_entry(const fs::path& path) {
    // remove() unlinks a file or a link and removes an empty folder.
    if (::remove(path.c_str()) == 0) return true;
    // A missing entry is answered with false rather than thrown.
    if (errno == ENOENT) return false;
    throw_errno();
}

bool hard_link_no_replace(const fs::path& existing, const fs::path& link) {
    if (::link(existing.c_str(), link.c_str()) == 0) return true;
    if (errno == EEXIST) return false;
    throw_errno();
}

void probe_new_file(const fs::path& path) {
    // O_NOFOLLOW makes a link at the name fail instead of writing what it leads to. O_NONBLOCK
    // makes a FIFO with no reader fail at once instead of waiting.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) throw_errno();
    if (::close(fd) != 0) {
        // errno is kept before unlink can overwrite it, so the close error is the one thrown.
        const int error = errno;
        ::unlink(path.c_str());
        throw_errno(error);
    }
    if (::unlink(path.c_str()) != 0) throw_errno();
}

void create_folder_link(const fs::path& target, const fs::path& link) {
    if (::symlink(target.c_str(), link.c_str()) != 0) throw_errno();
}

fs::path read_link(const fs::path& link) {
    // readlink never adds a NUL and cuts long targets silently. A result that fills the buffer may
    // be cut, so the buffer doubles (256, 512, …) and the call repeats.
    std::string text(256, '\0');
    while (true) {
        const ssize_t n = ::readlink(link.c_str(), text.data(), text.size());
        if (n < 0) throw_errno();
        if (static_cast<std::size_t>(n) < text.size()) {
            text.resize(static_cast<std::size_t>(n));
            return fs::path(std::move(text));
        }
        text.resize(text.size() * 2);
    }
}

void remove_link(const fs::path& link) {
    struct stat st {};
    // lstat looks at the name itself, not what it leads to. Anything that is not a link is refused
    // with EINVAL and left in place.
    if (::lstat(link.c_str(), &st) != 0) throw_errno();
    if (!S_ISLNK(st.st_mode)) throw_errno(EINVAL);
    if (::unlink(link.c_str()) != 0) throw_errno();
}

fs::path resolved_path(const fs::path& path) {
    std::error_code ec;
    // canonical needs the whole path to exist, while weakly_canonical below resolves the existing
    // head and keeps the rest as written.
    fs::path resolved = fs::canonical(path, ec);
    if (ec) throw_error_code(ec);
    return resolved;
}

fs::path weakly_resolved_path(const fs::path& path) {
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(path, ec);
    if (ec) throw_error_code(ec);
    return resolved;
}

std::ptrdiff_t fs_steps::write_some_to(int fd, std::string_view text) noexcept {
    // May write fewer bytes than asked, or return -1 with errno set.
    return ::write(fd, text.data(), text.size());
}

void rewrite_open_file(FileDescriptor::Native file, std::string_view text) {
    const int fd = static_cast<int>(file);
    // The file is emptied first, and pwrite writes from offset 0, so the descriptor's position
    // does not matter and no old tail remains.
    if (::ftruncate(fd, 0) != 0) throw_errno();
    std::string_view rest = text;
    off_t offset = 0;
    while (!rest.empty()) {
        const ssize_t n = ::pwrite(fd, rest.data(), rest.size(), offset);
        if (n < 0) {
            // An interrupted write retries the same piece.
            if (errno == EINTR) continue;
            throw_errno();
        }
        // A partial write moves both the text and the offset past what was written.
        rest.remove_prefix(static_cast<std::size_t>(n));
        offset += n;
    }
}

}  // namespace zorv::platform
