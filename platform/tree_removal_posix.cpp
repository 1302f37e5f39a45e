#include "platform/tree_removal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/tree_removal_steps.hpp"

namespace zorv::platform {

namespace {

namespace fs = std::filesystem;

// The names in the open folder `fd` (consumed), "." and ".." left out.
std::vector<std::string> names_in(int fd, const fs::path& shown) {
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int e = errno;
        ::close(fd);
        throw tree_removal_steps::removal_error(shown, e);
    }
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..") names.emplace_back(name);
        errno = 0;
    }
    const int e = errno;
    ::closedir(dir);
    if (e != 0) throw tree_removal_steps::removal_error(shown, e);
    return names;
}

// Empties the folder `name` of the open folder `parent` (AT_FDCWD: the current
// folder), then removes it. Every step names the entry relative to the folder
// already open, so a folder swapped for a link meanwhile is never entered: it
// is opened with O_NOFOLLOW.
void remove_folder_at(int parent, const char* name, const fs::path& shown) {
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return;
        throw tree_removal_steps::removal_error(shown, errno);
    }
    const int walk = ::dup(fd);
    if (walk < 0) {
        const int e = errno;
        ::close(fd);
        throw tree_removal_steps::removal_error(shown, e);
    }
    std::vector<std::string> names;
    try {
        names = names_in(walk, shown);
        for (const auto& entry : names) {
            const fs::path child = shown / entry;
            struct stat st {};
            if (::fstatat(fd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) continue;
                throw tree_removal_steps::removal_error(child, errno);
            }
            if (S_ISDIR(st.st_mode)) {
                remove_folder_at(fd, entry.c_str(), child);
            } else if (::unlinkat(fd, entry.c_str(), 0) != 0 && errno != ENOENT) {
                throw tree_removal_steps::removal_error(child, errno);
            }
        }
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    if (::unlinkat(parent, name, AT_REMOVEDIR) != 0 && errno != ENOENT)
        throw tree_removal_steps::removal_error(shown, errno);
}

}  // namespace

void remove_tree(const fs::path& given) {
    // "link/" would name what the link points to.
    fs::path path = given;
    while (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return;
        throw tree_removal_steps::removal_error(path, errno);
    }
    if (!S_ISDIR(st.st_mode)) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw tree_removal_steps::removal_error(path, errno);
        return;
    }
    remove_folder_at(AT_FDCWD, path.c_str(), path);
}

}  // namespace zorv::platform
