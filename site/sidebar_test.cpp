#include "site/sidebar.hpp"

#include <gtest/gtest.h>

#include "project/error.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/special_files.hpp"

namespace zorv::site {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text;

TEST(SidebarTest, PageLink) {
    struct Case {
        const char* page;
        const char* link;
    } cases[] = {
        {"/d/guides/setup.md", "/guides/setup"},
        {"/d/guides/index.md", "/guides/"},
        {"/d/index.md", "/"},
        {"/d/guides/reindex.md", "/guides/reindex"},
        {"/d/wiki/modules/a.b.md", "/wiki/modules/a.b"},
        {"/d/guides/install/windows.md", "/guides/install/windows"},
        {"/other/x.md", "//other/x"},  // outside the docs folder: the whole path
        // Characters a URL path cannot hold as they are.
        {"/d/wiki/f x.md", "/wiki/f%20x"},
        {"/d/wiki/f%20x.md", "/wiki/f%2520x"},
        {"/d/wiki/a#b?c.md", "/wiki/a%23b%3Fc"},
        {"/d/wiki/a(b).md", "/wiki/a%28b%29"},
        {"/d/wiki/mi index.md", "/wiki/mi%20index"},
        {"/d/wiki/dir x/index.md", "/wiki/dir%20x/"},
    };
    for (const auto& c : cases) EXPECT_EQ(page_link("/d", c.page), c.link) << c.page;
}

TEST(SidebarTest, NoteTitle) {
    TempDir tmp;
    struct Case {
        const char* name;
        const char* text;  // nullptr: no file
        const char* title;
    } cases[] = {
        {"fm.md", "---\ntitle: Guía rápida\n---\n# Otro\n", "Guía rápida"},
        {"heading.md", "---\nid: x\n---\n## Más\n#  Primeros pasos \n# Segundo\n", "Primeros pasos"},
        {"crlf.md", "intro\r\n# Título\r\n", "Título"},
        {"empty-heading.md", "# \n# Luego\n", ""},
        {"broken-fm.md", "---\ntitle: [sin cerrar\n---\n# Desde el cuerpo\n", "Desde el cuerpo"},
        {"fm-heading.md", "---\n# not: a title\ntags: []\n---\ntexto\n", "fm-heading"},  // a YAML comment is no heading
        {"non-string.md", "---\ntitle: 42\n---\n# Cuarenta y dos\n", "Cuarenta y dos"},
        {"plain.md", "sin título\n##No\n#No\n", "plain"},
        {"v1.2.md", "", "v1.2"},
        {".md", "", ".md"},
        {"missing.md", nullptr, "missing"},
    };
    for (const auto& c : cases) {
        fs::path page = tmp.path() / c.name;
        if (c.text) write_text(page, c.text);
        EXPECT_EQ(note_title(page), c.title) << c.name;
    }
    // A body that is not UTF-8 reads as empty: the stem.
    write_text(tmp.path() / "latin1.md", "# T\xedtulo\n");
    EXPECT_EQ(note_title(tmp.path() / "latin1.md"), "latin1");
}

TEST(SidebarTest, GroupsOrderAndTitles) {
    TempDir tmp;
    const fs::path docs = tmp.path() / "docs";
    write_text(docs / "estado.md", "x");
    write_text(docs / "preguntas.md", "x");
    write_text(docs / "index.md", "# Inicio\n");   // no item
    write_text(docs / "suelto.md", "# Suelto\n");  // outside the known places
    write_text(docs / "guides/a-b.md", "# AB\n");
    write_text(docs / "guides/a/b.md", "# A/B\n");
    write_text(docs / "guides/install/windows.md", "x");
    write_text(docs / "guides/index.md", "# Guías\n");
    fs::create_directories(docs / "reference");  // empty: no group
    fs::create_directories(docs / "wiki");
    write_text(docs / "wiki/README.MD", "x");  // wrong extension: no group
    write_text(docs / "specs/auth.md", "# Auth <b>spec</b> & Vec<T>\n");

    auto groups = build_sidebar(docs, false);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].text, "Resumen");
    EXPECT_FALSE(groups[0].collapsed);
    ASSERT_EQ(groups[0].items.size(), 2u);
    EXPECT_EQ(groups[0].items[0].text, "Estado");
    EXPECT_EQ(groups[0].items[0].link, "/estado");
    EXPECT_EQ(groups[0].items[1].text, "Preguntas y FAQ");
    EXPECT_EQ(groups[0].items[1].link, "/preguntas");

    EXPECT_EQ(groups[1].text, "Guías");
    std::vector<std::string> links;
    for (const auto& item : groups[1].items) links.push_back(item.link);
    EXPECT_EQ(links, (std::vector<std::string>{"/guides/a/b", "/guides/a-b", "/guides/", "/guides/install/windows"}));
    EXPECT_EQ(groups[1].items[3].text, "windows");

    EXPECT_EQ(groups[2].text, "Especificaciones");
    EXPECT_TRUE(groups[2].collapsed);
    EXPECT_EQ(groups[2].items[0].text, "Auth &lt;b>spec&lt;/b> & Vec&lt;T>");  // the theme shows texts as HTML

    auto english = build_sidebar(docs, true);
    EXPECT_EQ(english[0].text, "Overview");
    EXPECT_EQ(english[0].items[0].text, "Status");
    EXPECT_EQ(english[0].items[1].text, "Questions & FAQ");
    EXPECT_EQ(english[1].text, "Guides");
    EXPECT_EQ(english[2].text, "Specifications");

    EXPECT_TRUE(build_sidebar(tmp.path() / "absent", false).empty());
}

