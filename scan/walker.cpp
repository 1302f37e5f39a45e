#include "scan/walker.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "platform/fs.hpp"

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
    struct stat st {};
    return ::stat((working_area / "generated-docs").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

// Folders held open for their files, by all walks of the process, and how many
// may be: a quarter of the descriptors the process may open, at most 4096.
std::atomic<std::size_t> g_open_folders{0};

std::size_t max_open_folders() {
    static const std::size_t limit = [] {
        struct rlimit rl {};
        if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return std::size_t{16};
        if (rl.rlim_cur == RLIM_INFINITY) return std::size_t{4096};
        return std::clamp<std::size_t>(static_cast<std::size_t>(rl.rlim_cur / 4), 16, 4096);
    }();
    return limit;
}

}  // namespace

WalkedFolder::WalkedFolder(platform::FileDescriptor fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {
    if (fd_.get() >= 0) g_open_folders.fetch_add(1, std::memory_order_relaxed);
}

WalkedFolder::~WalkedFolder() {
    if (fd_.get() >= 0) g_open_folders.fetch_sub(1, std::memory_order_relaxed);
}

namespace {

enum class Kind : std::uint8_t { File, Dir, Other };

// How folders are opened for listing. Those below the root are opened by name
// in their parent, without following a link (O_NOFOLLOW): a link swapped in
// for a folder after the listing is not entered.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;

// One folder's ignore rules, kept while the walk is inside it.
struct Frame {
    std::size_t offset = 0;  // where paths relative to this folder start in the path buffer
    bool has_git = false;    // the folder holds a `.git`
    int repo = -1;           // nearest frame at or above this one that holds a `.git`
    IgnoreRules gitignore;
    IgnoreRules dot_ignore;
    IgnoreRules info_exclude;
};

void add_file_rules(IgnoreRules& rules, const std::string& path) {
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
        std::error_code ec;
        const fs::path canon = fs::canonical(root, ec);
        if (ec) return;
        abs_ = canon.string();
        if (abs_.empty() || abs_.back() != '/') abs_.push_back('/');
        root_offset_ = abs_.size();

        if (auto global = global_excludes_file(env)) add_file_rules(global_, global->string());

        // The folders above the root, outermost first, then the root itself.
        std::vector<std::size_t> offsets;
        for (std::size_t i = 0; i < abs_.size(); ++i) {
            if (abs_[i] == '/') offsets.push_back(i + 1);
        }
        for (std::size_t k = 0; k + 1 < offsets.size(); ++k) {
            const std::size_t off = offsets[k];
            const std::string dir = abs_.substr(0, off);
            struct stat st {};
            push_frame(off, ::stat((dir + ".git").c_str(), &st) == 0, true, true);
        }
        walk_dir(platform::FileDescriptor(::open(abs_.c_str(), kFolderFlags)));
    }

private:
    // Reads the ignore files of the folder abs_[0, offset) and pushes its frame.
    void push_frame(std::size_t offset, bool has_git, bool has_gitignore, bool has_ignore) {
        Frame f;
        f.offset = offset;
        f.has_git = has_git;
        f.repo = has_git ? static_cast<int>(frames_.size()) : (frames_.empty() ? -1 : frames_.back().repo);
        const std::string dir = abs_.substr(0, offset);
        if (has_gitignore) add_file_rules(f.gitignore, dir + ".gitignore");
        if (has_ignore) add_file_rules(f.dot_ignore, dir + ".ignore");
        if (has_git) {
            std::string folder = dir.size() > 1 ? dir.substr(0, dir.size() - 1) : dir;
            if (auto exclude = git_info_exclude_file(folder)) add_file_rules(f.info_exclude, exclude->string());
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

    struct Entry {
        std::uint32_t name_off;
        std::uint32_t name_len;
        unsigned char d_type;
    };

    // Walks the folder whose path (ending in "/") is in the buffer, open as `fd`.
    void walk_dir(platform::FileDescriptor fd) {
        const std::size_t base = abs_.size();
        if (fd.get() < 0) return;
        std::string names;
        std::vector<Entry> entries;
        {
            // The listing reads a copy of the descriptor, which closedir closes.
            const int listing = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0);
            if (listing < 0) return;
            DIR* d = ::fdopendir(listing);
            if (!d) {
                ::close(listing);
                return;
            }
            while (const dirent* e = ::readdir(d)) {
                const char* n = e->d_name;
                if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
                const std::size_t len = std::char_traits<char>::length(n);
                entries.push_back({static_cast<std::uint32_t>(names.size()), static_cast<std::uint32_t>(len), e->d_type});
                names.append(n, len + 1);  // with its terminating NUL
            }
            ::closedir(d);
        }
        auto name_of = [&](const Entry& e) { return std::string_view(names).substr(e.name_off, e.name_len); };
        auto c_name_of = [&](const Entry& e) { return names.c_str() + e.name_off; };
        std::sort(entries.begin(), entries.end(),
                  [&](const Entry& a, const Entry& b) { return name_of(a) < name_of(b); });

        // Entries are looked up relative to the folder, never by their full path.
        const int dfd = fd.get();
        bool has_git = false, has_gitignore = false, has_ignore = false;
        for (const auto& e : entries) {
            const std::string_view n = name_of(e);
            if (n == ".git") {
                struct stat st {};
                has_git = ::fstatat(dfd, c_name_of(e), &st, 0) == 0;
            } else if (n == ".gitignore") {
                has_gitignore = true;
            } else if (n == ".ignore") {
                has_ignore = true;
            }
        }
        push_frame(base, has_git, has_gitignore, has_ignore);

        // The folder as its files see it, made with the first of them. It keeps
        // the descriptor for them unless too many folders are held open.
        std::shared_ptr<const WalkedFolder> shared;
        auto folder_for_files = [&] {
            if (!shared) {
                const bool keep = g_open_folders.load(std::memory_order_relaxed) < max_open_folders();
                shared = std::make_shared<const WalkedFolder>(keep ? std::move(fd) : platform::FileDescriptor(),
                                                              abs_.substr(0, base));
            }
            return shared;
        };

        for (const auto& e : entries) {
            const std::string_view n = name_of(e);
            abs_.resize(base);
            abs_.append(n);
            Kind kind = Kind::Other;
            std::optional<std::uint64_t> size;
            bool have_stat = false;
            struct stat st {};
            switch (e.d_type) {
                case DT_REG: kind = Kind::File; break;
                case DT_DIR: kind = Kind::Dir; break;
                case DT_UNKNOWN:
                    if (::fstatat(dfd, c_name_of(e), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                    have_stat = true;
                    if (S_ISREG(st.st_mode)) kind = Kind::File;
                    else if (S_ISDIR(st.st_mode)) kind = Kind::Dir;
                    break;
                default: break;  // links, devices, pipes, sockets
            }
            if (kind == Kind::Other) continue;
            const bool is_dir = kind == Kind::Dir;
            if (is_dir && n == ".git") continue;
            if (ignored(is_dir)) continue;
            if (is_dir) {
                abs_.push_back('/');
                walk_dir(platform::FileDescriptor(::openat(dfd, c_name_of(e), kFolderFlags | O_NOFOLLOW)));
                continue;
            }
            if (!have_stat && read_sizes_) have_stat = ::fstatat(dfd, c_name_of(e), &st, AT_SYMLINK_NOFOLLOW) == 0;
            if (have_stat) {
                if (!S_ISREG(st.st_mode)) continue;  // replaced since it was listed
                size = static_cast<std::uint64_t>(st.st_size);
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
