#pragma once
// Grouping of scanned files into modules: folders, or groups of folders,
// small enough for one agent task.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scan/inventory.hpp"

namespace zorv::scan {

// One file that reached classification, in walk order.
struct ScannedFile {
    std::string path;  // root-relative, "/" separators
    std::uint64_t size = 0;
    std::optional<std::string> language;
    bool is_test = false;
};

// Appends the modules of `folder` (root-relative, no trailing "/"; "" for the
// top) to `out`, depth first. `files` are the records beneath the folder, in
// any order. The top is always divided; another folder is divided while it
// holds more files or bytes than the limits allow and is at most
// MODULE_MAX_DEPTH deep.
void group_modules(std::string_view folder, const std::vector<const ScannedFile*>& files, std::uint64_t file_limit,
                   std::uint64_t byte_limit, std::size_t depth, std::vector<scan::ModuleInfo>& out);

// One module of `folder` made of `files`.
scan::ModuleInfo build_module(std::string_view folder, const std::vector<const ScannedFile*>& files, bool recursive);

// Names of the sub-folders of `dir` (links to folders included), sorted
// byte-wise; empty when the folder cannot be listed.
std::vector<std::string> list_subdirs(const std::filesystem::path& dir);

}  // namespace zorv::scan
