#include "platform/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "platform/folder.hpp"

namespace zorv::platform {

namespace {

constexpr const char* kNotRegularFile = "no es un archivo regular";

using Fd = FileDescriptor;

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

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(static_cast<int>(fd_));
        fd_ = other.release();
    }
    return *this;
}

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(static_cast<int>(fd_));
}

namespace {

// open_regular_file_at with the folder as a descriptor and the path as a
// NUL-terminated text.
FileDescriptor open_regular(int folder, const char* path, Links links, std::uint64_t* size) {
    int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (links == Links::no_follow) flags |= O_NOFOLLOW;
    Fd fd(::openat(folder, path, flags));
    if (fd.get() < 0) {
        if (errno == ELOOP && links == Links::no_follow) throw IoError::custom(kNotRegularFile);
        throw_errno();
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw_errno();
    if (S_ISDIR(st.st_mode)) throw_errno(EISDIR);
    if (!S_ISREG(st.st_mode)) throw IoError::custom(kNotRegularFile);
    if (size) *size = static_cast<std::uint64_t>(st.st_size);
    // O_NONBLOCK changes nothing for a regular file; it stays set.
    return fd;
}

}  // namespace

FileDescriptor open_regular_file(const std::filesystem::path& path, Links links) {
    return open_regular(AT_FDCWD, path.c_str(), links, nullptr);
}

FileDescriptor open_regular_file_at(const Folder& folder, std::string_view path, Links links, std::uint64_t* size) {
    // A file name fits the stack; a longer relative path takes a copy.
    char small[512];
    std::string large;
    const char* text;
    if (folder.is_open() || folder.path().empty() || (!path.empty() && path.front() == '/')) {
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
        if (large.back() != '/') large.push_back('/');
        large.append(path);
        text = large.c_str();
    }
    const int at = folder.is_open() ? static_cast<int>(folder.native_handle()) : AT_FDCWD;
    return open_regular(at, text, links, size);
}

bool is_not_regular_file_error(const IoError& error) {
    return error.os_error() == 0 && error.message() == kNotRegularFile;
}

std::optional<std::string> read_file_if_exists(const std::filesystem::path& path, Links links) {
    Fd fd;
    try {
        fd = open_regular_file(path, links);
    } catch (const IoError& e) {
        if (e.is_not_found()) return std::nullopt;
        throw;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw_errno();
    return read_to_end(fd.get(), st);
}

bool is_folder(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::size_t read_some(const FileDescriptor& file, char* buffer, std::size_t size) {
    while (true) {
        const ssize_t n = ::read(file.get(), buffer, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) throw_errno();
    }
}

std::string read_file(const std::filesystem::path& path, Links links) {
    auto content = read_file_if_exists(path, links);
    if (!content) throw IoError(ENOENT);
    return std::move(*content);
}

namespace {

// Whether `digits` name the process ID of a writer other than us that no
// longer runs.
bool dead_writer(std::string_view digits, std::string_view own) {
    if (digits.empty() || digits.size() > 9 || digits == own || digits.front() == '0' ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    const auto pid = static_cast<pid_t>(std::stol(std::string(digits)));
    // Signal 0 only asks whether the process exists; EPERM means it does.
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

void remove_dead_temporaries(const std::filesystem::path& tmp) {
    const std::string name = tmp.filename().native();
    const std::string own = std::to_string(::getpid());
    const auto at = name.rfind(own);
    if (at == std::string::npos) return;
    const std::string_view prefix = std::string_view(name).substr(0, at);
    const std::string_view suffix = std::string_view(name).substr(at + own.size());
    const std::filesystem::path folder = tmp.has_parent_path() ? tmp.parent_path() : std::filesystem::path(".");
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return;
    std::vector<std::string> leftovers;
    while (const struct dirent* entry = ::readdir(dir.get())) {
        const std::string_view candidate = entry->d_name;
        if (candidate.size() <= prefix.size() + suffix.size() || !candidate.starts_with(prefix) ||
            !candidate.ends_with(suffix)) {
            continue;
        }
        const std::string_view digits = candidate.substr(prefix.size(), candidate.size() - prefix.size() - suffix.size());
        if (dead_writer(digits, own)) leftovers.emplace_back(candidate);
    }
    for (const auto& leftover : leftovers) ::unlink((folder / leftover).c_str());
}

void remove_dead_temporaries_in(const std::filesystem::path& folder) {
    const std::string own = std::to_string(::getpid());
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return;
    std::vector<std::string> leftovers;
    while (const struct dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        const auto at = name.rfind(".tmp.");
        if (at != std::string_view::npos && at > 0 && dead_writer(name.substr(at + 5), own)) {
            leftovers.emplace_back(name);
        }
    }
    for (const auto& leftover : leftovers) ::unlink((folder / leftover).c_str());
}

void remove_dead_temporaries_of(const std::filesystem::path& path) {
    auto tmp = path;
    tmp += fmt::format(".tmp.{}", ::getpid());
    remove_dead_temporaries(tmp);
}

void create_folders(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) throw folder_creation_error(path, ec.value());
}

IoError folder_creation_error(const std::filesystem::path& path, int os_error) {
    return IoError::custom(fmt::format("no se pudo crear la carpeta {}", path.string()), IoError(os_error).message(),
                           os_error);
}

namespace {

using Producer = std::function<void(const std::function<void(std::string_view)>&)>;

// `unflushed`: the caller sweeps the folder's leftovers itself and does not
// need the data on storage before the rename.
void write_then_rename(const std::filesystem::path& path, const std::filesystem::path& tmp, const Producer& produce,
                       std::optional<unsigned> mode, bool unflushed = false) {
    if (!unflushed) remove_dead_temporaries(tmp);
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
            produce([&](std::string_view piece) { write_all(fd.get(), piece); });
            if (!unflushed && ::fsync(fd.get()) != 0) throw_errno();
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

Producer whole(std::string_view data) {
    return [data](const std::function<void(std::string_view)>& write) { write(data); };
}

std::filesystem::path temporary_for(const std::filesystem::path& path) {
    auto tmp = path;
    tmp += fmt::format(".tmp.{}", ::getpid());
    return tmp;
}

}  // namespace

void atomic_write(const std::filesystem::path& path, std::string_view data) {
    atomic_write_via(path, temporary_for(path), data);
}

void atomic_write_unflushed(const std::filesystem::path& path, std::string_view data) {
    write_then_rename(path, temporary_for(path), whole(data), std::nullopt, true);
}

void atomic_write_unflushed(const std::filesystem::path& path,
                            const std::function<void(const std::function<void(std::string_view)>&)>& produce) {
    // One large file: its own leftovers are swept here.
    const auto tmp = temporary_for(path);
    remove_dead_temporaries(tmp);
    write_then_rename(path, tmp, produce, std::nullopt, true);
}

void atomic_write_via(const std::filesystem::path& path, const std::filesystem::path& tmp, std::string_view data) {
    write_then_rename(path, tmp, whole(data), std::nullopt);
}

void atomic_write_with_mode(const std::filesystem::path& path, std::string_view data, unsigned mode) {
    write_then_rename(path, temporary_for(path), whole(data), mode);
}

void atomic_write_unflushed_with_mode(const std::filesystem::path& path, std::string_view data, unsigned mode) {
    write_then_rename(path, temporary_for(path), whole(data), mode, true);
}

bool is_file(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

std::filesystem::path running_executable() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) throw_errno(ec.value());
    return exe;
}

}  // namespace zorv::platform
