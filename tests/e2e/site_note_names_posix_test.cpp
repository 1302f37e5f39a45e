// Notes named with characters that a wikilink reads otherwise ("|", "#"),
// that Linux keeps in a name ("\") or that a list must escape (a tab, a
// line feed, a control character) are linked from their section's index so
// that the real VitePress builds the site with every link leading to its
// page: its build fails on a link to a page it lacks. Notes in folders the
// build never looks into ("node_modules", "dist") are served under names of
// their own, and every link leads there.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/path_text.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/real_npm.hpp"
#include "tests/support/sidebar_theme.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

TEST(RealVitePressEndToEnd, TheSectionIndexLinksNotesOfAnyNameToTheirPages) {
    const auto began = std::chrono::steady_clock::now();
    Sandbox sb;
    make_plain_site_project(sb, "Nombres");
    const std::vector<std::string> names = {"alpha", "pipe|x", "back\\slash", "hash#1",
                                            "end\\", "tab\tx", "nl\nx",       "ctl\x01x"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        write_text(sb.repo / "knowledge/modules" / platform::path_from_utf8(names[i] + ".md"),
                   "---\nid: n" + std::to_string(i) + "\ntype: module\ntitle: T " + std::to_string(i) +
                       "\n---\n# Nota\n\nTexto de la nota " + std::to_string(i) + ".\n");
    }
    auto scan = sb.zorv({"scan", "--no-git"});
    ASSERT_EQ(scan.exit_code, 0) << scan.err;
    auto check = sb.zorv({"check"});
    EXPECT_FALSE(contains(check.err, "wikilink sin destino")) << check.err;
    RunResult build;
    ASSERT_NO_FATAL_FAILURE(build_site_among_canaries(sb, build));
    EXPECT_FALSE(contains(build.err, "sin destino")) << build.err;

    const fs::path dist = sb.repo / "docs/.vitepress/dist";
    const std::string index = read_file_or_empty(dist / "wiki/modules/index.html");
    // Each listed note is a link, its title the link's text, to a page built
    // from the note.
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string title = "T " + std::to_string(i);
        const auto at = index.find(">" + title + "</a>");
        ASSERT_NE(at, std::string::npos) << title << "\n" << index;
        const auto href = index.rfind("href=\"", at);
        ASSERT_NE(href, std::string::npos);
        std::string target = index.substr(href + 6, index.find('"', href + 6) - href - 6);
        ASSERT_TRUE(target.starts_with("/wiki/modules/") || target.starts_with("./")) << target;
        if (target.starts_with("./")) target = "/wiki/modules/" + target.substr(2);
        // The address as the server reads it.
        std::string file;
        for (std::size_t i = 0; i < target.size(); ++i) {
            if (target[i] == '%' && i + 2 < target.size()) {
                file += static_cast<char>(std::stoi(target.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                file += target[i];
            }
        }
        if (!file.ends_with(".html")) file += ".html";
        const std::string page = read_file_or_empty(dist / platform::path_from_utf8(file.substr(1)));
        EXPECT_TRUE(contains(page, "Texto de la nota " + std::to_string(i) + ".")) << target << " → " << file;
    }
    expect_site_pages_compile_nothing(sb);
    end_real_build(sb, began);
}

TEST(RealVitePressEndToEnd, NotesInFoldersTheBuildSkipsAreServedAndLinked) {
    const auto began = std::chrono::steady_clock::now();
    Sandbox sb;
    use_real_npm(sb);
    ASSERT_EQ(sb.zorv({"init", "--yes", "--name", "Carpetas"}).exit_code, 0);
    struct Note {
        std::string file;  // below knowledge, without ".md"
        std::string page;  // the built page below the site folder
    };
    const std::vector<Note> notes = {
        {"node_modules/página", "wiki/~6Eode_modules/página.html"},
        {"guía/dist/qué", "wiki/guía/~64ist/qué.html"},
        {"modules/node_modules/dist/ambas", "wiki/modules/~6Eode_modules/~64ist/ambas.html"},
    };
    std::string links = "# Enlaces\n\n";
    for (std::size_t i = 0; i < notes.size(); ++i) {
        write_text(sb.repo / "knowledge" / platform::path_from_utf8(notes[i].file + ".md"),
                   "# Nota " + std::to_string(i) + "\n\nTexto de la nota " + std::to_string(i) + ".\n");
        links += "- [[" + notes[i].file + "|w" + std::to_string(i) + "]] [r" + std::to_string(i) + "](" +
                 notes[i].file + ".md)\n";
    }
    write_text(sb.repo / "knowledge/enlaces.md", links);
    write_text(sb.repo / "knowledge/findings/node_modules/fallo.md",
               "---\nid: f-1\ntype: finding\ntitle: Fallo\nkind: bug\nseverity: high\nstate: open\n---\n"
               "# Fallo\n\nTexto del fallo.\n");
    // The user's own pages there are not built: the sidebar leaves them out.
    write_text(sb.repo / "docs/guides/node_modules/fuera.md", "# Fuera\n");
    write_text(sb.repo / "docs/guides/dist/fuera.md", "# Fuera\n");
    write_text(sb.repo / "docs/guides/dentro.md", "# Dentro\n");
    ASSERT_EQ(sb.zorv({"scan", "--no-git"}).exit_code, 0);
    // Every page the copy wrote was built.
    ASSERT_NO_FATAL_FAILURE(build_site_among_canaries(sb));

    const fs::path dist = sb.repo / "docs/.vitepress/dist";
    const std::string enlaces = read_file_or_empty(dist / "wiki/enlaces.html");
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const std::string& page = notes[i].page;
        EXPECT_TRUE(contains(read_file_or_empty(dist / platform::path_from_utf8(page)),
                             "Texto de la nota " + std::to_string(i) + "."))
            << page;
        // The wikilink and the link to the note's file lead to its page.
        for (const std::string label : {"w", "r"}) {
            const std::size_t at = enlaces.find(">" + label + std::to_string(i) + "</a>");
            ASSERT_NE(at, std::string::npos) << label << i << "\n" << enlaces;
            const std::size_t href = enlaces.rfind("href=\"", at) + 6;
            const std::string link = enlaces.substr(href, enlaces.find('"', href) - href);
            std::string led = page_of_link(link, "");
            if (!led.ends_with(".html")) led += ".html";
            EXPECT_EQ(led, page) << link;
        }
    }
    EXPECT_TRUE(contains(read_file_or_empty(dist / "wiki/findings/~6Eode_modules/fallo.html"), "Texto del fallo."));
    EXPECT_TRUE(contains(read_file_or_empty(dist / "hallazgos.html"), "href=\"/wiki/findings/~6Eode_modules/fallo"));
    // Every sidebar link leads to a built page, and none to the user's pages
    // the build left out.
    const auto sidebar = nlohmann::json::parse(read_text(sb.repo / "docs/.vitepress/sidebar.generated.json"));
    std::vector<std::string> sidebar_links;
    auto walk = [&](const auto& self, const nlohmann::json& value) -> void {
        if (value.is_object() && value.contains("link")) sidebar_links.push_back(value["link"].get<std::string>());
        if (value.is_object() || value.is_array()) {
            for (const auto& item : value) self(self, item);
        }
    };
    walk(walk, sidebar);
    for (const auto& link : sidebar_links) {
        EXPECT_TRUE(fs::is_regular_file(dist / platform::path_from_utf8(page_of_link(link, ".html")))) << link;
    }
    for (const std::string& page : {notes[0].page, notes[1].page, std::string("guides/dentro.html")}) {
        const std::string link = "/" + page.substr(0, page.size() - 5);
        EXPECT_NE(std::find(sidebar_links.begin(), sidebar_links.end(), link), sidebar_links.end()) << link;
    }
    EXPECT_FALSE(contains(sidebar.dump(), "node_modules/")) << sidebar.dump(1);
    EXPECT_FALSE(contains(sidebar.dump(), "/dist/")) << sidebar.dump(1);
    expect_site_pages_compile_nothing(sb);
    end_real_build(sb, began);
}

}  // namespace
}  // namespace zorv::testing
