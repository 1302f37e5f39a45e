// Notes whose file names hold characters a URL cannot carry as they are
// ("%", "#", "?", space, parentheses): every link the site, llms.txt and the
// reports make to them must lead to that very file, or, for the names the
// site cannot serve ("%", "#", "?"), to the page it serves instead. No
// VitePress is needed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/path_text.hpp"
#include "project/config.hpp"
#include "project/project.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/project_fixture.hpp"
#include "util/hash.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

TEST(SiteLinksEndToEnd, FileNamesAreEncodedWhereverTheyBecomeLinks) {
    Sandbox sb;
    make_project(sb.repo, "11e55e55-0000-4000-8000-000000000000", "Nombres");
    write_text(sb.repo / "docs/.vitepress/config.mts", "export default {}\n");

    struct Name {
        std::string file;     // below knowledge/notas, without ".md"
        std::string encoded;  // as a link to the note carries it
        std::string page;     // the page below docs/wiki/notas, without ".md"
        std::string link;     // as a link to the page carries it
    };
    std::vector<Name> names;
    // clang-format off
    for (const Name& name : std::initializer_list<Name>{{"f%20x", "f%2520x",  "f~2520x", "f~2520x"},
                                                        {"f x",   "f%20x",    "f x",     "f%20x"},
                                                        {"h#1",   "h%231",    "h~231",   "h~231"},
                                                        {"q?",    "q%3F",     "q~3F",    "q~3F"},
                                                        {"a)b",   "a%29b",    "a)b",     "a%29b"},
                                                        {"a(b)",  "a%28b%29", "a(b)",    "a%28b%29"}}) {
        // clang-format on
        // Windows refuses "?" in a file name: that name is left out there.
        if (file_name_allowed(sb.root() / "probe", name.file + ".md")) {
            names.push_back(name);
        } else {
            std::printf("[  SKIPPED ] the name \"%s\": the file system refuses it\n", name.file.c_str());
        }
    }
    std::string wikilinks;
    for (const auto& n : names) {
        write_text(sb.repo / "knowledge/notas" / (n.file + ".md"), "# Nota " + n.file + "\n");
        // In a wikilink "#" starts the heading part: such a name cannot be linked so.
        if (n.file.find('#') == std::string::npos) wikilinks += "- [[notas/" + n.file + "|" + n.encoded + "]]\n";
    }
    write_text(sb.repo / "knowledge/indice.md", "# Índice\n\n" + wikilinks);
    write_text(sb.repo / "knowledge/findings/f%20x (1).md",
               "---\nid: f-1\ntype: finding\ntitle: Hallazgo\nkind: bug\nseverity: high\nstate: open\n---\nTexto.\n");

    auto r = sb.zorv({"site", "sync"});
    ASSERT_EQ(r.exit_code, 0) << r.err;

    const std::string sidebar = read_text(sb.repo / "docs/.vitepress/sidebar.generated.json");
    const std::string llms = read_text(sb.repo / "llms.txt");
    const std::string wiki = read_text(sb.repo / "docs/wiki/indice.md");
    for (const auto& n : names) {
        EXPECT_TRUE(fs::is_regular_file(sb.repo / "docs/wiki/notas" / (n.page + ".md"))) << n.file;
        EXPECT_TRUE(contains(sidebar, "\"link\": \"/wiki/notas/" + n.link + "\"")) << n.file << "\n" << sidebar;
        EXPECT_TRUE(contains(llms, "- [Nota " + n.file + "](knowledge/notas/" + n.encoded + ".md)\n")) << n.file << "\n"
                                                                                                       << llms;
        if (n.file.find('#') == std::string::npos) {
            EXPECT_TRUE(contains(wiki, "- [" + n.encoded + "](/wiki/notas/" + n.link + ")\n")) << n.file << "\n"
                                                                                               << wiki;
        }
    }
    EXPECT_TRUE(contains(read_text(sb.repo / "docs/hallazgos.md"), "[Hallazgo](/wiki/findings/f~2520x%20%281%29)"));

    r = sb.zorv({"report", "--no-open", "--out", "r.html"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // A file address names the folder with "/", a drive after a third "/".
    std::string folder = platform::generic_utf8_of(sb.repo);
    if (!folder.starts_with('/')) folder.insert(0, "/");
    EXPECT_TRUE(contains(read_text(sb.repo / "r.html"),
                         "href=\"file://" + folder + "/knowledge/findings/f%2520x%20%281%29.md\""));
}

// Notes whose pages the site's build would keep as one module (names equal
// once "/" and "&", "+", "{", "$"... become "_" and the whole is lower-cased)
// get pages of their own, and every link follows them, while the sidebar
// shows a note without a title or heading by its own name; two notes whose
// distinct names would not fit the file system are not told apart: one is
// published, the other left out with a notice naming both.
TEST(SiteLinksEndToEnd, NotesTheSiteWouldBuildAsOnePageKeepTheirOwn) {
    Sandbox sb;
    make_project(sb.repo, "11e55e55-0000-4000-8000-000000000001", "Choques");
    write_text(sb.repo / "docs/.vitepress/config.mts", "export default {}\n");
    // Names apart by their case alone need a file system that keeps them apart.
    write_text(sb.root() / "probe/A", "");
    const bool cases_apart = !fs::exists(sb.root() / "probe/a");

    struct Note {
        std::string file;  // below knowledge, without ".md"
        std::string page;  // below docs/wiki, without ".md"
    };
    // Of the names that meet, the first in byte order (or the one no
    // folding changes) keeps its name; a page of the docs folder keeps its
    // own, and the note that meets it takes another.
    // clang-format off
    std::vector<Note> notes = {
        {"Q&A",      "Q&A"},        {"Q+A",      "~51~2B~41"},
        {"faq/{",    "faq/~7B"},    {"faq/$",    "faq/$"},
        {"a/b",      "a/b"},        {"a_b",      "a~5Fb"},
        {"Nota",     "Nota"},       {"C#",       "C~23"},       // nothing meets these: kept as they were
        {"otra/pagina", "otra/~70agina"},                        // docs/Wiki_Otra/Pagina.md holds its name
    };
    if (cases_apart) notes.insert(notes.end(), {{"faq/Guia", "faq/~47uia"}, {"faq/guia", "faq/guia"}});
    // clang-format on
    std::string index = "# Índice\n\n";
    for (const auto& n : notes) {
        write_text(sb.repo / "knowledge" / (n.file + ".md"), "Texto de " + n.file + ".\n");
        if (n.file.find('#') == std::string::npos) index += "- [[" + n.file + "|w " + n.file + "]]\n";
    }
    index += "- [r](Q+A.md) [r2](a_b.md)\n";
    write_text(sb.repo / "knowledge/indice.md", index);
    write_text(sb.repo / "knowledge/faq/index.md", "# FAQ\n\n[hermana](%7B.md) y [otra]($.md)\n");
    // Strict forms three times as long: too long for the build's files, so
    // served under a short name.
    const std::string kept(90, '&');
    const std::string shortened(90, '+');
    std::string short_page = "largo/";
    for (int i = 0; i < 71; ++i) short_page += "~2B";
    short_page += "~~" + util::hash_bytes("largo/" + shortened).substr(0, 8);
    write_text(sb.repo / "knowledge/largo" / (kept + ".md"), "# Largo\n");
    write_text(sb.repo / "knowledge/largo" / (shortened + ".md"),
               "---\nid: f-2\ntype: finding\ntitle: Sin página\nkind: bug\nseverity: high\nstate: open\n---\n");
    write_text(sb.repo / "knowledge/findings/Q&A.md",
               "---\nid: f-1\ntype: finding\ntitle: Choque\nkind: bug\nseverity: high\nstate: open\n---\nTexto.\n");
    write_text(sb.repo / "knowledge/findings/Q+A.md", "# otra\n");
    write_text(sb.repo / "knowledge/findings/choque.md",
               "---\nid: f-3\ntype: finding\ntitle: Ajeno\nkind: bug\nseverity: high\nstate: open\n---\n");
    // Pages of the docs folder that the site's build would fold into notes' pages.
    write_text(sb.repo / "docs/Wiki_Otra/Pagina.md", "# Página propia\n");
    write_text(sb.repo / "docs/wiki_findings_choque.md", "# Página propia\n");

    auto r = sb.zorv({"site", "sync"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(contains(r.err, "no se publica")) << r.err;
    const std::size_t vault = notes.size() + 7;  // the index pages, two long names, three findings
    EXPECT_TRUE(contains(r.err, "sitio: " + std::to_string(vault + 3) + " páginas en el sidebar (" +
                                    std::to_string(vault) + " del vault, 0 specs)\n"))
        << r.err;

    const fs::path wiki = sb.repo / "docs/wiki";
    const std::string sidebar = read_text(sb.repo / "docs/.vitepress/sidebar.generated.json");
    const std::string indice = read_text(wiki / "indice.md");
    // The sidebar's lines without their indentation: an entry's text and link side by side.
    std::string entries;
    for (std::size_t at = 0; at < sidebar.size();) {
        const std::size_t end = std::min(sidebar.find('\n', at), sidebar.size());
        const std::size_t start = std::min(sidebar.find_first_not_of(' ', at), end);
        entries.append(sidebar, start, end - start);
        at = end + 1;
    }
    for (const auto& n : notes) {
        EXPECT_EQ(read_file_or_empty(wiki / (n.page + ".md")), "::: v-pre\n\nTexto de " + n.file + ".\n") << n.file;
        const std::string name = n.file.substr(n.file.rfind('/') + 1);
        EXPECT_TRUE(contains(entries, "{\"text\": \"" + name + "\",\"link\": \"/wiki/" + n.page + "\"}"))
            << n.file << "\n"
            << sidebar;
        if (n.file.find('#') != std::string::npos) continue;
        EXPECT_TRUE(contains(indice, "[w " + n.file + "](/wiki/" + n.page + ")")) << n.file << "\n" << indice;
    }
    EXPECT_TRUE(contains(indice, "[r](/wiki/~51~2B~41) [r2](/wiki/a~5Fb)")) << indice;
    EXPECT_EQ(read_text(wiki / "faq/index.md"), "::: v-pre\n\n# FAQ\n\n[hermana](/wiki/faq/~7B) y [otra]($.md)\n");
    EXPECT_EQ(read_text(sb.repo / "docs/Wiki_Otra/Pagina.md"), "# Página propia\n");
    EXPECT_TRUE(fs::is_regular_file(wiki / "largo" / (kept + ".md")));
    EXPECT_FALSE(fs::exists(wiki / "largo" / (shortened + ".md")));
    EXPECT_TRUE(fs::is_regular_file(wiki / (short_page + ".md")));
    EXPECT_TRUE(contains(sidebar, "\"link\": \"/wiki/" + short_page + "\"")) << sidebar;
    // The findings link to the pages as served.
    const std::string hallazgos = read_text(sb.repo / "docs/hallazgos.md");
    EXPECT_TRUE(contains(hallazgos, "| [Choque](/wiki/findings/Q&A) |")) << hallazgos;
    EXPECT_TRUE(contains(hallazgos, "| [Ajeno](/wiki/findings/~63hoque) |")) << hallazgos;
    EXPECT_TRUE(fs::is_regular_file(wiki / "findings/~63hoque.md"));
    EXPECT_TRUE(contains(hallazgos, "| [Sin página](/wiki/" + short_page + ") |")) << hallazgos;
}

// Notes below a folder in which the site's build finds no page
// ("node_modules", "dist", at any depth) are served under a folder name of
// their own, and every link to them leads there: the sidebar, wikilinks,
// links to their files and the status pages. The user's own pages in such
// folders, which the build leaves out, get no sidebar entry.
TEST(SiteLinksEndToEnd, NotesInFoldersTheBuildSkipsAreServedUnderNamesOfTheirOwn) {
    Sandbox sb;
    make_project(sb.repo, "11e55e55-0000-4000-8000-000000000002", "Carpetas");
    write_text(sb.repo / "docs/.vitepress/config.mts", "export default {}\n");
    // Deep below a path longer than Windows's 260 characters (in the
    // temporary folder there), yet short enough for the build's file names.
    std::string deep = "hondo-ñandú";
    for (int i = 0; i < 10; ++i) deep += "/carpeta-profunda-" + std::to_string(i);
#ifdef _WIN32
    EXPECT_GT((sb.repo / "knowledge" / platform::path_from_utf8(deep + "/dist/fondo.md")).native().size(), 260u);
#endif

    struct Note {
        std::string file;  // below knowledge, without ".md"
        std::string page;  // below docs/wiki, without ".md"
    };
    const std::vector<Note> notes = {
        {"node_modules/página", "~6Eode_modules/página"},
        {"guía/dist/qué", "guía/~64ist/qué"},
        {"node_modules/dist/ambas", "~6Eode_modules/~64ist/ambas"},
        {deep + "/dist/fondo", deep + "/~64ist/fondo"},
    };
    std::string links = "# Enlaces\n\n";
    for (const auto& n : notes) {
        write_text(sb.repo / "knowledge" / platform::path_from_utf8(n.file + ".md"),
                   "# Nota " + n.file.substr(n.file.rfind('/') + 1) + "\n\nTexto de " + n.file + ".\n");
        links += "- [[" + n.file + "|w " + n.file + "]] [r " + n.file + "](" + n.file + ".md)\n";
    }
    write_text(sb.repo / "knowledge/enlaces.md", links);
    write_text(sb.repo / "knowledge/node_modules/vecina.md", "[arriba](../guía/dist/qué.md)\n");
    write_text(sb.repo / "knowledge/findings/node_modules/fallo.md",
               "---\nid: f-1\ntype: finding\ntitle: Fallo\nkind: bug\nseverity: high\nstate: open\n---\nTexto.\n");
    for (const char* page : {"docs/guides/node_modules/x.md", "docs/guides/dist/y.md", "docs/guides/a/dist/z.md"})
        write_text(sb.repo / page, "# Fuera\n");
    write_text(sb.repo / "docs/guides/dentro.md", "# Dentro\n");

    for (int run = 0; run < 2; ++run) {
        auto r = sb.zorv({"site", "sync"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_FALSE(contains(r.err, "sin destino")) << r.err;
    }

    const fs::path wiki = sb.repo / "docs/wiki";
    const std::string sidebar = read_text(sb.repo / "docs/.vitepress/sidebar.generated.json");
    const std::string enlaces = read_text(wiki / "enlaces.md");
    const std::string llms = read_text(sb.repo / "llms.txt");
    for (const auto& n : notes) {
        EXPECT_TRUE(contains(read_file_or_empty(wiki / platform::path_from_utf8(n.page + ".md")), "Texto de " + n.file))
            << n.file;
        EXPECT_TRUE(contains(sidebar, "\"link\": \"/wiki/" + n.page + "\"")) << n.file << "\n" << sidebar;
        EXPECT_TRUE(contains(enlaces, "[w " + n.file + "](/wiki/" + n.page + ")")) << n.file << "\n" << enlaces;
        EXPECT_TRUE(contains(enlaces, "[r " + n.file + "](/wiki/" + n.page + ")")) << n.file << "\n" << enlaces;
        EXPECT_TRUE(contains(llms, "(knowledge/" + n.file + ".md)\n")) << n.file << "\n" << llms;
    }
    EXPECT_TRUE(contains(read_text(wiki / "~6Eode_modules/vecina.md"), "[arriba](/wiki/guía/~64ist/qué)"));
    EXPECT_TRUE(contains(read_text(sb.repo / "docs/hallazgos.md"), "[Fallo](/wiki/findings/~6Eode_modules/fallo)"));
    EXPECT_TRUE(fs::is_regular_file(wiki / "findings/~6Eode_modules/fallo.md"));
    // Nothing is left where the build would not look, and nothing leads there.
    for (const char* folder : {"node_modules", "guía/dist", "findings/node_modules"})
        EXPECT_FALSE(fs::exists(wiki / platform::path_from_utf8(folder))) << folder;
    EXPECT_FALSE(contains(sidebar, "node_modules/")) << sidebar;
    EXPECT_FALSE(contains(sidebar, "/dist/")) << sidebar;
    EXPECT_TRUE(contains(sidebar, "\"link\": \"/guides/dentro\"")) << sidebar;
}

}  // namespace
}  // namespace zorv::testing
