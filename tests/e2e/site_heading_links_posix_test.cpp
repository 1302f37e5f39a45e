// Headings as the real VitePress from npm builds them with the local search
// that `init` turns on: a heading's link to a place of its own page, and an
// id a heading's attribute list gives twice, build with every note
// published as written; the search names each section by its heading's own
// id, once; the sidebar shows each note's heading as its page shows it.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "tests/support/e2e.hpp"
#include "tests/support/real_npm.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

struct HeadingNote {
    std::string key;                 // below the knowledge folder, without ".md"
    std::string text;                // the note
    std::vector<std::string> shows;  // what its built page holds
};

// The ids of the pages' sections in the site's local search index
// ("/wiki/a#alpha"), each with how many sections it names.
std::map<std::string, int> search_section_ids(const fs::path& dist) {
    std::map<std::string, int> ids;
    for (const auto& entry : fs::directory_iterator(dist / "assets/chunks")) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("@localSearchIndex")) continue;
        // The index is JSON inside a JavaScript string; its documents' ids
        // are the values of "documentIds".
        const std::string index = read_text(entry.path());
        const std::size_t from = index.find("documentIds");
        const std::size_t to = index.find('}', from);
        if (from == std::string::npos || to == std::string::npos) continue;
        for (std::size_t at = index.find("/wiki/", from); at < to; at = index.find("/wiki/", at + 1)) {
            const std::size_t end = index.find_first_of("\"\\", at);
            ++ids[index.substr(at, end - at)];
        }
    }
    return ids;
}

TEST(RealVitePressEndToEnd, HeadingsLinkingIntoTheirPageBuildWithTheSearch) {
    const auto began = std::chrono::steady_clock::now();
    Sandbox sb;
    use_real_npm(sb);
    ASSERT_EQ(sb.zorv({"init", "--yes", "--name", "Encabezados"}).exit_code, 0);
    // clang-format off
    const std::vector<HeadingNote> notes = {
        {"atras", "# Atrás\n\n## Alpha\n\nUno.\n\n## Beta [ver](#alpha)\n\nDos.\n",
         {"Beta <a href=\"#alpha\">ver</a>", "id=\"beta-ver\""}},
        {"adelante", "# Adelante\n\n## Uno [ir](#tres)\n\nUno.\n\n## Tres\n\nTres.\n",
         {"Uno <a href=\"#tres\">ir</a>", "id=\"uno-ir\""}},
        {"referencia", "# Referencia\n\n## Alpha\n\nUno.\n\n## Beta [ver][r]\n\nDos.\n\n[r]: #alpha\n",
         {"Beta <a href=\"#alpha\">ver</a>", "id=\"beta-ver\""}},
        {"crudo", "# Crudo\n\n## X\n\nUno.\n\n## Dos <a href=\"#x\">raw</a>\n\nDos.\n",
         {"Dos <a href=\"#x\">raw</a>", "id=\"dos-raw\""}},
        // As a build tool's own documentation writes it.
        {"insignia",
         "# Migración\n\n## Migration from v7\n\nUno.\n\n"
         "## Default Browser Target Change [<Badge/>](#migration-from-v7)\n\nDos.\n",
         {"<a href=\"#migration-from-v7\">&lt;Badge/&gt;</a>", "id=\"default-browser-target-change\""}},
        {"repetido", "# Uso {#uso-basico}\n\n## A {#same}\n\nUno.\n\n## B {#same}\n\nDos.\n",
         {"id=\"uso-basico\"", "id=\"same\"", "id=\"same-1\"", ">B <a class=\"header-anchor\""}},
    };
    // clang-format on
    for (const auto& note : notes) write_text(sb.repo / "knowledge" / (note.key + ".md"), note.text);

    auto setup = sb.zorv({"site", "setup"});
    ASSERT_EQ(setup.exit_code, 0) << setup.out << setup.err;
    auto build = sb.zorv({"site", "build"});
    ASSERT_EQ(build.exit_code, 0) << build.out << build.err;
    // Built at once: no note published as text.
    EXPECT_FALSE(contains(build.err, "texto plano")) << build.err;
    EXPECT_FALSE(contains(build.err, "no se construyó")) << build.err;

    const fs::path dist = sb.repo / "docs/.vitepress/dist";
    for (const auto& note : notes) {
        const std::string html = read_text(dist / "wiki" / (note.key + ".html"));
        for (const auto& shown : note.shows) EXPECT_TRUE(contains(html, shown)) << note.key << ": " << shown;
    }
    const std::map<std::string, int> ids = search_section_ids(dist);
    for (const auto& [id, times] : ids) EXPECT_EQ(times, 1) << id;
    for (const char* id : {"/wiki/atras#beta-ver", "/wiki/atras#alpha", "/wiki/adelante#uno-ir", "/wiki/adelante#tres",
                           "/wiki/referencia#beta-ver", "/wiki/referencia#alpha", "/wiki/crudo#dos-raw",
                           "/wiki/crudo#x", "/wiki/insignia#default-browser-target-change",
                           "/wiki/insignia#migration-from-v7", "/wiki/repetido#same", "/wiki/repetido#same-1"})
        EXPECT_TRUE(ids.contains(id)) << id;

    // The sidebar shows the heading, not its attribute list.
    const std::string page = read_text(dist / "wiki/atras.html");
    EXPECT_TRUE(contains(page, ">Uso</p>")) << page;
    EXPECT_FALSE(contains(page, "uso-basico}")) << page;

    expect_site_pages_compile_nothing(sb);
    end_real_build(sb, began);
}

}  // namespace
}  // namespace zorv::testing
