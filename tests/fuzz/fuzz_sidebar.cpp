// The sidebar of pages with any names: every text in it is valid UTF-8, and,
// as the theme reads it, a reader who follows only the links it renders from
// the status pages on reaches every page, the part of each page renders that
// page's own link, no link leads nowhere and no entry lies below the level the
// theme shows, however the names divide a crowded folder into ranges.
//
// Input: one page a line; the first byte picks a folder, the rest is the
// page's path below it ("/" between names), ".md" added.
#include <cstdlib>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/path_text.hpp"
#include "site/sidebar.hpp"
#include "tests/fuzz/fuzz_support.hpp"
#include "tests/support/sidebar_theme.hpp"
#include "util/site_pages.hpp"
#include "util/utf8_text.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* kFolders[] = {"wiki/decisions/", "wiki/decisions/old/", "wiki/", "wiki/memory/", "guides/",
                                    "specs/"};

// Whether `rel` can name a page of the site: names neither empty nor "." or
// "..", and no "\", which a page link takes for a separator (the site copy
// writes it "~5C" in a page's name).
bool usable(const std::string& rel) {
    if (rel.find('\\') != std::string::npos) return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = rel.find('/', start);
        const std::string name = rel.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos) return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = zorv::fuzz::text_of(data, size);
    std::set<std::string> rels;
    std::size_t pos = 0;
    while (pos < text.size() && rels.size() < 2000) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.size() < 2) continue;
        const std::string name(line.substr(1));
        if (!zorv::util::is_valid_utf8(name) || !usable(name)) continue;
        std::string rel = kFolders[static_cast<unsigned char>(line[0]) % std::size(kFolders)] + name + ".md";
        // The build makes no page there (a hidden name, "node_modules"), so
        // neither does the sidebar: the copy never writes a note's page so.
        if (zorv::util::site_build_passes_over(rel)) continue;
        rels.insert(std::move(rel));
    }
    // A file and a folder cannot share a path.
    for (auto it = rels.begin(); it != rels.end();) {
        const auto below = rels.lower_bound(*it + "/");
        if (below != rels.end() && below->starts_with(*it + "/")) {
            it = rels.erase(it);
        } else {
            ++it;
        }
    }

    const fs::path docs = "/nonexistent-fuzz-docs";
    std::vector<fs::path> pages;
    zorv::site::PageTitles titles;
    for (const auto& rel : rels) {
        pages.push_back(docs / zorv::platform::path_from_utf8(rel));
        titles.add(pages.back(), rel);
    }
    const zorv::site::Sidebar sidebar = zorv::site::build_sidebar_of(docs, pages, false, titles);
    if (sidebar.pages != rels.size()) std::abort();
    (void)zorv::site::write_sidebar_json(sidebar);  // throws on a text that is not UTF-8
    const std::set<std::string> all(rels.begin(), rels.end());
    const zorv::testing::SidebarReach reach = zorv::testing::follow_sidebar(sidebar, all);
    if (reach.reached.size() != all.size() || !reach.unlisted.empty() || !reach.dead.empty()) std::abort();
    // Nothing below the level the theme shows.
    for (const auto& part : sidebar.parts) {
        std::vector<std::string> every;
        for (const auto& group : part.groups) zorv::testing::rendered_links(group.items, -1000, every);
        if (every.size() != zorv::testing::rendered_links(part).size()) std::abort();
    }
    return 0;
}
