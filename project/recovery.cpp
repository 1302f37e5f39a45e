#include "project/recovery.hpp"

#include <algorithm>
#include <cstdio>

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

// Whether `candidate` is "<name>.<digits>.tmp".
bool is_numbered_temporary(std::string_view candidate, std::string_view name) {
    if (!candidate.starts_with(name) || !candidate.ends_with(".tmp")) return false;
    candidate.remove_prefix(name.size());
    candidate.remove_suffix(4);
    if (candidate.size() < 2 || candidate.front() != '.') return false;
    candidate.remove_prefix(1);
    return std::all_of(candidate.begin(), candidate.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The temporary files of `path` beside it, in name order.
std::vector<fs::path> temporaries_beside(const fs::path& path) {
    std::vector<fs::path> found = platform::temporaries_of(path);
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const std::string name = platform::utf8_of(path.filename());
    for (const auto& candidate : platform::list_folder_sorted_if_possible(folder)) {
        if (is_numbered_temporary(candidate, name)) found.push_back(folder / platform::path_from_utf8(candidate));
    }
    std::sort(found.begin(), found.end());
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

bool is_missing(const fs::path& path) {
    return !platform::file_status_or_missing(path, platform::Links::no_follow).exists();
}

}  // namespace

std::optional<RecoveredFile> recover_missing_file(const fs::path& path, const WholeText& whole,
                                                  const std::vector<fs::path>& backups) {
    if (!is_missing(path)) return std::nullopt;
    for (const auto& candidate : temporaries_beside(path)) {
        if (auto text = whole_text_of(candidate, whole)) return RecoveredFile{std::move(*text), candidate};
    }
    for (const auto& backup : backups) {
        if (auto text = whole_text_of(backup, whole)) return RecoveredFile{std::move(*text), backup};
    }
    return std::nullopt;
}

void warn_recovered(const fs::path& path, const fs::path& from) {
    platform::write_text(
        stderr, fmt::format("aviso: faltaba {}; se recuperó {}\n", platform::utf8_of(path), platform::utf8_of(from)));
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
