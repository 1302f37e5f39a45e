#include "openspec/change_age.hpp"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/file_status.hpp"
#include "platform/folder.hpp"
#include "platform/path_text.hpp"
#include "platform/process.hpp"
#include "project/project.hpp"
#include "scan/git.hpp"

namespace zorv::openspec {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// A git run limited to one folder or one changes tree: Ctrl+C ends git too.
std::optional<platform::ProcessResult> run_git(const fs::path& folder, std::vector<std::string> args,
                                               std::string input = {}) {
    return scan::run_git(folder, args, scan::git_deadlines().folder, /*stop_with_us=*/true, std::move(input));
}

bool succeeded(const std::optional<platform::ProcessResult>& r) { return r && r->exit_code == 0; }

bool timed_out(const std::optional<platform::ProcessResult>& r) { return r && r->timed_out; }

// "+12", "-3", "42": a signed 64-bit decimal; nothing for anything else.
std::optional<std::int64_t> parse_i64(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    constexpr auto kMax = static_cast<std::uint64_t>(INT64_MAX);
    if (negative) {
        if (magnitude > kMax + 1) return std::nullopt;
        return magnitude == kMax + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > kMax) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

// What git says of one folder: the committer time of the newest commit that
// touched it, and whether its work tree is clean.
struct FolderGit {
    std::optional<std::int64_t> commit_time;
    bool clean = false;
    bool timed_out = false;
};

FolderGit folder_git(const fs::path& folder) {
    FolderGit git;
    auto log = run_git(folder, {"log", "-1", "--format=%ct", "--", "."});
    if (succeeded(log)) git.commit_time = parse_i64(scan::command_output_text(*log));
    git.timed_out = timed_out(log);
    if (git.timed_out) return git;  // git gave no answer in time: the status is not asked
    auto status = run_git(folder, {"status", "--porcelain", "--", "."});
    git.clean = succeeded(status) && status->stdout_bytes.empty();
    git.timed_out = timed_out(status);
    return git;
}

// The time of activity when git has no clean commit time for the folder: its
// newest file, unless the folder leads out of the project (a link in the
// tree), which is never walked.
std::optional<std::int64_t> activity_time(const FolderGit& git, const fs::path& folder, const fs::path& root) {
    if (git.clean && git.commit_time) return git.commit_time;
    if (project::is_inside_root(root, folder)) return newest_mtime(folder);
    return std::nullopt;
}

std::int64_t now_seconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::optional<std::uint64_t> age_at(std::int64_t now, std::optional<std::int64_t> activity) {
    if (!activity) return std::nullopt;
    if (*activity >= now) return 0;
    // The difference of two 64-bit times may not fit in 64 bits.
    auto diff = static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(*activity);
    return diff / static_cast<std::uint64_t>(kSecondsPerDay);
}

}  // namespace

std::optional<std::int64_t> newest_mtime(const fs::path& folder) {
    // Entries are gathered first (the folder is not held open) so that one
    // folder is open per level only while it is being read.
    const platform::Folder dir(folder);
    platform::FolderEntries entries;
    try {
        entries = dir.list();
    } catch (const platform::IoError&) {
        return std::nullopt;
    }

    std::optional<std::int64_t> newest;
    auto take = [&](std::int64_t t) {
        if (!newest || t > *newest) newest = t;
    };
    for (const auto& entry : entries.entries) {
        const std::string_view name = entries.name(entry);
        const bool real_folder = entry.type == platform::EntryType::folder ||
                                 (entry.type == platform::EntryType::unknown &&
                                  dir.status_or_missing(name, platform::Links::no_follow).is_folder());
        if (real_folder) {
            if (auto t = newest_mtime(folder / platform::path_from_utf8(name))) take(*t);
            continue;
        }
        const platform::FileStatus st = dir.status_or_missing(name);
        if (!st.exists()) continue;  // a dangling link
        if (st.modified_seconds < 0) continue;
        take(st.modified_seconds);
    }
    return newest;
}

std::optional<std::uint64_t> change_age_days(const fs::path& folder, const fs::path& root) {
    const std::int64_t now = now_seconds();
    return age_at(now, activity_time(folder_git(folder), folder, root));
}

namespace {

// The place of a change folder in its changes tree as the shared git runs
// name it ("alfa", "archive/2024-01-01-viejo"); none for a folder those runs
// cannot speak for: anything but a real folder directly in the tree or in its
// real `archive` folder, or a folder (or that `archive`) holding a repository
// of its own, where git run inside would find another repository.
std::optional<std::string> tree_key(const fs::path& changes, const fs::path& folder) {
    auto real_folder_without_repo = [](const fs::path& path) {
        if (!platform::file_status_or_missing(path, platform::Links::no_follow).is_folder()) return false;
        try {
            return !platform::file_status(path / ".git", platform::Links::no_follow).exists();
        } catch (const platform::IoError&) {
            return false;
        }
    };
    if (!real_folder_without_repo(folder)) return std::nullopt;
    const fs::path parent = folder.parent_path();
    const std::string name = platform::utf8_of(folder.filename());
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    if (parent == changes) return name;
    if (parent == changes / "archive" && real_folder_without_repo(parent)) return "archive/" + name;
    return std::nullopt;
}

// The key of the change a path below the changes tree belongs to ("alfa/x.md"
// gives "alfa", "archive/v/x.md" gives "archive/v"); none for a path that is
// not inside a change folder.
std::optional<std::string_view> key_of_path(std::string_view path) {
    auto slash = path.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    if (path.substr(0, slash) != "archive") return path.substr(0, slash);
    auto second = path.find('/', slash + 1);
    if (second == std::string_view::npos) return std::nullopt;
    return path.substr(0, second);
}

std::vector<std::string_view> split_nul(std::string_view s) {
    std::vector<std::string_view> pieces;
    while (!s.empty()) {
        auto z = s.find('\0');
        pieces.push_back(s.substr(0, z));
        if (z == std::string_view::npos) break;
        s.remove_prefix(z + 1);
    }
    return pieces;
}

bool is_hex_id(std::string_view s) {
    return (s.size() == 40 || s.size() == 64) &&
           std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// One commit of the tree's history as `git log --parents` shows it: its
// parents among the shown commits, and for each of them (one for a commit
// with a single parent or none) the changes whose files differ from it. git
// log names no files for a merge: those come from one `git diff-tree -m` run.
struct Commit {
    std::optional<std::int64_t> time;
    std::vector<std::string> parents;
    std::vector<std::set<std::string, std::less<>>> changed;
};

// The history of the changes tree, newest first as git walked it. git
// simplifies the history of the tree the way it does that of each folder: a
// merge whose files are one of its parents' is passed through along that
// parent, every other commit is kept with the parents it has among kept
// commits. A merge that is kept therefore differs from each of its parents.
struct TreeHistory {
    std::vector<std::string> order;  // commit ids in git's order; the first is where every walk starts
    std::unordered_map<std::string, Commit> commits;
};

// Reads the output of the log run; none when it is not what that run prints.
std::optional<TreeHistory> parse_tree_log(std::string_view out) {
    TreeHistory history;
    Commit* current = nullptr;
    std::string current_id;
    bool header_just_read = false;
    for (std::string_view piece : split_nul(out)) {
        if (!piece.empty() && piece.front() == '\x01') {
            // "\x01<id> <committer time> <parent ids...>"
            std::vector<std::string_view> fields;
            std::string_view rest = piece.substr(1);
            while (!rest.empty()) {
                auto blank = rest.find(' ');
                if (blank != 0) fields.push_back(rest.substr(0, blank));
                if (blank == std::string_view::npos) break;
                rest.remove_prefix(blank + 1);
            }
            bool header =
                fields.size() >= 2 && is_hex_id(fields[0]) && std::all_of(fields.begin() + 2, fields.end(), is_hex_id);
            if (header) {
                std::string id(fields[0]);
                if (current && id == current_id) {
                    current->changed.emplace_back();  // the diff against the next parent of a merge
                } else {
                    if (history.commits.count(id)) return std::nullopt;
                    Commit commit;
                    commit.time = parse_i64(fields[1]);
                    for (std::size_t i = 2; i < fields.size(); ++i) commit.parents.emplace_back(fields[i]);
                    if (commit.parents.size() < 2) commit.changed.emplace_back();
                    history.order.push_back(id);
                    current = &history.commits.emplace(id, std::move(commit)).first->second;
                    current_id = std::move(id);
                }
                header_just_read = true;
                continue;
            }
        }
        if (header_just_read && !piece.empty() && piece.front() == '\n') piece.remove_prefix(1);
        header_just_read = false;
        if (piece.empty()) continue;
        if (!current) return std::nullopt;
        if (current->changed.empty()) continue;  // a merge: its files come from diff-tree
        if (auto key = key_of_path(piece)) current->changed.back().emplace(*key);
    }
    return history;
}

// The merges of the history, one id a line, as `git diff-tree --stdin` reads them.
std::string merge_list(const TreeHistory& history) {
    std::string list;
    for (const auto& id : history.order) {
        if (history.commits.at(id).parents.size() >= 2) list += id + "\n";
    }
    return list;
}

// Reads the output of `git diff-tree --stdin -m -z --name-only` for the
// merges: each merge id, then the files that differ from one of its parents,
// once per parent in order. A merge left with fewer lists than parents is
// walked through by its own git runs.
void read_merge_diffs(std::string_view out, TreeHistory& history) {
    Commit* current = nullptr;
    for (std::string_view piece : split_nul(out)) {
        if (piece.empty()) continue;
        if (is_hex_id(piece)) {
            auto it = history.commits.find(std::string(piece));
            if (it != history.commits.end() && it->second.parents.size() >= 2) {
                current = &it->second;
                current->changed.emplace_back();
                continue;
            }
        }
        if (!current) continue;
        if (auto key = key_of_path(piece)) current->changed.back().emplace(*key);
    }
}

enum class WalkEnd { Time, NoTime, Unknown };

// Walks the history from its newest commit the way `git log -1 -- <folder>`
// does for the change `key`: along the parent whose files of the change are
// the same (the first such parent of a merge) until a commit whose files of
// the change differ from every parent's; that commit's time is the answer.
// Unknown when the history does not show enough to tell.
std::pair<WalkEnd, std::optional<std::int64_t>> walk_to_last_change(const TreeHistory& history,
                                                                    const std::string& key) {
    if (history.order.empty()) return {WalkEnd::NoTime, std::nullopt};
    std::string id = history.order.front();
    for (std::size_t steps = 0; steps <= history.order.size(); ++steps) {
        auto it = history.commits.find(id);
        if (it == history.commits.end()) return {WalkEnd::Unknown, std::nullopt};
        const Commit& commit = it->second;
        const std::size_t diffs = std::max<std::size_t>(commit.parents.size(), 1);
        if (commit.changed.size() != diffs) return {WalkEnd::Unknown, std::nullopt};
        std::optional<std::size_t> same;
        for (std::size_t i = 0; i < diffs && !same; ++i) {
            if (!commit.changed[i].count(key)) same = i;
        }
        if (!same) return {commit.time ? WalkEnd::Time : WalkEnd::NoTime, commit.time};
        if (commit.parents.empty()) return {WalkEnd::NoTime, std::nullopt};  // a root without the change
        id = commit.parents[*same];
    }
    return {WalkEnd::Unknown, std::nullopt};
}

// The changes with pending or untracked edits, from `git status --porcelain -z`
// in the changes tree, whose paths are relative to the top of the work tree
// (`prefix` is the tree's place there). A folder reported whole ("?? dir/")
// marks every change inside it.
struct TreeStatus {
    std::set<std::string, std::less<>> dirty;
    bool all_dirty = false;
    bool archive_dirty = false;

    bool is_dirty(const std::string& key) const {
        if (all_dirty || dirty.count(key)) return true;
        return archive_dirty && key.starts_with("archive/");
    }
};

TreeStatus parse_tree_status(std::string_view out, std::string_view prefix) {
    TreeStatus status;
    auto mark = [&](std::string_view path) {
        if (!path.starts_with(prefix)) return;
        path.remove_prefix(prefix.size());
        if (path.empty()) {
            status.all_dirty = true;
        } else if (path == "archive/") {
            status.archive_dirty = true;
        } else if (auto key = key_of_path(path)) {
            status.dirty.emplace(*key);
        }
    };
    auto pieces = split_nul(out);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        std::string_view piece = pieces[i];
        if (piece.size() < 4) continue;
        mark(piece.substr(3));
        // A rename or copy is followed by a piece with the other name, which is marked too.
        auto is_move = [](char c) { return c == 'R' || c == 'C'; };
        if ((is_move(piece[0]) || is_move(piece[1])) && i + 1 < pieces.size()) mark(pieces[++i]);
    }
    return status;
}

}  // namespace

std::vector<std::optional<std::uint64_t>> change_ages_days(const fs::path& changes,
                                                           const std::vector<fs::path>& folders, const fs::path& root) {
    const std::int64_t now = now_seconds();
    std::vector<std::optional<std::string>> keys;
    bool any_shared = false;
    for (const auto& folder : folders) {
        keys.push_back(tree_key(changes, folder));
        any_shared = any_shared || keys.back().has_value();
    }

    // The shared runs: the tree's place in the work tree, its pending edits,
    // and the history of every commit that touched it.
    bool gave_up = false;  // a git run past its deadline: no more git for this tree
    std::optional<std::string> prefix;
    std::optional<TreeStatus> status;
    std::optional<TreeHistory> history;
    bool history_failed = false;
    if (any_shared) {
        auto top = run_git(changes, {"rev-parse", "--show-prefix"});
        gave_up = timed_out(top);
        if (succeeded(top)) {
            std::string_view text = top->stdout_bytes;
            if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
            prefix = std::string(text);
        }
    }
    if (prefix && !gave_up) {
        auto r = run_git(changes, {"status", "--porcelain", "-z", "--", "."});
        gave_up = timed_out(r);
        if (succeeded(r)) status = parse_tree_status(r->stdout_bytes, *prefix);
    }
    if (prefix && !gave_up) {
        // The walk of `git log -- <folder>` over the whole tree: no renames
        // followed (a rename counts for both folders), every merge shown
        // against each of its parents, the first commit's files shown too.
        auto r =
            run_git(changes, {"-c", "log.showSignature=false", "log", "--format=%x01%H %ct %P", "--parents", "--root",
                              "--name-only", "--no-renames", "--relative", "-z", "--no-color", "--", "."});
        gave_up = timed_out(r);
        if (succeeded(r)) history = parse_tree_log(r->stdout_bytes);
        history_failed = !history;
    }
    if (history && !gave_up) {
        // The files of each kept merge against each of its parents.
        if (auto merges = merge_list(*history); !merges.empty()) {
            auto r = run_git(changes,
                             {"diff-tree", "--stdin", "-m", "-r", "--name-only", "--no-renames", "--relative", "-z",
                              "--no-color", "--", "."},
                             std::move(merges));
            gave_up = timed_out(r);
            if (succeeded(r)) read_merge_diffs(r->stdout_bytes, *history);
        }
    }

    std::vector<std::optional<std::uint64_t>> ages;
    ages.reserve(folders.size());
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const fs::path& folder = folders[i];
        FolderGit git;
        // A folder the shared runs cannot speak for, or a clean one whose
        // history they could not read, gets its own two runs.
        bool own_runs = !keys[i];
        if (keys[i] && status && !status->is_dirty(*keys[i])) {
            if (history) {
                auto [end, time] = walk_to_last_change(*history, *keys[i]);
                own_runs = end == WalkEnd::Unknown;
                git.clean = true;
                git.commit_time = time;
            } else {
                own_runs = history_failed;
            }
        }
        if (own_runs) {
            git = FolderGit{};
            if (!gave_up) {
                git = folder_git(folder);
                gave_up = git.timed_out;
            }
        }
        ages.push_back(age_at(now, activity_time(git, folder, root)));
    }
    return ages;
}

}  // namespace zorv::openspec
