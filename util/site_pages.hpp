#pragma once
// The pages a VitePress site builds from its source folder, as its build
// finds them: every "*.md" below the folder whose path holds no name that
// starts with "." and passes through no folder named "node_modules" or
// "dist", and names no dynamic route.
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zorv::util {

// Whether the site's build finds no page at `path` (below its source
// folder, "/" between its names) for the names on its way: one of them
// starts with ".", or a folder on the way is one it never looks into
// (site_build_skips_folder: "node_modules", "dist").
bool site_build_passes_over(std::string_view path);

// Whether the site's build takes the page at `path` (below its source
// folder) for a dynamic route: a name in its path holds "[", ASCII letters,
// digits or "_", and "]" ("[id].md", "[lang]/guia.md"; not "[...slug].md"
// nor "[].md"). Such a file is no page: the build makes pages of it only
// as a "[id].paths.js" beside it lists them, and leaves it out without one.
bool is_dynamic_route(std::string_view path);

// The pages below `source` (paths relative to it, "/" between their names,
// ".md" kept), the folders of `source` itself named in `left_out` (the ones
// whose pages the caller makes) not entered. Links to files count as
// files; links to folders are not entered; a folder that cannot be listed
// adds nothing. In byte order of each folder's names, depth first.
std::vector<std::string> site_source_pages(const std::filesystem::path& source,
                                           const std::vector<std::string_view>& left_out);

// The module name (util::site_module_name) of each of `pages`, with the
// first page that has it: the names that no other page of the site may
// take.
std::unordered_map<std::string, std::string> site_modules_of(const std::vector<std::string>& pages);

}  // namespace zorv::util
