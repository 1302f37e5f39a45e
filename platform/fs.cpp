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

// Any failure to look the path up counts as no folder, so this answers false instead of throwing.
bool is_folder(const std::filesystem::path& path) { return file_status_or_missing(path).is_folder(); }

bool is_file(const std::filesystem::path& path) { return file_status_or_missing(path).is_regular(); }

// Every exception from remove_entry becomes false, which keeps the noexcept promise.
bool remove_entry_if_possible(const std::filesystem::path& path) noexcept {
    try {
        return remove_entry(path);
    } catch (...) {
        return false;
    }
}

// The bare system error is first made an IoError, so both overloads build the same message and
// keep the same code.
IoError folder_creation_error(const std::filesystem::path& path, int os_error) {
    return folder_creation_error(path, IoError(os_error));
}

IoError folder_creation_error(const std::filesystem::path& path, const IoError& cause) {
    // The cause's message becomes the detail and its os_error is carried over, so callers can
    // still test what went wrong.
    return IoError::custom(fmt::format("no se pudo crear la carpeta {}", utf8_of(path)), cause.message(),
                           cause.os_error());
}

namespace {

// `cause` as the one cause of an error of ours: its message, and its own
// cause after a colon.
std::string cause_text(const IoError& cause) {
    // The cause and its own causes are flattened into one string: a message "x" with causes ["y",
    // "z"] gives "x: y: z".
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

// A write may take only part of the text. With 10 bytes, a first write of 4 drops those 4 and the
// next call gets the other 6. EINTR retries without advancing; any other failure returns false
// with the rest unwritten.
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

// Our temporary files: ".velmora-doc-<pid>.<name>.tmp" beside their target,
// a name no file of a user has. A target's name longer than kLongestStem bytes
// stands as its first kKeptStemBytes bytes and a hash of the whole, so that the
// temporary's name stays within the 255 bytes (and UTF-16 units) of a name.
constexpr std::string_view kTemporaryPrefix = ".velmora-doc-";
constexpr std::string_view kTemporarySuffix = ".tmp";
// A stem is kept whole up to 200 bytes. A longer one becomes 180 bytes, "-" and 16 hex digits, 197
// bytes, so prefix, process ID, dot, stem and suffix stay well under 255.
constexpr std::size_t kLongestStem = 200;
constexpr std::size_t kKeptStemBytes = 180;

std::string temporary_stem(std::string_view name) {
    if (name.size() <= kLongestStem) return std::string(name);
    std::size_t cut = kKeptStemBytes;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // a whole character
    // The hash covers the whole name, so two long names that share their first 180 bytes still get
    // different stems. It must not change, because later runs look up the stems that earlier runs
    // wrote.
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a: the same in every version
    for (const char c : name) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    // The hash is printed as 16 lowercase hex digits, zero-padded.
    return fmt::format("{}-{:016x}", name.substr(0, cut), hash);
}

// The process ID and the stem of the name of one of our temporary files;
// nothing for any other name.
std::optional<std::pair<std::string_view, std::string_view>> split_temporary_name(std::string_view name) {
    // ".velmora-doc-1234.notes.txt.tmp" is stripped to "1234.notes.txt" and split at the first dot
    // into ("1234", "notes.txt"). The stem may hold dots but the ID part never does. An empty stem
    // is refused here; an empty ID is left for is_dead_writer to refuse.
    if (!name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix)) return std::nullopt;
    name.remove_prefix(kTemporaryPrefix.size());
    name.remove_suffix(kTemporarySuffix.size());
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos || dot + 1 >= name.size()) return std::nullopt;
    return std::pair{name.substr(0, dot), name.substr(dot + 1)};
}

// The digits after "<name>.tmp." in the name an earlier version gave the
// temporary files of `name`; nothing for any other name.
std::optional<std::string_view> legacy_temporary_pid(std::string_view candidate, std::string_view name) {
    // Candidate "notes.txt.tmp.5678" with name "notes.txt" gives "5678". The digits are not
    // checked here; is_dead_writer does that.
    if (!candidate.starts_with(name)) return std::nullopt;
    candidate.remove_prefix(name.size());
    if (!candidate.starts_with(".tmp.")) return std::nullopt;
    return candidate.substr(5);
}

void remove_all_in(const std::filesystem::path& folder, const std::vector<std::string>& names) {
    for (const auto& name : names) fs_steps::remove_file(folder / path_from_utf8(name));
}

// A bare name such as "notes.txt" has no parent, so its siblings are listed in ".".
std::filesystem::path folder_of(const std::filesystem::path& path) {
    return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

}  // namespace

std::filesystem::path temporary_path_of(const std::filesystem::path& path, std::int64_t pid) {
    const std::string name =
        fmt::format("{}{}.{}{}", kTemporaryPrefix, pid, temporary_stem(utf8_of(path.filename())), kTemporarySuffix);
    // Without a parent the temporary is a bare name too, which keeps it in the same folder as its
    // target.
    return path.has_parent_path() ? path.parent_path() / path_from_utf8(name) : path_from_utf8(name);
}

std::filesystem::path temporary_path_of(const std::filesystem::path& path) {
    return temporary_path_of(path, process_id());
}

