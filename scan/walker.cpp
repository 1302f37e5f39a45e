#include "scan/walker.hpp"

#include <algorithm>
#include <atomic>

#include "platform/file_name.hpp"
#include "platform/file_status.hpp"
#include "platform/folder.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"
#include "util/folder_listing.hpp"

namespace zorv::scan {

namespace fs = std::filesystem;

namespace {

std::string strip_trailing_slashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

}  // namespace

ExclusionSet build_exclusion_set(const ExclusionInputs& in) {
    ExclusionSet set;
    for (const auto& p : in.exclude) set.add(p);
    for (const auto& p : in.secrets_patterns) {
        set.add(p);
        set.add("**/" + p);
    }
    const std::string knowledge = strip_trailing_slashes(in.knowledge);
    const std::string docs = strip_trailing_slashes(in.docs);
    const std::string openspec = strip_trailing_slashes(in.openspec);
    const std::string owned[] = {
        ".git/",
        ".velmora-doc/",
        "/" + knowledge + "/",
        "/" + docs + "/.vitepress/",
        "/" + docs + "/wiki/",
        "/" + openspec + "/",
        "/AGENTS.md",
        "/.agents/",
        "/.cursor/rules/velmora-doc.mdc",
        "/.cursor/rules/tarnel-doc.mdc",
        "/llms.txt",
        "/velmora-doc.toml",
        "/tarnel-doc.toml",
    };
    for (const auto& p : owned) set.add(p);
    if (in.exclude_docs_folder) set.add("/" + docs + "/");
    return set;
}

bool generated_docs_marker(const fs::path& working_area) {
    return platform::file_status_or_missing(working_area / "generated-docs").is_regular();
}

namespace {

// Folders held open for their files, by all walks of the process, and how many
// may be: a quarter of the descriptors the process may open, at most 4096.
std::atomic<std::size_t> g_open_folders{0};

std::size_t max_open_folders() {
    static const std::size_t limit = [] {
        const auto files = platform::open_file_limit();
        if (!files) return std::size_t{4096};
        return static_cast<std::size_t>(std::clamp<std::uint64_t>(*files / 4, 16, 4096));
    }();
    return limit;
}

}  // namespace

WalkedFolder::WalkedFolder(platform::Folder folder, std::string path)
    : folder_(std::move(folder)), path_(std::move(path)) {
    if (folder_.is_open()) g_open_folders.fetch_add(1, std::memory_order_relaxed);
}

WalkedFolder::~WalkedFolder() {
    if (folder_.is_open()) g_open_folders.fetch_sub(1, std::memory_order_relaxed);
}

namespace {

enum class Kind : std::uint8_t { File, Dir, Other };

// One folder's ignore rules, kept while the walk is inside it.
struct Frame {
    std::size_t offset = 0;  // where paths relative to this folder start in the path buffer
    bool has_git = false;    // the folder holds a `.git`
    int repo = -1;           // nearest frame at or above this one that holds a `.git`
    IgnoreRules gitignore;
    IgnoreRules dot_ignore;
    IgnoreRules info_exclude;
};

void add_file_rules(IgnoreRules& rules, const fs::path& path) {
    try {
        if (auto text = platform::read_file_if_exists(path)) rules.add_text(*text);
    } catch (const std::exception&) {
        // An unreadable ignore file adds nothing.
    }
}

class Walker {
public:
    Walker(const ExclusionSet& exclusions, const std::function<void(const WalkedFile&)>& on_file, bool read_sizes)
        : exclusions_(exclusions), on_file_(on_file), read_sizes_(read_sizes) {}

