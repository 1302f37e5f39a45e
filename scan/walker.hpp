#pragma once
// The repository walk: every regular file under a root, depth first, each
// folder's entries in byte-wise order, under the scanner's exclusion patterns
// and the ignore files that git would honour.
//
// Rules that apply, strongest first:
// - the exclusion set (nothing can bring back what it excludes);
// - `.ignore` files (the deepest folder with a matching line decides);
// - `.gitignore` files, from the file's folder up to the top of the enclosing
//   repository (all the way to "/" when there is none);
// - the repository's `info/exclude`;
// - the user's global excludes file.
// Within one file the last matching line wins; a "!" line re-includes. An
// ignored folder is not entered, so nothing below it can be re-included.
// Ignore files in the folders above the root count too, and all of this holds
// whether or not the root lies in a git repository. Hidden entries are walked;
// folders named `.git` are not; symbolic links are neither followed nor yielded.
// Errors while walking (unreadable folders, vanished files) are skipped. A
// file or folder whose name the system will not open by its path (a device
// name such as "aux" on Windows) is left out with a warning that names it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folder.hpp"
#include "scan/ignore.hpp"

namespace zorv::scan {

// What the exclusion set is made of.
struct ExclusionInputs {
    std::vector<std::string> exclude;           // configured exclude patterns
    std::vector<std::string> secrets_patterns;  // secret-file name patterns
    std::string knowledge = "knowledge";        // knowledge folder, root-relative
    std::string docs = "docs";                  // documentation site folder, root-relative
    std::string openspec = "openspec";          // OpenSpec folder, root-relative
    bool exclude_docs_folder = false;           // leave out the whole docs folder
};

// Builds the exclusion set, in this order: each configured exclude; each
// secret pattern as written and again under "**/"; the folders and files the
// tool itself owns; the docs folder when asked. Throws platform::Error naming
// the first malformed pattern; nothing has been walked at that point.
ExclusionSet build_exclusion_set(const ExclusionInputs& inputs);

// True when the working area holds a regular file named `generated-docs`
// (a link to a regular file counts as the file).
bool generated_docs_marker(const std::filesystem::path& working_area);

// A folder the walk has listed, shared by the files it yields from it, so that
// a caller that opens or looks at those files later (on other threads) does it
// relative to the folder and a file costs one lookup of its name. The folder
// stays open while a file holds it; when too many folders are held open
// already it is not open and its path serves instead.
class WalkedFolder {
public:
    WalkedFolder(platform::Folder folder, std::string path);
    ~WalkedFolder();
    WalkedFolder(const WalkedFolder&) = delete;
    WalkedFolder& operator=(const WalkedFolder&) = delete;

    const platform::Folder& folder() const { return folder_; }
    const std::string& path() const { return path_; }  // absolute, ending in "/"

private:
    platform::Folder folder_;
    std::string path_;
};

// One regular file the walk yields. The views are valid during the callback only.
struct WalkedFile {
    std::string_view path;                       // root-relative, "/"-separated
    std::string_view full_path;                  // absolute path of the file
    std::optional<std::uint64_t> size;           // nothing when its metadata cannot be read
    std::string_view name;                       // the file's name in its folder (ends in a NUL byte)
    std::shared_ptr<const WalkedFolder> folder;  // the folder that listed it
};

// Walks `root` and calls `on_file` for every regular file that no rule leaves
// out, in walk order. `git_env` says where the user's git settings live.
// With `read_sizes` false, files that the folder listing already shows as
// regular files are yielded without reading their metadata (`size` is then
// nothing): a caller that reads the metadata itself, on other threads (through
// the file's `folder`), saves the walk one system call per file.
void walk_files(const std::filesystem::path& root, const ExclusionSet& exclusions,
                const std::function<void(const WalkedFile&)>& on_file,
                const GitUserEnv& git_env = GitUserEnv::from_environment(), bool read_sizes = true);

}  // namespace zorv::scan
