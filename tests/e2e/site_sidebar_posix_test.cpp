// The sidebar in a site built by the real VitePress from npm: each page
// carries the navigation of its own section of the knowledge base, with the
// configuration that `init` writes and with one written by an earlier
// version, and every note is reached by its links from the status pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "site/sidebar.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/real_npm.hpp"
#include "tests/support/sidebar_theme.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

// The site configuration as earlier versions of `init` wrote it: the same
// sidebar file, the site data inlined in every page.
constexpr const char* kEarlierConfig = R"(// Sidebar regenerado por `zorv site sync|dev|build` (no editar).
import sidebar from './sidebar.generated.json'

export default {
  title: 'Secciones',
  description: 'Documentación generada con velmora-doc',
  lang: 'es',
  cleanUrls: true,
  themeConfig: {
    sidebar,
    search: { provider: 'local' },
  },
} satisfies import('vitepress').UserConfig
)";

std::string href(const std::string& link) { return "href=\"" + link + "\""; }

// The links of the sidebar that a built page holds.
std::vector<std::string> sidebar_hrefs(const std::string& page) {
    std::vector<std::string> links;
    const std::size_t start = page.find("id=\"VPSidebarNav\"");
    if (start == std::string::npos) return links;
    const std::size_t end = page.find("</nav>", start);
    for (std::size_t at = page.find("href=\"", start); at < end; at = page.find("href=\"", at)) {
        at += 6;
        links.push_back(page.substr(at, page.find('"', at) - at));
    }
    return links;
}

// Follows the sidebar links of the built site from the status pages on, as a
// reader who never types an address would; fails on a link to no page, and
// on a page whose sidebar does not link to the page itself.
std::set<std::string> reached_by_sidebar(const fs::path& dist) {
    std::set<std::string> pages;
    for (const auto& entry : fs::recursive_directory_iterator(dist))
        if (entry.path().extension() == ".html") pages.insert(entry.path().lexically_relative(dist).generic_string());
    std::set<std::string> reached = {"estado.html"};
    std::vector<std::string> todo = {"estado.html"};
    while (!todo.empty()) {
        const std::string page = todo.back();
        todo.pop_back();
        const std::vector<std::string> links = sidebar_hrefs(read_text(dist / page));
        if (page.starts_with("wiki/")) {
            EXPECT_TRUE(std::any_of(links.begin(), links.end(),
                                    [&](const std::string& link) { return page_of_link(link, ".html") == page; }))
                << page << " does not list itself";
        }
        for (const auto& link : links) {
            const std::string target = page_of_link(link, ".html");
            EXPECT_TRUE(pages.contains(target)) << link << " on " << page;
            if (pages.contains(target) && reached.insert(target).second) todo.push_back(target);
        }
    }
    return reached;
}

