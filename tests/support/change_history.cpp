/*
 * Builds a git repository of OpenSpec change folders in a sandbox, where every commit, merge,
 * rename and work-tree file time is set a given number of days in the past. It returns the day
 * count paired with each change folder. The git helper runs each command through the sandbox and
 * throws on a nonzero exit. git_at sets the author and committer dates in the sandbox's
 * environment for a single command. Commit dates and file times both come from days_ago, so they
 * count from the same clock.
 */
#include "tests/support/change_history.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include <chrono>
#include <stdexcept>
#include <vector>

namespace zorv::testing::change_history {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kDay = 86400;

// Puts "git" in front of args, so args[1] is the subcommand that the error names, next to git's
// stderr.
void git(Sandbox& sb, std::vector<std::string> args) {
    require_git();
    args.insert(args.begin(), "git");
    auto r = sb.run(args);
    if (r.exit_code != 0) throw std::runtime_error("git " + args[1] + " failed: " + r.err);
}

// Runs a committing git command with author and committer time `days` ago.
void git_at(Sandbox& sb, std::int64_t days, std::vector<std::string> args) {
    // Git reads "@<seconds> +0000" as seconds since the epoch in UTC. Both variables are erased
    // afterwards, so later commands take the current time.
    sb.env["GIT_COMMITTER_DATE"] = "@" + std::to_string(days_ago(days)) + " +0000";
    sb.env["GIT_AUTHOR_DATE"] = sb.env["GIT_COMMITTER_DATE"];
    git(sb, std::move(args));
    sb.env.erase("GIT_COMMITTER_DATE");
    sb.env.erase("GIT_AUTHOR_DATE");
}

void commit_all_at(Sandbox& sb, std::int64_t days, const std::string& message) {
    git(sb, {"add", "-A"});
    git_at(sb, days, {"commit", "-q", "-m", message});
}

}  // namespace

std::int64_t now() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// One hour past the whole days: days_ago(2) is now() minus 172800 minus 3600 seconds.
std::int64_t days_ago(std::int64_t days) { return now() - days * kDay - 3600; }

void set_mtime(const fs::path& path, std::int64_t seconds) {
#ifdef _WIN32
    // No links to mind here: wine makes none.
    using namespace std::chrono;
    // file_clock::from_sys converts whole seconds since the epoch to the clock that
    // last_write_time takes.
    fs::last_write_time(path, file_clock::from_sys(sys_seconds{std::chrono::seconds{seconds}}));
#else
    // Sets both the access and modification times to `seconds`. AT_SYMLINK_NOFOLLOW sets the times
    // of a link itself, not of its target.
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        throw std::runtime_error("utimensat failed: " + path.string());
    }
#endif
}