    void run(const fs::path& root, const GitUserEnv& env) {
        fs::path canon;
        try {
            canon = platform::resolved_path(root);
        } catch (const platform::IoError&) {
            return;
        }
        abs_ = platform::generic_utf8_of(canon);
        if (abs_.empty() || abs_.back() != '/') abs_.push_back('/');
        root_offset_ = abs_.size();

        // The repository around the root, when the caller did not say: its
        // settings may name the excludes file, relative to its top.
        GitUserEnv git_env = env;
        if (!git_env.work_tree) {
            auto repo = enclosing_repository(canon);
            if (repo && !git_env.git_dir) git_env.git_dir = repo->git_dir;
            git_env.work_tree = repo ? repo->work_tree : canon;
        }
        if (auto global = global_excludes_file(git_env)) add_file_rules(global_, *global);

        // The folders above the root, outermost first, then the root itself.
        std::vector<std::size_t> offsets;
        for (std::size_t i = 0; i < abs_.size(); ++i) {
            if (abs_[i] == '/') offsets.push_back(i + 1);
        }
        for (std::size_t k = 0; k + 1 < offsets.size(); ++k) {
            const std::size_t off = offsets[k];
            const std::string dir = abs_.substr(0, off);
            push_frame(off, platform::file_status_or_missing(platform::path_from_utf8(dir + ".git")).exists(), true,
                       true);
        }
        platform::Folder top;
        try {
            top = platform::Folder::open(platform::path_from_utf8(abs_));
        } catch (const platform::IoError&) {
            return;
        }
        walk_dir(std::move(top));
    }

private:
    // Reads the ignore files of the folder abs_[0, offset) and pushes its frame.
    void push_frame(std::size_t offset, bool has_git, bool has_gitignore, bool has_ignore) {
        Frame f;
        f.offset = offset;
        f.has_git = has_git;
        f.repo = has_git ? static_cast<int>(frames_.size()) : (frames_.empty() ? -1 : frames_.back().repo);
        const std::string dir = abs_.substr(0, offset);
        if (has_gitignore) add_file_rules(f.gitignore, platform::path_from_utf8(dir + ".gitignore"));
        if (has_ignore) add_file_rules(f.dot_ignore, platform::path_from_utf8(dir + ".ignore"));
        if (has_git) {
            std::string folder = dir.size() > 1 ? dir.substr(0, dir.size() - 1) : dir;
            if (auto exclude = git_info_exclude_file(platform::path_from_utf8(folder))) {
                add_file_rules(f.info_exclude, *exclude);
            }
        }
        frames_.push_back(std::move(f));
    }

    std::string_view rel_to(std::size_t offset) const { return std::string_view(abs_).substr(offset); }

    // Whether the entry whose path is in the buffer is left out.
    bool ignored(bool is_dir) const {
        if (exclusions_.excluded(rel_to(root_offset_), is_dir)) return true;
        const std::size_t n = frames_.size();
        for (std::size_t i = n; i-- > 0;) {
            const Frame& f = frames_[i];
            if (f.dot_ignore.empty()) continue;
            const IgnoreMatch m = f.dot_ignore.match(rel_to(f.offset), is_dir);
            if (m != IgnoreMatch::None) return m == IgnoreMatch::Ignore;
        }
        for (std::size_t i = n; i-- > 0;) {
            const Frame& f = frames_[i];
            if (!f.gitignore.empty()) {
                const IgnoreMatch m = f.gitignore.match(rel_to(f.offset), is_dir);
                if (m != IgnoreMatch::None) return m == IgnoreMatch::Ignore;
            }
            if (f.has_git) break;  // .gitignore files above the repository do not apply
        }
        const int repo = frames_.back().repo;
        if (repo >= 0 && !frames_[repo].info_exclude.empty()) {
            const Frame& f = frames_[repo];
            const IgnoreMatch m = f.info_exclude.match(rel_to(f.offset), is_dir);
            if (m != IgnoreMatch::None) return m == IgnoreMatch::Ignore;
        }
        if (!global_.empty()) {
            const std::size_t base = repo >= 0 ? frames_[repo].offset : root_offset_;
            // The global rules speak for the enclosing repository's top, or the root.
            if (abs_.size() >= base) {
                const IgnoreMatch m = global_.match(rel_to(base), is_dir);
                if (m != IgnoreMatch::None) return m == IgnoreMatch::Ignore;
            }
        }
        return false;
    }

