#include "platform/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

namespace zorv::platform {

namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

void write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_errno();
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Everything left to read from `fd`; `st` is its fstat, which sizes the buffer.
std::string read_to_end(int fd, const struct stat& st) {
    std::string out;
    if (S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[64 * 1024];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_errno();
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace

std::optional<std::string> read_file_if_exists(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        if (errno == ENOENT) return std::nullopt;
        throw_errno();
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw_errno();
    if (S_ISDIR(st.st_mode)) throw_errno(EISDIR);
    return read_to_end(fd.get(), st);
}

std::string read_regular_file(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) throw_errno();
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw_errno();
    if (S_ISDIR(st.st_mode)) throw_errno(EISDIR);
    if (!S_ISREG(st.st_mode)) throw IoError::custom("not a regular file");
    return read_to_end(fd.get(), st);
}

bool is_folder(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string read_file(const std::filesystem::path& path) {
    auto content = read_file_if_exists(path);
    if (!content) throw IoError(ENOENT);
    return std::move(*content);
}

void create_folders(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) throw_errno(ec.value());
}

namespace {

void write_then_rename(const std::filesystem::path& path, const std::filesystem::path& tmp, std::string_view data,
                       std::optional<unsigned> mode) {
    {
        // O_EXCL: the temporary file is always a new file of ours, never a
        // symbolic link nor an existing file. A leftover of an earlier run with
        // the same process ID is removed (only the name: a link's target is not
        // touched) and created anew.
        const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
        int raw = ::open(tmp.c_str(), flags, 0644);
        if (raw < 0 && errno == EEXIST && ::unlink(tmp.c_str()) == 0) raw = ::open(tmp.c_str(), flags, 0644);
        if (raw < 0) throw_errno();
        Fd fd(raw);
        try {
            if (mode && ::fchmod(fd.get(), static_cast<mode_t>(*mode)) != 0) throw_errno();
            write_all(fd.get(), data);
            if (::fsync(fd.get()) != 0) throw_errno();
        } catch (...) {
            ::unlink(tmp.c_str());
            throw;
        }
        if (::close(fd.release()) != 0) {
            int err = errno;
            ::unlink(tmp.c_str());
            throw_errno(err);
        }
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        throw_errno(err);
    }
}

}  // namespace

void atomic_write(const std::filesystem::path& path, std::string_view data) {
    auto tmp = path;
    tmp += fmt::format(".tmp.{}", ::getpid());
    atomic_write_via(path, tmp, data);
}

void atomic_write_via(const std::filesystem::path& path, const std::filesystem::path& tmp, std::string_view data) {
    write_then_rename(path, tmp, data, std::nullopt);
}

void atomic_write_with_mode(const std::filesystem::path& path, std::string_view data, unsigned mode) {
    auto tmp = path;
    tmp += fmt::format(".tmp.{}", ::getpid());
    write_then_rename(path, tmp, data, mode);
}

bool is_file(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

}  // namespace zorv::platform
