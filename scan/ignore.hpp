#pragma once
// Ignore rules with gitignore semantics.
//
// `IgnoreRules` holds the compiled lines of one ignore file (or any list of
// gitignore-style lines) and answers, for a path relative to the file's folder,
// whether the last matching line ignores it, re-includes it ("!"), or says
// nothing. `ExclusionSet` holds the scanner's own exclusion patterns, which win
// over every ignore file. The helpers at the end find the ignore files that git
// itself would read: a repository's `info/exclude` and the user's global
// excludes file.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::scan {

enum class IgnoreMatch : std::uint8_t { None, Ignore, Whitelist };

namespace detail {
struct CompiledRule;
}

class IgnoreRules {
public:
    IgnoreRules();
    ~IgnoreRules();
    IgnoreRules(IgnoreRules&&) noexcept;
    IgnoreRules& operator=(IgnoreRules&&) noexcept;

    // Adds one line of an ignore file, read as git reads it. Blank lines and
    // comments add nothing; a pattern that git cannot match (an unclosed
    // bracket expression, an unknown class name, a lone "\" at the end)
    // matches nothing.
    void add_line(std::string_view line);
    // Adds every line of an ignore file's text ("\n" or "\r\n" line ends, an
    // optional UTF-8 byte order mark).
    void add_text(std::string_view text);

    bool empty() const;
    std::size_t size() const;

    // The decision of the last line that matches `rel` (a "/"-separated path
    // relative to the rules' folder, no leading "/"), or None.
    IgnoreMatch match(std::string_view rel, bool is_dir) const;

private:
    friend class ExclusionSet;
    std::vector<detail::CompiledRule> rules_;
};

// The scanner's exclusion patterns. Each is a gitignore-style pattern relative
// to the walk root, matched case-sensitively; a path that any of them matches
// is excluded, and an excluded folder is not entered.
class ExclusionSet {
public:
    // Adds `pattern` (written without a leading "!"). Throws platform::Error
    // naming the pattern when it is malformed (an unclosed bracket
    // expression, a range written backwards, an unknown class name, a lone
    // "\" at the end).
    void add(std::string_view pattern);
    bool excluded(std::string_view rel, bool is_dir) const;
    bool empty() const { return rules_.empty(); }

private:
    IgnoreRules rules_;
};

// Where the user's git settings live; read from the environment by default,
// given explicitly by tests.
struct GitUserEnv {
    std::optional<std::filesystem::path> home;             // platform::home_folder ($HOME)
    std::optional<std::filesystem::path> xdg_config_home;  // $XDG_CONFIG_HOME (unset when empty)
    // $GIT_CONFIG_GLOBAL: the one file of the user's settings, in place of
    // ~/.gitconfig and the XDG file; an empty path (set to nothing): none.
    std::optional<std::filesystem::path> git_config_global = std::nullopt;
    // The git folder of the repository being walked: its own settings, and
    // the conditions of "[includeIf]" sections; nothing outside a repository.
    std::optional<std::filesystem::path> git_dir = std::nullopt;
    // The folder a relative `core.excludesFile` is read from: the top of
    // that repository's work tree, as git reads it, or outside a repository
    // the folder the walk starts in.
    std::optional<std::filesystem::path> work_tree = std::nullopt;
    // The machine's settings, read before the user's: $GIT_CONFIG_SYSTEM when
    // set (set to nothing: none), else platform::system_git_config; nothing
    // when $GIT_CONFIG_NOSYSTEM is true.
    std::optional<std::filesystem::path> system_config = std::nullopt;
    // On Windows, the settings Git for Windows reads for every user before
    // the machine's own (platform::program_data_git_config): only when those
    // are read and $GIT_CONFIG_SYSTEM does not name another file.
    std::optional<std::filesystem::path> program_data_config = std::nullopt;
    // With `start`, the folder a walk starts in, git_dir and work_tree are
    // those of the repository that holds it (see enclosing_repository).
    static GitUserEnv from_environment(const std::optional<std::filesystem::path>& start = std::nullopt);
};

// The `core.excludesFile` value of a git configuration text ("[core]" section,
// key matched without regard to case, quotes removed; the last one wins), or
// nothing. An empty value is kept: to git it names no file. Included files
// are not read.
std::optional<std::string> parse_core_excludes_file(std::string_view config_text);

// The excludes file git reads besides those of the tree, as git finds it:
// `core.excludesFile` from the machine's settings (`env.program_data_config`,
// then `env.system_config`), then
// from the user's settings ($GIT_CONFIG_GLOBAL alone when
// set, else $XDG_CONFIG_HOME/git/config or ~/.config/git/config, then
// ~/.gitconfig) and then from the repository's own settings (`config` of its
// git folder, or of the main one for a linked worktree, then its
// `config.worktree` when `extensions.worktreeConfig` is on), the last value
// winning; reading the files that "[include]" names and those of
// "[includeIf]" whose condition holds for `env.git_dir`, at the point where
// they are included. A leading "~/" is expanded, and a relative path is read
// from `env.work_tree`. When it is not set, $XDG_CONFIG_HOME/git/ignore, else
// ~/.config/git/ignore. Nothing when it is set to nothing, or no home is
// known. The file need not exist.
std::optional<std::filesystem::path> global_excludes_file(const GitUserEnv& env);

// The `info/exclude` file of the repository whose work tree is `dir`, when
// `dir` holds a `.git` folder or a `.git` file naming the git folder
// ("gitdir: <path>", relative to `dir` when not absolute; a worktree's
// `commondir` is followed). Nothing when `dir` holds no `.git`.
std::optional<std::filesystem::path> git_info_exclude_file(const std::filesystem::path& dir);

// The git folder of the repository whose work tree is `dir`: its `.git`
// folder, or the folder a `.git` file names. Nothing when `dir` holds no `.git`.
std::optional<std::filesystem::path> git_folder_of(const std::filesystem::path& dir);
// The git folder of the repository that holds `dir` (links resolved), looked
// for in `dir` and each folder above it; nothing outside a repository.
std::optional<std::filesystem::path> enclosing_git_folder(const std::filesystem::path& dir);

// A repository found around a folder: its git folder and the top of its work tree.
struct GitRepository {
    std::filesystem::path git_dir;
    std::filesystem::path work_tree;
};
// The repository that holds `dir`, as enclosing_git_folder finds it, with
// the folder that holds its `.git`.
std::optional<GitRepository> enclosing_repository(const std::filesystem::path& dir);

}  // namespace zorv::scan
