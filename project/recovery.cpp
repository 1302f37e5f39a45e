#include "project/recovery.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "platform/console.hpp"
#include "platform/file_status.hpp"
#include "platform/folder.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"
#include "util/utf8_text.hpp"

namespace zorv::project {

namespace fs = std::filesystem;

namespace {

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether `candidate` is "<name>.<digits>.tmp" (the per-user files' own
// temporaries) or "<name>.tmp.<digits>" (the name earlier versions wrote
// every file through).
bool is_numbered_temporary(std::string_view candidate, std::string_view name) {
    if (!candidate.starts_with(name)) return false;
    candidate.remove_prefix(name.size());
    if (candidate.starts_with(".tmp.")) return all_digits(candidate.substr(5));
    if (!candidate.ends_with(".tmp")) return false;
    candidate.remove_suffix(4);
    return candidate.size() >= 2 && candidate.front() == '.' && all_digits(candidate.substr(1));
}

// The temporary files of `path` beside it, in no particular order.
std::vector<fs::path> temporaries_beside(const fs::path& path) {
    std::vector<fs::path> found = platform::temporaries_of(path);
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const std::string name = platform::utf8_of(path.filename());
    for (const auto& candidate : platform::list_folder_sorted_if_possible(folder)) {
        if (is_numbered_temporary(candidate, name)) found.push_back(folder / platform::path_from_utf8(candidate));
    }
    return found;
}

std::optional<std::string> whole_text_of(const fs::path& file, const WholeText& whole) {
    try {
        if (!platform::file_status_or_missing(file, platform::Links::no_follow).is_regular()) return std::nullopt;
        std::string text = platform::read_file(file, platform::Links::no_follow);
        if (!util::is_valid_utf8(text) || !whole(text)) return std::nullopt;
        return text;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The whole text among `candidates` written last: the one modified last, and
// between two of the same time the later in name order. A name says nothing
// of age (process IDs are reused, and ".velmora-doc-1000.…" sorts before
// ".velmora-doc-999.…").
std::optional<RecoveredFile> newest_whole(const std::vector<fs::path>& candidates, const WholeText& whole) {
    std::optional<RecoveredFile> best;
    std::tuple<std::int64_t, std::int64_t> best_time{};
    for (const auto& candidate : candidates) {
        const auto status = platform::file_status_or_missing(candidate, platform::Links::no_follow);
        const std::tuple<std::int64_t, std::int64_t> time{status.modified_seconds, status.modified_nanoseconds};
        if (best && (time < best_time || (time == best_time && candidate < best->from))) continue;
        if (auto text = whole_text_of(candidate, whole)) {
            best = RecoveredFile{std::move(*text), candidate};
            best_time = time;
        }
    }
    return best;
}

bool is_missing(const fs::path& path) {
    return !platform::file_status_or_missing(path, platform::Links::no_follow).exists();
}

}  // namespace

std::optional<RecoveredFile> recover_missing_file(const fs::path& path, const WholeText& whole,
                                                  const std::vector<fs::path>& backups) {
    if (!is_missing(path)) return std::nullopt;
    if (auto newest = newest_whole(temporaries_beside(path), whole)) return newest;
    for (const auto& backup : backups) {
        if (auto text = whole_text_of(backup, whole)) return RecoveredFile{std::move(*text), backup};
    }
    return std::nullopt;
}

bool has_leftovers(const fs::path& path, const std::vector<fs::path>& backups) {
    if (!temporaries_beside(path).empty()) return true;
    return std::any_of(backups.begin(), backups.end(), [](const fs::path& backup) { return !is_missing(backup); });
}

bool leftovers_all_read(const fs::path& path) {
    try {
        for (const auto& temporary : temporaries_beside(path)) {
            if (!platform::file_status_or_missing(temporary, platform::Links::no_follow).is_regular()) continue;
            platform::read_file(temporary, platform::Links::no_follow);
        }
        return true;
    } catch (const std::exception&) {
        return false;  // a folder that cannot be listed, a file that cannot be read
    }
}

namespace {

// The files warned about in this process (a command), and its guard.
struct GivenWarnings {
    std::mutex guard;
    std::set<std::string> files;
};

GivenWarnings& given_warnings() {
    static GivenWarnings given;
    return given;
}

// Whether the warning about the missing `path` is still to be given in this
// process: a command that reads a file several times (the trust store, once
// per adapter) says once what it found.
bool first_warning_for(const fs::path& path) {
    GivenWarnings& given = given_warnings();
    const std::lock_guard<std::mutex> lock(given.guard);
    return given.files.insert(platform::utf8_of(path)).second;
}

}  // namespace

void forget_recovery_warnings() {
    GivenWarnings& given = given_warnings();
    const std::lock_guard<std::mutex> lock(given.guard);
    given.files.clear();
}

void warn_recovered(const fs::path& path, const fs::path& from) {
    if (!first_warning_for(path)) return;
    platform::write_text(
        stderr, fmt::format("aviso: faltaba {}; se recuperó {}\n", platform::utf8_of(path), platform::utf8_of(from)));
}

void warn_not_recovered(const fs::path& path, std::string_view starts_as) {
    if (!first_warning_for(path)) return;
    platform::write_text(stderr, fmt::format("aviso: faltaba {}; no quedaba copia entera de la que recuperarlo: {}\n",
                                             platform::utf8_of(path), starts_as));
}

bool restore_missing_file(const fs::path& path, const WholeText& whole, const std::vector<fs::path>& backups,
                          bool warn) {
    auto recovered = recover_missing_file(path, whole, backups);
    if (!recovered) return false;
    try {
        const bool is_backup = std::find(backups.begin(), backups.end(), recovered->from) != backups.end();
        if (is_backup) {
            platform::atomic_write(path, recovered->text);
        } else if (!platform::rename_no_replace(recovered->from, path)) {
            return false;  // something took the name meanwhile
        }
    } catch (const platform::IoError&) {
        return false;
    }
    if (warn) warn_recovered(path, recovered->from);
    return true;
}

}  // namespace zorv::project
