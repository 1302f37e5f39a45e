#include "scan/git.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "platform/log.hpp"
#include "platform/path_text.hpp"
#include "platform/system.hpp"
#include "util/text_escape.hpp"
#include "util/utf8_text.hpp"

namespace zorv::scan {
namespace {

// How many of the newest commits the hotspot count reads, and how many files it keeps.
constexpr std::uint32_t kHistoryCommitLimit = 500;
constexpr std::size_t kHotspotLimit = 50;

namespace fs = std::filesystem;

// Splits at line feeds, dropping a carriage return before one.
std::vector<std::string_view> split_lines(std::string_view s) {
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t nl = s.find('\n', pos);
        std::string_view line = s.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    return lines;
}

std::vector<std::string_view> split_nul(std::string_view s) {
    std::vector<std::string_view> pieces;
    std::size_t pos = 0;
    while (true) {
        std::size_t z = s.find('\0', pos);
        if (z == std::string_view::npos) {
            pieces.push_back(s.substr(pos));
            return pieces;
        }
        pieces.push_back(s.substr(pos, z - pos));
        pos = z + 1;
    }
}

// git writes a path that holds a control character, '"' or '\' in double
// quotes with C escapes, even with core.quotePath=false. Anything else, or a
// quoted text we cannot read, is returned as it is.
std::string unquote_path(std::string_view s) {
    if (s.size() < 2 || s.front() != '"' || s.back() != '"') return std::string(s);
    std::string out;
    for (std::size_t i = 1; i + 1 < s.size(); ++i) {
        char c = s[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        if (i + 2 >= s.size()) return std::string(s);
        char e = s[++i];
        switch (e) {
            case 'a': out += '\a'; break;
            case 'b': out += '\b'; break;
            case 't': out += '\t'; break;
            case 'n': out += '\n'; break;
            case 'v': out += '\v'; break;
            case 'f': out += '\f'; break;
            case 'r': out += '\r'; break;
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            default: {
                if (e < '0' || e > '3' || i + 3 >= s.size()) return std::string(s);
                int value = 0;
                for (std::size_t k = 0; k < 3; ++k) {
                    char d = s[i + k];
                    if (d < '0' || d > '7') return std::string(s);
                    value = value * 8 + (d - '0');
                }
                out += static_cast<char>(value);
                i += 2;
            }
        }
    }
    return out;
}

// The deadlines in milliseconds; 0 until first read.
std::atomic<std::int64_t> folder_deadline_ms{0};
std::atomic<std::int64_t> history_deadline_ms{0};

void read_deadlines_once() {
    if (folder_deadline_ms.load() != 0) return;
    GitDeadlines deadlines;
    if (const auto value = platform::environment_value("ZORV_GIT_TIMEOUT_MS")) {
        const char* text = value->c_str();
        char* end = nullptr;
        long long ms = std::strtoll(text, &end, 10);
        if (end != text && *end == '\0' && ms > 0) deadlines.folder = deadlines.history = std::chrono::milliseconds(ms);
    }
    std::int64_t unset = 0;
    folder_deadline_ms.compare_exchange_strong(unset, deadlines.folder.count());
    unset = 0;
    history_deadline_ms.compare_exchange_strong(unset, deadlines.history.count());
}

std::string duration_text(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return fmt::format("{} s", d.count() / 1000);
    return fmt::format("{} ms", d.count());
}

// The folders where a git run has passed its deadline in this process. git
// reads the same files for every query of a tree (its ignore files, say), so
// a later query there, or in a folder above or below one, would wait as long
// again: it is not run.
class ExpiredFolders {
public:
    bool covers(const fs::path& folder) const {
        const fs::path key = folder.lexically_normal();
        std::lock_guard lock(mutex_);
        return std::any_of(folders_.begin(), folders_.end(),
                           [&](const fs::path& expired) { return nested(expired, key) || nested(key, expired); });
    }
    void add(const fs::path& folder) {
        std::lock_guard lock(mutex_);
        folders_.push_back(folder.lexically_normal());
    }

private:
    // Whether `inner` is `outer` or lies below it, by their names.
    static bool nested(const fs::path& outer, const fs::path& inner) {
        auto o = outer.begin();
        auto i = inner.begin();
        for (; o != outer.end(); ++o, ++i) {
            if (o->empty()) continue;  // the empty name after a final separator
            if (i == inner.end() || *o != *i) return false;
        }
        return true;
    }

    mutable std::mutex mutex_;
    std::vector<fs::path> folders_;
};

ExpiredFolders& expired_folders() {
    static ExpiredFolders folders;
    return folders;
}

std::optional<platform::ProcessResult> run_folder_query(const fs::path& folder, const std::vector<std::string>& args) {
    return run_git(folder, args, git_deadlines().folder);
}

bool succeeded(const std::optional<platform::ProcessResult>& r) { return r && r->exit_code == 0; }

}  // namespace

GitDeadlines git_deadlines() {
    read_deadlines_once();
    return {std::chrono::milliseconds(folder_deadline_ms.load()),
            std::chrono::milliseconds(history_deadline_ms.load())};
}

void set_git_deadlines(const GitDeadlines& deadlines) {
    folder_deadline_ms.store(deadlines.folder.count());
    history_deadline_ms.store(deadlines.history.count());
}

std::optional<platform::ProcessResult> run_git(const fs::path& folder, const std::vector<std::string>& args,
                                               std::chrono::milliseconds deadline, bool stop_with_us,
                                               std::string input) {
    auto options = git_command(folder);
    if (!input.empty()) {
        options.stdin_mode = platform::StdinMode::Pipe;
        options.stdin_data = std::move(input);
    }
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.timeout = deadline;
    options.kill_group_on_exit = true;  // nothing git leaves behind outlives the run
    options.stop_with_us = stop_with_us;
    if (expired_folders().covers(folder)) {
        // Counts as a run past its deadline, without the wait (warned once).
        platform::ProcessResult skipped;
        skipped.timed_out = true;
        return skipped;
    }
    std::optional<platform::ProcessResult> result;
    try {
        result = platform::run_process(options);
    } catch (const platform::IoError&) {
        return std::nullopt;
    }
    if (result->timed_out) {
        expired_folders().add(folder);
        platform::log_warn(
            "zorv::scan::git",
            fmt::format("git {} no terminó en {} en {}: se detuvo y se sigue sin sus datos; no se vuelve a "
                        "consultar git en esa carpeta",
                        args.empty() ? std::string() : util::escape_control_chars(args.front()),
                        duration_text(deadline), util::escape_control_chars(platform::utf8_of(folder))));
    }
    return result;
}

platform::ProcessOptions git_command(const fs::path& folder) {
    platform::ProcessOptions options;
    options.program = "git";
    options.args = {"-c", "core.quotePath=false"};
    options.cwd = folder;
    options.stdin_mode = platform::StdinMode::Null;
    options.stdout_mode = platform::OutputMode::Capture;
    options.stderr_mode = platform::OutputMode::Capture;
    return options;
}

std::string command_output_text(const platform::ProcessResult& result) {
    return std::string(util::trim_unicode_ws(util::utf8_lossy(result.stdout_bytes)));
}

std::optional<std::string> git_show_prefix(const fs::path& folder) {
    auto r = run_folder_query(folder, {"rev-parse", "--show-prefix"});
    if (!succeeded(r)) return std::nullopt;
    // Only the line end goes: a folder name may begin with a blank, and the
    // prefix must match the paths of `git status` byte for byte.
    std::string_view out = r->stdout_bytes;
    if (!out.empty() && out.back() == '\n') out.remove_suffix(1);
    if (!out.empty() && out.back() == '\r') out.remove_suffix(1);
    return std::string(out);
}

std::optional<std::set<std::string>> git_changed_files(const fs::path& folder) {
    auto prefix = git_show_prefix(folder);
    if (!prefix) return std::nullopt;
    auto r = run_folder_query(folder, {"status", "--porcelain", "-z", "--untracked-files=all", "--", "."});
    if (!succeeded(r)) return std::nullopt;

    std::set<std::string> files;
    auto pieces = split_nul(r->stdout_bytes);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        std::string_view piece = pieces[i];
        if (piece.size() < 4) continue;
        std::string_view path = piece.substr(3);
        if (path.starts_with(*prefix)) path.remove_prefix(prefix->size());
        files.emplace(path);
        // "XY path": a rename or copy, in the index (X) or in the work tree
        // (Y), is followed by a piece with the old name, which counts too
        // when it lies inside the folder.
        auto is_move = [](char c) { return c == 'R' || c == 'C'; };
        if ((is_move(piece[0]) || is_move(piece[1])) && i + 1 < pieces.size()) {
            std::string_view old_path = pieces[++i];
            if (!old_path.empty() && old_path.starts_with(*prefix)) files.emplace(old_path.substr(prefix->size()));
        }
    }
    return files;
}

std::optional<std::vector<std::string>> git_diff_names(const fs::path& folder, const std::string& revision) {
    // A revision is never read as an option: refused here, and marked as the
    // end of the options for git.
    if (!revision.empty() && revision.front() == '-') return std::nullopt;
    // The diff reads the whole work tree: the long deadline.
    auto r = run_git(folder, {"diff", "--name-only", "--relative", "-z", "--end-of-options", revision, "--", "."},
                     git_deadlines().history);
    if (!succeeded(r)) return std::nullopt;
    std::vector<std::string> names;
    for (auto piece : split_nul(r->stdout_bytes)) {
        if (!piece.empty()) names.emplace_back(piece);
    }
    return names;
}

std::optional<GitHistory> git_history_stats(const fs::path& folder) {
    const auto deadline = git_deadlines().history;
    auto inside = run_git(folder, {"rev-parse", "--is-inside-work-tree"}, deadline);
    if (!succeeded(inside) || command_output_text(*inside) != "true") return std::nullopt;

    GitHistory stats;

    // The newest commit of the repository (no path limit).
    auto last = run_git(folder, {"log", "-1", "--format=%H|%aI|%s"}, deadline);
    if (succeeded(last)) stats.last_commit = command_output_text(*last);

    // Exit codes of the next two runs are not looked at: their output is read
    // as it is. A run cut short at the deadline gives no history at all.
    auto shortlog = run_git(folder, {"shortlog", "-sne", "--all"}, deadline);
    if (!shortlog || shortlog->timed_out) return std::nullopt;
    const std::string shortlog_text = util::utf8_lossy(shortlog->stdout_bytes);
    for (auto line : split_lines(shortlog_text)) {
        std::string author(util::trim_unicode_ws(line));
        if (!author.empty()) stats.authors.push_back(std::move(author));
    }

    auto log = run_git(
        folder,
        {"log", "-n" + std::to_string(kHistoryCommitLimit), "--name-only", "--relative", "--format=%x00%H", "--", "."},
        deadline);
    if (!log || log->timed_out) return std::nullopt;
    std::map<std::string, std::uint32_t> tally;
    for (auto line : split_lines(log->stdout_bytes)) {
        if (line.empty()) continue;
        if (line.front() == '\0') {
            ++stats.commits_analyzed;
            continue;
        }
        // A file name is printed whole, one per line; blanks at its ends belong to it.
        ++tally[util::utf8_lossy(unquote_path(line))];
    }

    std::vector<std::pair<std::string, std::uint32_t>> ranked(tally.begin(), tally.end());
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (ranked.size() > kHotspotLimit) ranked.resize(kHotspotLimit);
    stats.hotspots = std::map<std::string, std::uint32_t>(ranked.begin(), ranked.end());
    return stats;
}

}  // namespace zorv::scan