TEST(SidebarTest, LinkedPagesAndFoldersInsideAreLeftOut) {
    TempDir tmp;
    const fs::path docs = tmp.path() / "docs";
    write_text(tmp.path() / "outside/secret.md", "# Secreto\n");
    fs::create_directories(docs / "wiki");
    if (!testing::make_symlink(tmp.path() / "outside/secret.md", docs / "wiki/secret.md"))
        GTEST_SKIP() << testing::kNoSymlinks;
    if (!testing::make_symlink(tmp.path() / "outside", docs / "wiki/linked")) GTEST_SKIP() << testing::kNoSymlinks;
    EXPECT_TRUE(build_sidebar(docs, false).empty());
}

TEST(SidebarTest, Json) {
    EXPECT_EQ(write_sidebar_json({}), "[]");
    std::vector<SidebarGroup> groups = {
        {"Resumen", false, {{"Estado", "/estado"}}},
        {"Base de conocimiento", true, {{"Dice \"hola\" \\ adiós", "/wiki/a"}, {"B", "/wiki/b"}}},
    };
    EXPECT_EQ(write_sidebar_json(groups),
              "[\n"
              "  {\n"
              "    \"text\": \"Resumen\",\n"
              "    \"collapsed\": false,\n"
              "    \"items\": [\n"
              "      {\n"
              "        \"text\": \"Estado\",\n"
              "        \"link\": \"/estado\"\n"
              "      }\n"
              "    ]\n"
              "  },\n"
              "  {\n"
              "    \"text\": \"Base de conocimiento\",\n"
              "    \"collapsed\": true,\n"
              "    \"items\": [\n"
              "      {\n"
              "        \"text\": \"Dice \\\"hola\\\" \\\\ adiós\",\n"
              "        \"link\": \"/wiki/a\"\n"
              "      },\n"
              "      {\n"
              "        \"text\": \"B\",\n"
              "        \"link\": \"/wiki/b\"\n"
              "      }\n"
              "    ]\n"
              "  }\n"
              "]");
    std::vector<SidebarGroup> bad = {{"G", false, {{"stem\xff", "/x"}}}};
    EXPECT_THROW(write_sidebar_json(bad), project::CoreError);
}

}  // namespace
}  // namespace zorv::site