    // Walks the folder whose path (ending in "/") is in the buffer, open as `folder`.
    void walk_dir(platform::Folder folder) {
        const std::size_t base = abs_.size();
        platform::FolderEntries listing;
        try {
            listing = folder.list();
        } catch (const platform::IoError&) {
            return;
        }
        listing.sort();

        // Entries are looked up relative to the folder, never by their full path.
        const platform::Folder* dir = &folder;
        bool has_git = false, has_gitignore = false, has_ignore = false;
        for (const auto& e : listing.entries) {
            const std::string_view n = listing.name(e);
            if (n == ".git") {
                has_git = dir->status_or_missing(n).exists();
            } else if (n == ".gitignore") {
                has_gitignore = true;
            } else if (n == ".ignore") {
                has_ignore = true;
            }
        }
        push_frame(base, has_git, has_gitignore, has_ignore);

        // The folder as its files see it, made with the first of them. It keeps
        // the open folder for them unless too many folders are held open.
        std::shared_ptr<const WalkedFolder> shared;
        auto folder_for_files = [&] {
            if (!shared) {
                const bool keep = g_open_folders.load(std::memory_order_relaxed) < max_open_folders();
                if (keep) {
                    shared = std::make_shared<const WalkedFolder>(std::move(folder), abs_.substr(0, base));
                    dir = &shared->folder();
                } else {
                    shared =
                        std::make_shared<const WalkedFolder>(platform::Folder(folder.path()), abs_.substr(0, base));
                }
            }
            return shared;
        };

        for (const auto& e : listing.entries) {
            const std::string_view n = listing.name(e);
            abs_.resize(base);
            abs_.append(n);
            Kind kind = Kind::Other;
            std::optional<std::uint64_t> size;
            platform::FileStatus st;
            switch (e.type) {
                case platform::EntryType::regular: kind = Kind::File; break;
                case platform::EntryType::folder: kind = Kind::Dir; break;
                case platform::EntryType::unknown:
                    st = dir->status_or_missing(n, platform::Links::no_follow);
                    if (!st.exists()) continue;
                    if (st.is_regular()) kind = Kind::File;
                    else if (st.is_folder()) kind = Kind::Dir;
                    break;
                default: break;  // links, devices, pipes, sockets
            }
            if (kind == Kind::Other) continue;
            const bool is_dir = kind == Kind::Dir;
            if (is_dir && n == ".git") continue;
            if (ignored(is_dir)) continue;
            // A name the system keeps for a device or drops from a path:
            // nothing else could read it by its path, so it is left out, named.
            if (platform::is_reserved_file_name(n)) {
                util::warn_reserved_name_skipped(std::string(rel_to(root_offset_)) + (is_dir ? "/" : ""));
                continue;
            }
            if (is_dir) {
                abs_.push_back('/');
                // Opened by name in this folder, without following a link: a
                // link swapped in for a folder after the listing is not entered.
                platform::Folder child;
                try {
                    child = dir->open_folder(n);
                } catch (const platform::IoError&) {
                    continue;
                }
                walk_dir(std::move(child));
                continue;
            }
            if (!st.exists() && read_sizes_) st = dir->status_or_missing(n, platform::Links::no_follow);
            if (st.exists()) {
                if (!st.is_regular()) continue;  // replaced since it was listed
                size = st.size;
            }
            on_file_(WalkedFile{rel_to(root_offset_), abs_, size, rel_to(base), folder_for_files()});
        }
        abs_.resize(base);
        frames_.pop_back();
    }

    const ExclusionSet& exclusions_;
    const std::function<void(const WalkedFile&)>& on_file_;
    bool read_sizes_;
    std::string abs_;
    std::size_t root_offset_ = 0;
    std::vector<Frame> frames_;
    IgnoreRules global_;
};

}  // namespace

void walk_files(const fs::path& root, const ExclusionSet& exclusions,
                const std::function<void(const WalkedFile&)>& on_file, const GitUserEnv& git_env, bool read_sizes) {
    Walker(exclusions, on_file, read_sizes).run(root, git_env);
}

}  // namespace zorv::scan