TEST(RealVitePressEndToEnd, EachPageCarriesItsOwnSection) {
    Sandbox sb;
    use_real_npm(sb);
    ASSERT_EQ(sb.zorv({"init", "--yes", "--name", "Secciones"}).exit_code, 0);
    write_text(sb.repo / "src/lib.rs", "pub fn f() {}\n");
    // Four sections; no note links into another section, so any link to one
    // on a page comes from the navigation.
    const std::vector<std::string> modules = {"auth", "core", "store"};
    const std::vector<std::string> others = {"features/login", "features/logout", "findings/f-1", "findings/f-2",
                                             "decisions/d-1"};
    for (const auto& stem : modules) {
        write_text(sb.repo / "knowledge/modules" / (stem + ".md"),
                   "---\nid: mod-" + stem + "\ntype: module\ntitle: Módulo " + stem +
                       "\nstatus: draft\nsources: [src/lib.rs:1]\n---\n# Módulo " + stem + "\n\nTexto.\n");
    }
    for (const auto& key : others) {
        write_text(sb.repo / "knowledge" / (key + ".md"), "---\ntitle: Nota " + key + "\n---\n# Nota\n\nTexto.\n");
    }
    // Decisions too many to list together: three runs of names, the first two
    // by ranges of their own.
    const std::size_t run = site::kSidebarFolderPages / 2 + 1;
    auto decision = [](int first, std::size_t i) { return fmt::format("adr-{}{:03}", first, i); };
    for (int first : {1, 2, 3})
        for (std::size_t i = 0; i < run; ++i)
            write_text(sb.repo / "knowledge/decisions" / (decision(first, i) + ".md"),
                       "---\ntitle: Decisión " + decision(first, i) + "\n---\n# Decisión\n\nTexto.\n");
    // A folder of 30 notes without an index page, listed by ranges; a section
    // whose index page's path starts like one of its ranges ("in…").
    std::vector<std::string> notes;
    for (int i = 0; i < 30; ++i) notes.push_back(fmt::format("notas/n{:02}", i));
    for (char c = 'a'; c <= 'z'; ++c) notes.push_back(fmt::format("glossary/in{}", c));
    for (int i = 0; i < 10; ++i) notes.push_back(fmt::format("glossary/x{}", i));
    for (const auto& key : notes)
        write_text(sb.repo / "knowledge" / (key + ".md"), "---\ntitle: Nota " + key + "\n---\n# Nota\n\nTexto.\n");
    write_text(sb.repo / "docs/guides/setup.md", "# Instalación\n");
    write_text(sb.repo / "openspec/specs/auth/spec.md", "# Auth spec\n\n## Requisitos\n");
    ASSERT_EQ(sb.zorv({"scan"}).exit_code, 0);  // writes the section index pages
    auto setup = sb.zorv({"site", "setup"});
    ASSERT_EQ(setup.exit_code, 0) << setup.out << setup.err;

    const fs::path dist = sb.repo / "docs/.vitepress/dist";
    // What a module page shows, with either configuration.
    auto check_module_page = [&](const std::string& page) {
        for (const auto& key : others) EXPECT_FALSE(contains(page, href("/wiki/" + key))) << key;
        for (const auto& stem : modules) EXPECT_TRUE(contains(page, href("/wiki/modules/" + stem))) << stem;
        for (const char* link :
             {"/estado", "/hallazgos", "/preguntas", "/guides/setup", "/specs/auth", "/wiki/modules/"})
            EXPECT_TRUE(contains(page, href(link))) << link;
        // The other sections are reached from a page of no section.
        for (const char* link : {"/wiki/features/", "/wiki/findings/", "/wiki/decisions/"})
            EXPECT_FALSE(contains(page, href(link))) << link;
    };
    {
        plant_canaries(sb);
        auto build = sb.zorv({"site", "build"});
        ASSERT_EQ(build.exit_code, 0) << build.out << build.err;
        expect_canaries_untouched(sb, build);
        const std::string page = read_text(dist / "wiki/modules/auth.html");
        check_module_page(page);
        // The site data, with the other sections' parts, is one shared file.
        for (const auto& key : others) EXPECT_FALSE(contains(page, "/wiki/" + key)) << key;

        // The section index page lists its section whole; a status page
        // (no section's) leads to every section.
        const std::string index = read_text(dist / "wiki/modules/index.html");
        for (const auto& stem : modules) EXPECT_TRUE(contains(index, "Módulo " + stem)) << stem;
        const std::string status = read_text(dist / "estado.html");
        for (const char* link : {"/wiki/modules/", "/wiki/features/", "/wiki/findings/", "/wiki/decisions/"})
            EXPECT_TRUE(contains(status, href(link))) << link;
        for (const auto& key : others) EXPECT_FALSE(contains(status, href("/wiki/" + key))) << key;
        const std::string feature = read_text(dist / "wiki/features/login.html");
        EXPECT_TRUE(contains(feature, href("/wiki/features/logout")));
        for (const auto& stem : modules) EXPECT_FALSE(contains(feature, href("/wiki/modules/" + stem))) << stem;

        // A page of a range: the pages of its range, not those of another;
        // the folder it belongs to. The section index lists them all.
        const std::string in_range = read_text(dist / ("wiki/decisions/" + decision(2, 5) + ".html"));
        EXPECT_TRUE(contains(in_range, href("/wiki/decisions/")));
        EXPECT_TRUE(contains(in_range, href("/wiki/decisions/" + decision(2, run - 1))));
        EXPECT_FALSE(contains(in_range, href("/wiki/decisions/" + decision(1, 5))));
        EXPECT_FALSE(contains(in_range, href("/wiki/decisions/" + decision(3, 5))));
        EXPECT_TRUE(contains(in_range, href("/estado")));
        // The folder's own listing: the ranges by their first page, the rest.
        const std::string in_folder = read_text(dist / ("wiki/decisions/" + decision(3, 0) + ".html"));
        EXPECT_TRUE(contains(in_folder, href("/wiki/decisions/" + decision(1, 0))));
        EXPECT_FALSE(contains(in_folder, href("/wiki/decisions/" + decision(1, 5))));
        EXPECT_TRUE(contains(in_folder, href("/wiki/decisions/" + decision(3, run - 1))));
        const std::string decisions = read_text(dist / "wiki/decisions/index.html");
        for (int first : {1, 2, 3})
            for (std::size_t i = 0; i < run; ++i) EXPECT_TRUE(contains(decisions, "Decisión " + decision(first, i)));

        // Every note is reached by sidebar links from the status pages, and
        // an index page shows its folder's listing, not a range's.
        const std::set<std::string> reached = reached_by_sidebar(dist);
        std::vector<std::string> keys = notes;
        for (const auto& stem : modules) keys.push_back("modules/" + stem);
        keys.insert(keys.end(), others.begin(), others.end());
        for (int first : {1, 2, 3})
            for (std::size_t i = 0; i < run; ++i) keys.push_back("decisions/" + decision(first, i));
        for (const auto& key : keys) EXPECT_TRUE(reached.contains("wiki/" + key + ".html")) << key;
        for (const char* index : {"modules", "decisions", "glossary"})
            EXPECT_TRUE(reached.contains(fmt::format("wiki/{}/index.html", index))) << index;
        const std::vector<std::string> glossary = sidebar_hrefs(read_text(dist / "wiki/glossary/index.html"));
        auto in_glossary = [&](const char* link) {
            return std::find(glossary.begin(), glossary.end(), link) != glossary.end();
        };
        EXPECT_TRUE(in_glossary("/wiki/glossary/x0"));
        EXPECT_TRUE(in_glossary("/wiki/glossary/ina"));  // the range "in…"
        EXPECT_FALSE(in_glossary("/wiki/glossary/inb"));
    }
    {
        // A configuration written by an earlier version builds the same
        // navigation.
        write_text(sb.repo / "docs/.vitepress/config.mts", kEarlierConfig);
        plant_canaries(sb);
        auto build = sb.zorv({"site", "build"});
        ASSERT_EQ(build.exit_code, 0) << build.out << build.err;
        expect_canaries_untouched(sb, build);
        check_module_page(read_text(dist / "wiki/modules/auth.html"));
    }
    expect_site_pages_compile_nothing(sb);
    // Some twenty thousand files: removed plainly, before the sandbox's own
    // careful clean-up walks what is left.
    std::error_code ignored;
    fs::remove_all(sb.config / "vitepress", ignored);
}

}  // namespace
}  // namespace zorv::testing