// Matching is by stem only, so temporaries of every process show up, live ones and ours included.
// Sorting gives them a fixed order.
std::vector<std::filesystem::path> temporaries_of(const std::filesystem::path& path) {
    const std::string stem = temporary_stem(utf8_of(path.filename()));
    const std::filesystem::path folder = folder_of(path);
    std::vector<std::string> names;
    for (const auto& candidate : fs_steps::entry_names(folder)) {
        const auto parts = split_temporary_name(candidate);
        if (parts && parts->second == stem) names.push_back(candidate);
    }
    std::sort(names.begin(), names.end());
    std::vector<std::filesystem::path> out;
    for (const auto& name : names) out.push_back(folder / path_from_utf8(name));
    return out;
}

bool is_dead_writer(std::string_view digits) {
    // Only what to_string could have produced passes: digits with no leading zero. At most 9
    // digits keeps stoll far inside its range.
    if (digits.empty() || digits.size() > 9 || digits.front() == '0' ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    const std::int64_t pid = std::stoll(std::string(digits));
    // Our own ID never counts as dead, even when process_is_running cannot see it.
    return pid != process_id() && !process_is_running(pid);
}

// The last occurrence of our ID splits the name. For "out.1234.part" with ID 1234 that gives
// prefix "out." and suffix ".part", so "out.99.part" yields "99". The length check requires at
// least one character between prefix and suffix.
void remove_dead_temporaries(const std::filesystem::path& tmp) {
    const std::string name = utf8_of(tmp.filename());
    const std::string own = own_pid_text();
    const auto at = name.rfind(own);
    if (at == std::string::npos) return;
    const std::string_view prefix = std::string_view(name).substr(0, at);
    const std::string_view suffix = std::string_view(name).substr(at + own.size());
    const std::filesystem::path folder = folder_of(tmp);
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

void remove_dead_temporaries_in(const std::filesystem::path& folder,
                                const std::function<bool(std::string_view)>& written_here) {
    std::vector<std::string> leftovers;
    for (const auto& name : fs_steps::entry_names(folder)) {
        // A name in our format is judged by its ID alone. The continue keeps it from also being
        // read as an old-style name.
        if (const auto parts = split_temporary_name(name)) {
            if (is_dead_writer(parts->first)) leftovers.push_back(name);
            continue;
        }
        if (!written_here) continue;
        const auto at = name.rfind(".tmp.");
        // For old-style names, the text before the last ".tmp." must be accepted by written_here,
        // and at == 0 refuses a name that begins with ".tmp.".
        if (at == std::string::npos || at == 0 || !written_here(std::string_view(name).substr(0, at))) continue;
        if (is_dead_writer(std::string_view(name).substr(at + 5))) leftovers.push_back(name);
    }
    remove_all_in(folder, leftovers);
}

void remove_dead_temporaries_of(const std::filesystem::path& path) {
    const std::string name = utf8_of(path.filename());
    const std::string stem = temporary_stem(name);
    const std::filesystem::path folder = folder_of(path);
    std::vector<std::string> leftovers;
    for (const auto& candidate : fs_steps::entry_names(folder)) {
        std::optional<std::string_view> digits;
        // Our format is matched by stem. An old-style name must begin with the exact target name
        // followed by ".tmp.".
        if (const auto parts = split_temporary_name(candidate); parts && parts->second == stem) {
            digits = parts->first;
        } else {
            digits = legacy_temporary_pid(candidate, name);
        }
        if (digits && is_dead_writer(*digits)) leftovers.push_back(candidate);
    }
    remove_all_in(folder, leftovers);
}

void atomic_write(const std::filesystem::path& path, std::string_view data, const AtomicWrite& how) {
    atomic_write(
        path, [data](const std::function<void(std::string_view)>& write) { write(data); }, how);
}

void atomic_write(const std::filesystem::path& path,
                  const std::function<void(const std::function<void(std::string_view)>&)>& produce,
                  const AtomicWrite& how) {
    const auto tmp = how.temporary.empty() ? temporary_path_of(path) : how.temporary;
    // The sweep follows how the temporary is named: a default one is found by its stem, and a
    // caller-named one by putting other IDs in place of ours.
    if (how.sweep) {
        if (how.temporary.empty()) {
            remove_dead_temporaries_of(path);
        } else {
            remove_dead_temporaries(tmp);
        }
    }
    FileDescriptor file = fs_steps::create_temporary(tmp);
    // Every failure from here on, including one thrown by produce, removes the temporary. The
    // target is touched only by the final swap or replace.
    try {
        if (how.mode) fs_steps::set_permissions(file, *how.mode);
        produce([&](std::string_view piece) { fs_steps::write_all(file, piece); });
        if (how.flush) fs_steps::flush_to_storage(file);
        if (how.exchange) {
            fs_steps::swap_in_temporary(std::move(file), tmp, path);
        } else {
            // Only the plain replace is told whether the data was flushed. The exchange is used
            // only for unflushed files.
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
    const auto tmp = temporary_path_of(path);
    // This write always sweeps and always flushes, with no options.
    remove_dead_temporaries_of(path);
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
        // false means the target name was already taken, and the file there is left as it was.
        linked = hard_link_no_replace(tmp, path);
    } catch (...) {
        fs_steps::remove_file(tmp);
        throw;
    }
    // After a link, whether it was made or refused, the temporary name goes, and the data stays
    // only under path.
    fs_steps::remove_file(tmp);
    return linked;
}

void copy_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Not std::filesystem::copy_file: on Windows its C runtime gives every
    // file of a drive the same identity, so an existing target passes for the
    // source itself and is refused.
    const unsigned mode = file_status(from).permissions;
    // The source is read whole into memory and written with its permission bits and the default
    // flush and sweep.
    atomic_write(to, read_file(from), {.mode = mode});
}

}  // namespace zorv::platform
