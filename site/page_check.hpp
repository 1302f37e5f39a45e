#pragma once
// The pages of the site's copies (`wiki`, `specs`) that the installed
// VitePress cannot build, found with its own Markdown renderer and Vue's
// template compiler run by node, and the plain-text page published in their
// place, so that one note never fails the whole site's build.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project/project.hpp"

namespace zorv::site {

struct PageFault {
    std::string page;    // below the docs folder, "/" between its names ("wiki/notas/a.md")
    std::string reason;  // what VitePress or Vue says, on one line
    // Whether the page's own text (with the site's configuration) decides the
    // fault; false when other files do too (a dead link, an imported file).
    bool alone = true;
    // Whether the build cannot write the page's files for their names (too
    // long for the file system): the page fails whatever its text.
    bool named = false;
};

// Reads the pages `pages` (below the docs folder, "/" between names) as
// VitePress `package_dir` builds them: the names of the files it writes for
// each (made in a scratch folder of the site's cache), the parameters of a
// dynamic route it cuts from a page's start, the site configuration, its
// Markdown renderer, the links it checks, Vue's compiler (client and
// server) on the component it makes of the page and the files that
// component imports, and
// Vue's server renderer on a page without a script of its own (an error
// there leaves the built page empty while the build goes on). A page
// VitePress would not build at all (excluded by the configuration) is
// skipped. Returns the pages that would fail the build, in the site's page
// order. Throws platform::Error when node cannot run the check or the check
// itself fails (a configuration that does not load, say).
std::vector<PageFault> find_failing_pages(const project::Project& project, const std::filesystem::path& package_dir,
                                          const std::vector<std::string>& pages);

// The pages of the docs folder that VitePress cannot build for their names:
// those with a backslash in a name of their path, whose module Node refuses
// to load. Folders VitePress does not read pages from (node_modules, names
// starting with ".") are not looked into, nor links. Relative to the project
// root, "/" between names, in the order of the folders' listing.
std::vector<std::string> pages_named_unbuildable(const project::Project& project);

// The pages of the docs folder, looked for as pages_named_unbuildable does,
// whose paths are too long for the names of the files VitePress writes for
// them: with "/" made "_" (the "_"s that open it dropped), ".", the 8
// characters of a hash and ".lean.js", more than 255 bytes.
std::vector<std::string> pages_named_too_long(const project::Project& project);

// What earlier builds and checks learnt of the site's copied pages, kept in
// the site's cache folder so that a later build checks only the pages that
// changed and publishes a page known to fail as plain text at once. Each
// verdict holds for one text of the page (its hash) and one `context`: the
// VitePress installation and the site's configuration.
struct PageVerdicts {
    struct Failed {
        std::string hash;
        std::string reason;
        bool alone = true;
    };
    std::string context;
    std::map<std::string, std::string> passed;  // page → hash of a text that built or passed the check
    std::map<std::string, Failed> failed;       // page → the text that failed and why
};

// The file of the verdicts: `.vitepress/cache/velmora-doc-paginas.json` in
// the docs folder (VitePress's own cache folder, which the site's
// .gitignore leaves out).
std::filesystem::path page_verdicts_path(const project::Project& project);

// The context of the verdicts: the VitePress package folder and version, the
// list npm keeps of the packages installed beside it (`.package-lock.json`
// of its node_modules) and the text of the site's configuration files.
std::string page_verdicts_context(const project::Project& project, const std::filesystem::path& package_dir,
                                  const std::optional<std::string>& version);

// The stored verdicts when they hold for `context`; empty ones (with that
// context) when the file is missing, unreadable, not of this form or made
// for another context. Never fails.
PageVerdicts load_page_verdicts(const project::Project& project, const std::string& context);

// Stores the verdicts (through the generated-file writer). Throws
// CoreError (Io) when the file cannot be written.
void save_page_verdicts(const project::Project& project, const PageVerdicts& verdicts);

// A page showing `text` as written and nothing else: escaped, inside one
// <pre v-pre> block, which neither Markdown nor Vue read further.
std::string plain_text_page(std::string_view text);

}  // namespace zorv::site
