/*
 * Splits a list of scanned files into modules by folder, recursively, and lists sub-folders on
 * disk. group_modules sums a folder's files and bytes, then either keeps the folder whole as one
 * recursive module or splits it into the files lying directly in it plus one group per child
 * folder, recursing into each group in byte order of its path. build_module turns a folder's file
 * list into a ModuleInfo, and has_code decides whether a module is emitted at all, so a folder
 * with no code-language file yields nothing.
 */
#include "scan/modules.hpp"

#include <algorithm>
#include <map>

#include "scan/classify.hpp"
#include "platform/folder.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"
#include "util/utf8_text.hpp"

namespace zorv::scan {

namespace {

// The deepest folder that may still be divided.
constexpr std::size_t MODULE_MAX_DEPTH = 5;

// True when at least one file has a language that counts as code; a file without a language never
// counts.
bool has_code(const std::vector<const ScannedFile*>& files) {
    return std::any_of(files.begin(), files.end(),
                       [](const ScannedFile* f) { return f->language && is_code_language(*f->language); });
}

}  // namespace

scan::ModuleInfo build_module(std::string_view folder, const std::vector<const ScannedFile*>& files, bool recursive) {
    scan::ModuleInfo module;
    // The top folder becomes "root" with path "."; slashes in a name become dashes, so "src/a" is
    // named "src-a".
    module.name = folder.empty() ? std::string("root") : std::string(folder);
    std::replace(module.name.begin(), module.name.end(), '/', '-');
    module.path = folder.empty() ? std::string(".") : std::string(folder);
    module.files = files.size();
    module.recursive = recursive;
    std::map<std::string, std::uint64_t> counts;  // byte order of the names
    for (const ScannedFile* file : files) {
        module.bytes += file->size;
        if (file->is_test) module.has_tests = true;
        if (file->language) {
            ++counts[*file->language];
            if (is_code_language(*file->language)) ++module.code_files;
        }
    }
    // The map already holds names in byte order, and the stable sort by descending count keeps
    // that order among ties: counts Go 1, CSS 1, TypeScript 2 give TypeScript, CSS, Go.
    std::vector<std::pair<std::string, std::uint64_t>> ordered(counts.begin(), counts.end());
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    for (auto& [name, count] : ordered) module.languages.push_back(std::move(name));
    return module;
}

void group_modules(std::string_view folder, const std::vector<const ScannedFile*>& files, std::uint64_t file_limit,
                   std::uint64_t byte_limit, std::size_t depth, std::vector<scan::ModuleInfo>& out) {
    const std::uint64_t count = files.size();
    std::uint64_t bytes = 0;
    for (const ScannedFile* file : files) bytes += file->size;

    // Only a count strictly over a limit divides, so 40 files with a limit of 40 stay whole. The
    // top is divided whatever its size, and depth starts at 0 for the top, so a folder at depth 5
    // may still split but one at depth 6 never does.
    const bool divide = folder.empty() || (depth <= MODULE_MAX_DEPTH && (count > file_limit || bytes > byte_limit));
    if (!divide) {
        if (has_code(files)) out.push_back(build_module(folder, files, true));
        return;
    }

    const std::string prefix = folder.empty() ? std::string() : std::string(folder) + "/";
    std::vector<const ScannedFile*> direct;
    std::map<std::string, std::vector<const ScannedFile*>> groups;  // byte order of the keys
    for (const ScannedFile* file : files) {
        std::string_view rest = file->path;
        // For the top the prefix is empty and the whole path is kept.
        if (rest.starts_with(prefix)) rest.remove_prefix(prefix.size());
        const auto slash = rest.find('/');
        if (slash == std::string_view::npos) {
            direct.push_back(file);
        } else {
            // The key is the child folder's root-relative path: in folder "src", "src/a/x/f.py"
            // goes to group "src/a".
            groups[prefix + std::string(rest.substr(0, slash))].push_back(file);
        }
    }
    // Direct files form a non-recursive module, pushed before any child module so the output is
    // depth first.
    if (has_code(direct)) out.push_back(build_module(folder, direct, false));
    for (const auto& [key, group] : groups) {
        group_modules(key, group, file_limit, byte_limit, depth + 1, out);
    }
}

std::vector<std::string> list_subdirs(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    try {
        for (auto& name : platform::list_folder_sorted(dir)) {
            // A name is kept only if it is a folder by is_folder, so plain files drop out; kept
            // names are converted lossily to UTF-8.
            if (platform::is_folder(dir / platform::path_from_utf8(name))) names.push_back(util::utf8_lossy(name));
        }
    } catch (const platform::IoError&) {
    }
    // Sorting after the lossy conversion puts the returned names in byte order.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace zorv::scan
