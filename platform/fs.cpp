// The parts of platform/fs.hpp that are the same on every system, built on the
// steps of platform/fs_steps.hpp.
#include "platform/fs.hpp"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/file_status.hpp"
#include "platform/fs_steps.hpp"
#include "platform/path_text.hpp"
#include "platform/system.hpp"

namespace zorv::platform {

bool is_folder(const std::filesystem::path& path) { return file_status_or_missing(path).is_folder(); }

bool is_file(const std::filesystem::path& path) { return file_status_or_missing(path).is_regular(); }

bool remove_entry_if_possible(const std::filesystem::path& path) noexcept {
    try {
        return remove_entry(path);
    } catch (...) {
        return false;
    }
}

IoError folder_creation_error(const std::filesystem::path& path, int os_error) {
    return folder_creation_error(path, IoError(os_error));
}

IoError folder_creation_error(const std::filesystem::path& path, const IoError& cause) {
    return IoError::custom(fmt::format("no se pudo crear la carpeta {}", utf8_of(path)), cause.message(),
                           cause.os_error());
}

namespace {

// `cause` as the one cause of an error of ours: its message, and its own
// cause after a colon.
std::string cause_text(const IoError& cause) {
    std::string text = cause.message();
    for (const auto& inner : cause.causes()) text += ": " + inner;
    return text;
}

}  // namespace

IoError file_read_error(std::string_view name, const IoError& cause) {
    return IoError::custom(fmt::format("no se pudo leer {}", name), cause_text(cause), cause.os_error());
}

IoError file_write_error(std::string_view name, const IoError& cause) {
    return IoError::custom(fmt::format("no se pudo escribir {}", name), cause_text(cause), cause.os_error());
}

bool write_all_to(int fd, std::string_view text) noexcept {
    while (!text.empty()) {
        const std::ptrdiff_t n = fs_steps::write_some_to(fd, text);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

namespace {

std::string own_pid_text() { return std::to_string(process_id()); }

// The temporary file of a write of `path` by this process: "<name>.tmp.<pid>".
std::filesystem::path temporary_for(const std::filesystem::path& path) {
    auto tmp = path;
    tmp += path_from_utf8(fmt::format(".tmp.{}", process_id()));
    return tmp;
}

void remove_all_in(const std::filesystem::path& folder, const std::vector<std::string>& names) {
    for (const auto& name : names) fs_steps::remove_file(folder / path_from_utf8(name));
}

}  // namespace

bool is_dead_writer(std::string_view digits) {
    if (digits.empty() || digits.size() > 9 || digits.front() == '0' ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    const std::int64_t pid = std::stoll(std::string(digits));
    return pid != process_id() && !process_is_running(pid);
}

void remove_dead_temporaries(const std::filesystem::path& tmp) {
    const std::string name = utf8_of(tmp.filename());
    const std::string own = own_pid_text();
    const auto at = name.rfind(own);
    if (at == std::string::npos) return;
    const std::string_view prefix = std::string_view(name).substr(0, at);
    const std::string_view suffix = std::string_view(name).substr(at + own.size());
    const std::filesystem::path folder = tmp.has_parent_path() ? tmp.parent_path() : std::filesystem::path(".");
    std::vector<std::string> leftovers;
    for (const auto& candidate : fs_steps::entry_names(folder)) {
        if (candidate.size() <= prefix.size() + suffix.size() || !candidate.starts_with(prefix) ||
            !candidate.ends_with(suffix)) {
            continue;
        }
        const std::string_view digits =
            std::string_view(candidate).substr(prefix.size(), candidate.size() - prefix.size() - suffix.size());
        if (is_dead_writer(digits)) leftovers.push_back(candidate);
    }
    remove_all_in(folder, leftovers);
}

void remove_dead_temporaries_in(const std::filesystem::path& folder) {
    std::vector<std::string> leftovers;
    for (const auto& name : fs_steps::entry_names(folder)) {
        const auto at = name.rfind(".tmp.");
        if (at != std::string::npos && at > 0 && is_dead_writer(std::string_view(name).substr(at + 5))) {
            leftovers.push_back(name);
        }
    }
    remove_all_in(folder, leftovers);
}

void remove_dead_temporaries_of(const std::filesystem::path& path) { remove_dead_temporaries(temporary_for(path)); }

void atomic_write(const std::filesystem::path& path, std::string_view data, const AtomicWrite& how) {
    atomic_write(
        path, [data](const std::function<void(std::string_view)>& write) { write(data); }, how);
}

void atomic_write(const std::filesystem::path& path,
                  const std::function<void(const std::function<void(std::string_view)>&)>& produce,
                  const AtomicWrite& how) {
    const auto tmp = how.temporary.empty() ? temporary_for(path) : how.temporary;
    if (how.sweep) remove_dead_temporaries(tmp);
    FileDescriptor file = fs_steps::create_temporary(tmp);
    try {
        if (how.mode) fs_steps::set_permissions(file, *how.mode);
        produce([&](std::string_view piece) { fs_steps::write_all(file, piece); });
        if (how.flush) fs_steps::flush_to_storage(file);
        if (how.exchange) {
            fs_steps::swap_in_temporary(std::move(file), tmp, path);
        } else {
            fs_steps::replace_with_temporary(std::move(file), tmp, path, how.flush);
        }
    } catch (...) {
        // Closed before its name goes: an open file may not be removable.
        file = FileDescriptor();
        fs_steps::remove_file(tmp);
        throw;
    }
}

bool write_file_no_replace(const std::filesystem::path& path, std::string_view data) {
    const auto tmp = temporary_for(path);
    remove_dead_temporaries(tmp);
    {
        FileDescriptor file = fs_steps::create_temporary(tmp);
        try {
            fs_steps::write_all(file, data);
            fs_steps::flush_to_storage(file);
        } catch (...) {
            file = FileDescriptor();
            fs_steps::remove_file(tmp);
            throw;
        }
    }  // closed before it is linked: an open file may not take a second name
    bool linked = false;
    try {
        linked = hard_link_no_replace(tmp, path);
    } catch (...) {
        fs_steps::remove_file(tmp);
        throw;
    }
    fs_steps::remove_file(tmp);
    return linked;
}

void copy_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Not std::filesystem::copy_file: on Windows its C runtime gives every
    // file of a drive the same identity, so an existing target passes for the
    // source itself and is refused.
    const unsigned mode = file_status(from).permissions;
    atomic_write(to, read_file(from), {.mode = mode});
}

}  // namespace zorv::platform