std::map<std::string, std::optional<std::uint64_t>> build(Sandbox& sb) {
    const fs::path c = sb.repo / "openspec/changes";
    // Naming the first branch main lets the later checkouts of main find it.
    git(sb, {"init", "-q", "-b", "main"});

    write_text(c / "alfa/proposal.md", "# Alfa\n");
    write_text(c / "alfa/tasks.md", "- [ ] uno\n");
    write_text(c / "beta/tasks.md", "- [x] uno\n");
    write_text(c / "con espacio/tasks ñ.md", "- [ ] uno\n");
    write_text(c / "ñandú/tasks.md", "- [ ] uno\n");
    write_text(c / "archive/2024-01-01-viejo/tasks.md", "- [x] hecho\n");
    write_text(c / "gamma/tasks.md", "- [x] hecho\n");
    write_text(c / "delta-viejo/tasks.md", "- [ ] uno\n");
    write_text(c / "theta/a.md", "a\n");
    write_text(c / "theta/b.md", "b\n");
    write_text(c / "epsilon/tasks.md", "- [ ] uno\n");
    write_text(c / "zeta/tasks.md", "- [ ] uno\n");
    write_text(sb.repo / "src/main.c", "int main(void) { return 0; }\n");
    commit_all_at(sb, 100, "inicio");

    write_text(c / "beta/tasks.md", "- [x] uno\n- [ ] dos\n");
    commit_all_at(sb, 90, "beta");

    // Renames: one change archived, one renamed in place.
    git(sb, {"mv", "openspec/changes/gamma", "openspec/changes/archive/2025-01-01-gamma"});
    git(sb, {"mv", "openspec/changes/delta-viejo", "openspec/changes/delta"});
    commit_all_at(sb, 80, "renombres");

    // A side branch and the main line both edit changes; the merge is newer.
    git(sb, {"checkout", "-q", "-b", "lado"});
    write_text(c / "alfa/tasks.md", "- [x] uno\n");
    commit_all_at(sb, 60, "alfa en lado");
    write_text(c / "ñandú/a.md", "lado\n");
    commit_all_at(sb, 58, "ñandú en lado");
    git(sb, {"checkout", "-q", "main"});
    write_text(c / "con espacio/tasks ñ.md", "- [x] uno\n");
    commit_all_at(sb, 55, "con espacio");
    write_text(c / "ñandú/b.md", "principal\n");
    commit_all_at(sb, 54, "ñandú en principal");
    // The merge commit gets its own age of 50 days, set through git_at like any commit.
    git_at(sb, 50, {"merge", "-q", "--no-ff", "-m", "une lado", "lado"});

    // A branch merged over a main line that left the changes alone.
    git(sb, {"checkout", "-q", "-b", "solo"});
    write_text(c / "beta/tasks.md", "- [x] uno\n- [x] dos\n");
    commit_all_at(sb, 45, "beta en solo");
    git(sb, {"checkout", "-q", "main"});
    write_text(sb.repo / "src/main.c", "int main(void) { return 1; }\n");
    commit_all_at(sb, 44, "fuera de los cambios");
    git_at(sb, 42, {"merge", "-q", "--no-ff", "-m", "une solo", "solo"});

    write_text(c / "epsilon/tasks.md", "- [x] uno\n");
    commit_all_at(sb, 30, "epsilon");
    write_text(c / "zeta/tasks.md", "- [x] uno\n");
    commit_all_at(sb, 25, "zeta");

    // The work tree: a clean change with a newer file, an uncommitted edit,
    // an untracked change, a staged rename between two changes, an empty one.
    set_mtime(c / "epsilon/tasks.md", days_ago(2));
    write_text(c / "zeta/tasks.md", "- [x] uno\n- [ ] dos\n");
    set_mtime(c / "zeta/tasks.md", days_ago(5));
    write_text(c / "eta/tasks.md", "- [ ] uno\n");
    set_mtime(c / "eta/tasks.md", days_ago(7));
    // git mv needs the target folder to exist. This rename is only staged and is never committed.
    fs::create_directories(c / "iota");
    git(sb, {"mv", "openspec/changes/theta/a.md", "openspec/changes/iota/a.md"});
    set_mtime(c / "theta/b.md", days_ago(12));
    set_mtime(c / "iota/a.md", days_ago(11));
    // Git tracks no empty folder, so vacio exists only in the work tree and is paired with
    // nullopt.
    fs::create_directories(c / "vacio");

    // Keys are folder paths below openspec/changes, with archived changes under archive/. Each
    // number repeats a day count that the steps above passed to commit_all_at, git_at or days_ago
    // for that folder's files. For example, alfa is 60 from its side-branch commit, not 50 from
    // the merge.
    return {
        {"alfa", 60},
        {"beta", 45},
        {"con espacio", 55},
        {"delta", 80},
        {"epsilon", 30},
        {"eta", 7},
        {"iota", 11},
        {"theta", 12},
        {"vacio", std::nullopt},
        {"zeta", 5},
        {"ñandú", 50},
        {"archive/2024-01-01-viejo", 100},
        {"archive/2025-01-01-gamma", 80},
    };
}

}  // namespace zorv::testing::change_history
