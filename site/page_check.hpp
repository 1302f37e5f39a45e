#pragma once
// The pages of the site's copies (`wiki`, `specs`) that the installed
// VitePress cannot build, found with its own Markdown renderer and Vue's
// template compiler run by node, and the plain-text page published in their
// place, so that one note never fails the whole site's build.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "project/project.hpp"

namespace zorv::site {

struct PageFault {
    std::string page;    // below the docs folder, "/" between its names ("wiki/notas/a.md")
    std::string reason;  // what VitePress or Vue says, on one line
};

// Reads every page below the docs folder's `wiki` and `specs` as VitePress
// `package_dir` builds it: the site configuration, its Markdown renderer, the
// links it checks, Vue's compiler (client and server) on the component it
// makes of the page and the files that component imports. Returns the pages
// that would fail the build, in the site's page order. Throws platform::Error
// when node cannot run the check or the check itself fails (a configuration
// that does not load, say).
std::vector<PageFault> find_failing_pages(const project::Project& project, const std::filesystem::path& package_dir);

// A page showing `text` as written and nothing else: escaped, inside one
// <pre v-pre> block, which neither Markdown nor Vue read further.
std::string plain_text_page(std::string_view text);

}  // namespace zorv::site
