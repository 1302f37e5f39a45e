#include "site/sidebar.hpp"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "project/error.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/sidebar_theme.hpp"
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
#ifndef _WIN32
        {"/d/wiki/a\\b.md", "/wiki/a%5Cb"},  // part of the name, never a folder
#endif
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
        {"escaped.md", "---\ntitle: 'a\\*b\\*'\n---\n", "a\\*b\\*"},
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

TEST(SidebarTest, NoteAndPageTitlesAreTheTitlesOfEachText) {
    struct Case {
        const char* name;
        const char* note;
        const char* page;
    } cases[] = {
        {"kept.md", "---\ntitle: Guía\n---\n# Otro\n", "---\ntitle: Guía\n---\n# Otro &lt;x>\n"},
        {"kept-no-title.md", "---\nid: x\n---\n# A <b>\n", "---\nid: x\n---\n# A &lt;b>\n"},
        {"changed.md", "---\ntitle: Uno\n---\n", "---\ntitle: Dos\n---\n"},
        {"no-fm.md", "# Nota\n", "# Página\n"},
        {"fm-added.md", "# Nota\n", "---\ntitle: Página\n---\n# Nota\n"},
        {"broken.md", "---\ntitle: [x\n---\n# Cuerpo\n", "---\ntitle: [x\n---\n# Cuerpo 2\n"},
        // The closing line without a line feed: the page's line goes on.
        {"open-end.md", "---\ntitle: T\n---", "---\ntitle: T\n---x\n# Cabecera\n"},
        {"crlf.md", "---\r\ntitle: T\r\n---\r\n", "---\r\ntitle: T\r\n---\r\n# X\r\n"},
        {"empty.md", "", ""},
    };
    for (const auto& c : cases) {
        const fs::path path = fs::path("/k") / c.name;
        const auto [note, page] = note_and_page_titles(c.note, c.page, path);
        EXPECT_EQ(note, note_title_of_text(c.note, path)) << c.name;
        EXPECT_EQ(page, page_title_of_text(c.page, path)) << c.name;
    }
}

// A page's title as the site shows it: its Markdown reader takes a
// backslash before ASCII punctuation for an escape, and the attribute list
// ending a heading for the heading's attributes, not its text.
TEST(SidebarTest, PageTitleIsTheTitleTheSiteShows) {
    struct Case {
        const char* text;
        const char* title;
    } cases[] = {
        // clang-format off
        {"---\ntitle: 'a\\*b\\* C:\\Users \\\\x \\'\n---\n", "a*b* C:\\Users \\x \\"},
        {"---\ntitle: Estado\n---\n",             "Estado"},
        {"---\ntitle: Uso {#uso}\n---\n",         "Uso {#uso}"},  // a front matter title is no heading
        {"# Sin \\*título\n",                      "Sin \\*título"},  // a heading is taken as written
        {"# Uso {#uso-basico}\n",                  "Uso"},
        {"# First Steps { #first-steps }\n",       "First Steps"},
        {"# Título {.clase}\n",                    "Título"},
        {"# Título ##\n",                          "Título"},
        {"# Título {#t} ##\n",                     "Título"},
        // The copy's own forms: a list written as text, the note's id.
        {"::: v-pre\n\n# Precio &#123;x} {#precio}\n", "Precio &#123;x}"},
        // Braces the site reads as text stay.
        {"# Precio {x\n",                          "Precio {x"},
        {"# a {}\n",                               "a {}"},
        {"# a {#}\n",                              "a {#}"},
        {"# a \\{#b}\n",                           "a \\{#b}"},
        {"# C# y F#\n",                            "C# y F#"},
        // clang-format on
    };
    for (const auto& c : cases) {
        EXPECT_EQ(page_title_of_text(c.text, "/d/p.md"), c.title) << c.text;
        const auto [note, page] = note_and_page_titles(c.text, c.text, "/d/p.md");
        EXPECT_EQ(note, note_title_of_text(c.text, "/d/p.md")) << c.text;
        EXPECT_EQ(page, c.title) << c.text;
    }
}

TEST(SidebarTest, PlainRelativeTextIsTheLexicalRelativePath) {
    struct Case {
        const char* path;
        const char* folder;
        bool plain;
    } cases[] = {
        {"/d/wiki/a.md", "/d", true},
        {"/d/a.md", "/d", true},
        {"d/x y/a b.md", "d", true},
        {"/d/wiki/.hidden.md", "/d", true},
        {"/d/wiki/..a.md", "/d", true},
        {"/d/./a.md", "/d", false},
        {"/d/../a.md", "/d", false},
        {"/d//a.md", "/d", false},
        {"/d/wiki/", "/d", false},
        {"/d/a.md", "/d/", false},
        {"/d", "/d", false},
        {"/d/", "/d", false},
        {"/dx/a.md", "/d", false},
        {"/e/a.md", "/d", false},
        {"a.md", "/d", false},
    };
    for (const auto& c : cases) {
        const auto text = plain_relative_text(c.path, c.folder);
        if (fs::path::preferred_separator != '/') {
            EXPECT_FALSE(text) << c.path;  // the path itself is read there
            continue;
        }
        EXPECT_EQ(text.has_value(), c.plain) << c.path;
        if (text) {
            EXPECT_EQ(*text, platform::generic_utf8_of(fs::path(c.path).lexically_relative(c.folder))) << c.path;
        }
    }
    for (const char* text : {"a.md", "a", ".md", "w/.md", "w.x/a", "w.x/a.b.md", "a.", "w/a..md", "w/..md"}) {
        std::string dropped = text;
        drop_extension_text(dropped);
        EXPECT_EQ(dropped, platform::generic_utf8_of(fs::path(text).replace_extension())) << text;
    }
}

// The groups of the sidebar's only part.
std::vector<SidebarGroup> only_part(const Sidebar& sidebar) {
    EXPECT_LE(sidebar.parts.size(), 1u);
    if (sidebar.parts.empty()) return {};
    EXPECT_EQ(sidebar.parts[0].prefix, "/");
    return sidebar.parts[0].groups;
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
#ifndef _WIN32
    write_text(docs / "guides/a\\b.md", "# A\\B\n");  // no page of VitePress's: no item
#endif
    write_text(docs / "guides/install/windows.md", "x");
    write_text(docs / "guides/index.md", "# Guías\n");
    fs::create_directories(docs / "reference");  // empty: no group
    fs::create_directories(docs / "wiki");
    write_text(docs / "wiki/README.MD", "x");  // wrong extension: no group
    write_text(docs / "specs/auth.md", "# Auth <b>spec</b> & Vec<T>\n");

    auto sidebar = build_sidebar(docs, false);
    EXPECT_EQ(sidebar.pages, 7u);
    auto groups = only_part(sidebar);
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

    auto english = only_part(build_sidebar(docs, true));
    ASSERT_EQ(english.size(), 3u);
    EXPECT_EQ(english[0].text, "Overview");
    EXPECT_EQ(english[0].items[0].text, "Status");
    EXPECT_EQ(english[0].items[1].text, "Questions & FAQ");
    EXPECT_EQ(english[1].text, "Guides");
    EXPECT_EQ(english[2].text, "Specifications");

    auto absent = build_sidebar(tmp.path() / "absent", false);
    EXPECT_EQ(absent.pages, 0u);
    EXPECT_TRUE(only_part(absent).empty());
    EXPECT_EQ(write_sidebar_json(absent), "[]");
}

// The texts and links of `items`, nested entries after "> ".
std::vector<std::string> shown(const std::vector<SidebarItem>& items, const std::string& depth = "") {
    std::vector<std::string> out;
    for (const auto& item : items) {
        out.push_back(depth + item.text + " " + item.link);
        for (auto& sub : shown(item.items, depth + "> ")) out.push_back(std::move(sub));
    }
    return out;
}

const SidebarPart* part_of(const Sidebar& sidebar, std::string_view prefix) {
    for (const auto& part : sidebar.parts)
        if (part.prefix == prefix) return &part;
    return nullptr;
}

TEST(SidebarTest, EachSectionOfTheKnowledgeBaseHasAPartOfItsOwn) {
    TempDir tmp;
    const fs::path docs = tmp.path() / "docs";
    write_text(docs / "estado.md", "x");
    write_text(docs / "guides/setup.md", "# Instalación\n");
    write_text(docs / "wiki/00-overview.md", "# Resumen del proyecto\n");
    write_text(docs / "wiki/modules/index.md", "---\ntitle: Módulos\n---\n");
    write_text(docs / "wiki/modules/auth.md", "# Autenticación\n");
    write_text(docs / "wiki/modules/core/db.md", "# Base de datos\n");
    write_text(docs / "wiki/modules/core/index.md", "# Núcleo\n");  // inside a listing: a page like the others
    write_text(docs / "wiki/findings/sql.md", "# Inyección SQL\n");
    write_text(docs / "wiki/memory/sessions/s1.md", "# Sesión\n");  // a folder without index page
    write_text(docs / "specs/auth/spec.md", "# Auth\n");

    const Sidebar sidebar = build_sidebar(docs, false);
    EXPECT_EQ(sidebar.pages, 10u);
    std::vector<std::string> prefixes;
    for (const auto& part : sidebar.parts) prefixes.push_back(part.prefix);
    EXPECT_EQ(prefixes, (std::vector<std::string>{"/wiki/findings/", "/wiki/memory/", "/wiki/modules/", "/"}));

    // Every part: the status pages, the guides and the specs as before; the
    // knowledge base by section in "/", a section's part its own section
    // alone.
    struct Expected {
        std::string_view prefix;
        std::vector<std::string> wiki;
    } expected[] = {
        {"/",
         {"Resumen del proyecto /wiki/00-overview", "findings /wiki/findings/sql", "memory /wiki/memory/sessions/s1",
          "Módulos /wiki/modules/"}},
        {"/wiki/modules/",
         {"Módulos /wiki/modules/", "> Autenticación /wiki/modules/auth", "> Base de datos /wiki/modules/core/db",
          "> Núcleo /wiki/modules/core/"}},
        {"/wiki/findings/", {"findings /wiki/findings/sql", "> Inyección SQL /wiki/findings/sql"}},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.prefix);
        const SidebarPart* part = part_of(sidebar, e.prefix);
        ASSERT_NE(part, nullptr);
        ASSERT_EQ(part->groups.size(), 4u);
        EXPECT_EQ(shown(part->groups[0].items), (std::vector<std::string>{"Estado /estado"}));
        EXPECT_EQ(shown(part->groups[1].items), (std::vector<std::string>{"Instalación /guides/setup"}));
        EXPECT_EQ(part->groups[2].text, "Base de conocimiento");
        EXPECT_TRUE(part->groups[2].collapsed);
        EXPECT_EQ(shown(part->groups[2].items), e.wiki);
        EXPECT_EQ(shown(part->groups[3].items), (std::vector<std::string>{"Auth /specs/auth/spec"}));
    }
}

TEST(SidebarTest, AFolderWithManyPagesListsItsLargestSubfoldersByAnEntry) {
    TempDir tmp;
    const fs::path docs = tmp.path() / "docs";
    // modules: 2 pages of its own, "big" with as many pages as a listing
    // shows (one of them in "big/deep"), "small" with 3.
    write_text(docs / "wiki/modules/a.md", "# A\n");
    write_text(docs / "wiki/modules/z.md", "# Z\n");
    for (std::size_t i = 0; i + 1 < kSidebarFolderPages; ++i)
        write_text(docs / fmt::format("wiki/modules/big/n{:03}.md", i), "x");
    write_text(docs / "wiki/modules/big/deep/d.md", "# D\n");
    for (int i = 0; i < 3; ++i) write_text(docs / fmt::format("wiki/modules/small/s{}.md", i), "x");

    const Sidebar sidebar = build_sidebar(docs, false);
    EXPECT_EQ(sidebar.pages, kSidebarFolderPages + 5);
    std::vector<std::string> prefixes;
    for (const auto& part : sidebar.parts) prefixes.push_back(part.prefix);
    EXPECT_EQ(prefixes, (std::vector<std::string>{"/wiki/modules/big/", "/wiki/modules/", "/"}));

    // The section lists its own pages and those of "small"; "big" is one
    // entry, leading to its first page.
    const auto modules = shown(part_of(sidebar, "/wiki/modules/")->groups[0].items);
    EXPECT_EQ(modules, (std::vector<std::string>{"modules /wiki/modules/a", "> A /wiki/modules/a",
                                                 "> big /wiki/modules/big/deep/d", "> s0 /wiki/modules/small/s0",
                                                 "> s1 /wiki/modules/small/s1", "> s2 /wiki/modules/small/s2",
                                                 "> Z /wiki/modules/z"}));
    // Below "big": the way down to it, then its own pages.
    const auto big = shown(part_of(sidebar, "/wiki/modules/big/")->groups[0].items);
    ASSERT_EQ(big.size(), 2 + kSidebarFolderPages);
    EXPECT_EQ(big[0], "modules /wiki/modules/a");
    EXPECT_EQ(big[1], "> big /wiki/modules/big/deep/d");
    EXPECT_EQ(big[2], "> > D /wiki/modules/big/deep/d");
    EXPECT_EQ(big[3], "> > n000 /wiki/modules/big/n000");
    // No page of the section outside "big".
    for (const auto& line : big) EXPECT_EQ(line.find("/wiki/modules/small"), std::string::npos) << line;

    // A documentation folder is divided only when it is that large.
    for (std::size_t i = 0; i < kSidebarFolderPages; ++i) write_text(docs / fmt::format("guides/g/p{:03}.md", i), "x");
    write_text(docs / "guides/intro.md", "# Intro\n");
    const Sidebar with_guides = build_sidebar(docs, false);
    ASSERT_NE(part_of(with_guides, "/guides/g/"), nullptr);
    EXPECT_EQ(shown(part_of(with_guides, "/wiki/modules/")->groups[0].items),
              (std::vector<std::string>{"g /guides/g/p000", "Intro /guides/intro"}));
}

TEST(SidebarTest, AFolderWithManyEntriesListsThemByRangesOfNames) {
    TempDir tmp;
    const fs::path docs = tmp.path() / "docs";
    // decisions: three runs of names too many to list together (pages,
    // subfolders, pages), a page and a subfolder of their own, the index page.
    const std::size_t run = kSidebarFolderPages / 2 + 1;
    for (std::size_t i = 0; i < run; ++i) {
        write_text(docs / fmt::format("wiki/decisions/adr-1{:03}.md", i), "x");
        write_text(docs / fmt::format("wiki/decisions/adr-2{0:03}/nota.md", i), fmt::format("# Nota 2{:03}\n", i));
        write_text(docs / fmt::format("wiki/decisions/adr-3{:03}.md", i), "x");
    }
    write_text(docs / "wiki/decisions/index.md", "---\ntitle: Decisiones\n---\n");
    write_text(docs / "wiki/decisions/zeta.md", "# Zeta\n");
    write_text(docs / "wiki/decisions/old/x.md", "# Antigua\n");

    const Sidebar sidebar = build_sidebar(docs, false);
    EXPECT_EQ(sidebar.pages, 3 * run + 3);
    std::vector<std::string> prefixes;
    for (const auto& part : sidebar.parts) prefixes.push_back(part.prefix);
    // In the order the theme tries them: a range before the folder whose
    // path starts it.
    EXPECT_EQ(prefixes,
              (std::vector<std::string>{"/wiki/decisions/adr-10", "/wiki/decisions/adr-20", "/wiki/decisions/", "/"}));

    // The folder: the two largest runs by an entry each, the last one's pages,
    // the subfolder and the page of its own, by name.
    std::vector<std::string> folder = {"Decisiones /wiki/decisions/", "> adr-10… /wiki/decisions/adr-1000",
                                       "> adr-20… /wiki/decisions/adr-2000/nota"};
    for (std::size_t i = 0; i < run; ++i) folder.push_back(fmt::format("> adr-3{0:03} /wiki/decisions/adr-3{0:03}", i));
    folder.push_back("> Antigua /wiki/decisions/old/x");
    folder.push_back("> Zeta /wiki/decisions/zeta");
    EXPECT_EQ(shown(part_of(sidebar, "/wiki/decisions/")->groups[0].items), folder);

    // A run of subfolders: the way down to it, then their pages.
    const auto adr2 = shown(part_of(sidebar, "/wiki/decisions/adr-20")->groups[0].items);
    ASSERT_EQ(adr2.size(), 2 + run);
    EXPECT_EQ(adr2[0], "Decisiones /wiki/decisions/");
    EXPECT_EQ(adr2[1], "> adr-20… /wiki/decisions/adr-2000/nota");
    EXPECT_EQ(adr2[2], "> > Nota 2000 /wiki/decisions/adr-2000/nota");
    for (const auto& line : adr2) EXPECT_EQ(line.find("/wiki/decisions/adr-1001"), std::string::npos) << line;
}

TEST(SidebarTest, EveryPageIsListedInThePartTheThemePicksForIt) {
    // Crowded folders whose names share starts of every length, characters of
    // one and two bytes alike in their first byte ("é", "ñ"), index pages,
    // subfolders beside and inside them.
    TempDir tmp;
    const fs::path docs = tmp.path() / "docs";
    const std::vector<std::string> letters = {"a", "b", "é", "ñ", "0", "1"};
    std::vector<std::string> pages;
    std::uint32_t seed = 7;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) % 1000; };
    for (const char* folder : {"wiki/decisions/", "wiki/decisions/aa/", "wiki/memory/", "wiki/memory/é/", "guides/"}) {
        const std::size_t count = kSidebarFolderPages * 3 + next() % 100;
        for (std::size_t i = 0; i < count; ++i) {
            std::string name;
            for (std::size_t n = 1 + next() % 5; n > 0; --n) name += letters[next() % letters.size()];
            pages.push_back(std::string(folder) + name + ".md");
        }
        pages.push_back(std::string(folder) + "index.md");
    }
    // Runs whose names part in the second byte of a character.
    for (const char* start : {"xé", "xñ", "y"})
        for (std::size_t i = 0; i <= kSidebarFolderPages / 2 + 10; ++i)
            pages.push_back(fmt::format("wiki/glossary/{}{:02}.md", start, i));
    // A folder of many small subfolders, some named like pages beside them.
    for (std::size_t i = 0; i < kSidebarFolderPages * 3; ++i) {
        const std::string name = letters[i % letters.size()] + letters[i / letters.size() % letters.size()];
        for (std::size_t n = 0; n <= i % 3; ++n) pages.push_back(fmt::format("wiki/modules/{}/p{}.md", name, n));
        if (i % 4 == 0) pages.push_back(fmt::format("wiki/modules/{}.md", name));
    }
    pages.push_back("wiki/decisions/é.md.md");  // a name that another starts with, extension and all
    pages.push_back("wiki/decisions/é.md");
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    for (const auto& page : pages) write_text(docs / platform::path_from_utf8(page), "x");

    const Sidebar sidebar = build_sidebar(docs, false);
    EXPECT_EQ(sidebar.pages, pages.size());
    EXPECT_NO_THROW(write_sidebar_json(sidebar));
    // Already in the order the theme sorts them into on every page.
    EXPECT_TRUE(
        std::is_sorted(sidebar.parts.begin(), sidebar.parts.end(), [](const SidebarPart& a, const SidebarPart& b) {
            return std::count(a.prefix.begin(), a.prefix.end(), '/') >
                   std::count(b.prefix.begin(), b.prefix.end(), '/');
        }));
    std::size_t ranges = 0;
    for (const auto& part : sidebar.parts) ranges += !part.prefix.ends_with('/');
    EXPECT_GT(ranges, 10u);
    for (const auto& page : pages) {
        SCOPED_TRACE(page);
        const SidebarPart* part = testing::part_the_theme_picks(sidebar, page);
        ASSERT_NE(part, nullptr);
        EXPECT_TRUE(testing::sidebar_lists(*part, page_link(docs, docs / platform::path_from_utf8(page))))
            << part->prefix;
    }
}

TEST(SidebarTest, AFolderEntryLeadsToAPageThatShowsItsListing) {
    TempDir tmp;
    const fs::path docs = tmp.path() / "docs";
    // notas: four runs of names, each too large to stay in the folder's
    // listing; no index page.
    for (char run = 'a'; run <= 'd'; ++run)
        for (std::size_t i = 0; i < kSidebarFolderPages; ++i)
            write_text(docs / fmt::format("wiki/notas/{}{:02}.md", run, i), "x");
    // A way of five folders, each with pages of its own, below a section
    // with an index page.
    write_text(docs / "wiki/modules/index.md", "# Módulos\n");
    std::string deep = "wiki/modules";
    for (const char* folder : {"a", "b", "c", "d", "e"}) {
        deep += std::string("/") + folder;
        for (std::size_t i = 0; i + 5 < kSidebarFolderPages; ++i)
            write_text(docs / fmt::format("{}/p{:02}.md", deep, i), "x");
    }

    const Sidebar sidebar = build_sidebar(docs, false);
    // The folder's entry leads to the first page of its first range, whose
    // part shows the folder's listing; another range's part shows the way
    // to it alone.
    std::vector<std::string> first = {"notas /wiki/notas/a00", "> a… /wiki/notas/a00"};
    for (std::size_t i = 0; i < kSidebarFolderPages; ++i)
        first.push_back(fmt::format("> > a{0:02} /wiki/notas/a{0:02}", i));
    for (const char* run : {"b", "c", "d"}) first.push_back(fmt::format("> {0}… /wiki/notas/{0}00", run));
    ASSERT_NE(part_of(sidebar, "/wiki/notas/a"), nullptr);
    EXPECT_EQ(shown(part_of(sidebar, "/wiki/notas/a")->groups[0].items), first);
    const auto second = shown(part_of(sidebar, "/wiki/notas/b")->groups[0].items);
    ASSERT_EQ(second.size(), 2 + kSidebarFolderPages);
    EXPECT_EQ(second[0], "notas /wiki/notas/a00");
    EXPECT_EQ(second[1], "> b… /wiki/notas/b00");
    EXPECT_EQ(shown(part_of(sidebar, "/")->groups[0].items),
              (std::vector<std::string>{"Módulos /wiki/modules/", "notas /wiki/notas/a00"}));

    // Folders whose listings a part does not show are one entry with the
    // next one it shows, named by their path.
    const SidebarPart* e = part_of(sidebar, "/wiki/modules/a/b/c/d/e/");
    ASSERT_NE(e, nullptr);
    const auto way = shown(e->groups[0].items);
    ASSERT_EQ(way.size(), kSidebarFolderPages - 3);
    EXPECT_EQ(way[0], "Módulos /wiki/modules/");
    EXPECT_EQ(way[1], "> b/c/d/e /wiki/modules/a/b/c/d/e/p00");  // "a" is listed within the section
    EXPECT_EQ(way[2], "> > p00 /wiki/modules/a/b/c/d/e/p00");
}

// Bases of many shapes, as paths below the docs folder.
struct BaseShape {
    std::string name;
    std::vector<std::string> pages;
};

std::vector<BaseShape> base_shapes() {
    std::vector<BaseShape> shapes;
    auto add = [&](std::string name) -> std::vector<std::string>& {
        shapes.push_back({std::move(name), {"guides/setup.md", "guides/install/windows.md", "specs/auth/spec.md"}});
        return shapes.back().pages;
    };
    {
        auto& pages = add("one folder of 30");
        for (int i = 0; i < 30; ++i) pages.push_back(fmt::format("wiki/notas/n{:02}.md", i));
    }
    {
        // The eight sections, five with an index page; notes directly in each,
        // subfolders with notes of their own and a crowded one inside.
        auto& pages = add("eight sections");
        for (const char* section :
             {"modules", "features", "findings", "tests", "specs", "glossary", "decisions", "faq"}) {
            const std::string top = fmt::format("wiki/{}/", section);
            if (std::string_view("features findings faq").find(section) == std::string_view::npos)
                pages.push_back(top + "index.md");
            for (int i = 0; i < 40; ++i) pages.push_back(fmt::format("{}{}-{:02}.md", top, section, i));
            for (int sub = 0; sub < 3; ++sub) {
                for (int i = 0; i < 12; ++i) pages.push_back(fmt::format("{}sub{}/nota-{:02}.md", top, sub, i));
                for (int i = 0; i < 30; ++i) pages.push_back(fmt::format("{}sub{}/hondo/h{:02}.md", top, sub, i));
            }
        }
        pages.push_back("wiki/overview.md");
        pages.push_back("wiki/memory/sessions/2025-01/s1.md");
    }
    {
        // Six levels of folders below a section, three subfolders and three
        // notes in each.
        auto& pages = add("six levels deep");
        std::vector<std::string> level = {"wiki/arbol"};
        for (int depth = 0; depth <= 6; ++depth) {
            std::vector<std::string> below;
            for (const auto& folder : level) {
                for (int i = 0; i < 3; ++i) pages.push_back(fmt::format("{}/nota-{}.md", folder, i));
                if (depth < 6)
                    for (int i = 0; i < 3; ++i) below.push_back(fmt::format("{}/d{}", folder, i));
            }
            level = std::move(below);
        }
    }
    {
        auto& pages = add("2,000 notes at the top");
        for (int i = 0; i < 2000; ++i) pages.push_back(fmt::format("wiki/n{:04}.md", i));
        pages.push_back("wiki/modules/index.md");
        pages.push_back("wiki/modules/auth.md");
    }
    {
        auto& pages = add("names sharing long starts");
        for (int i = 0; i < 300; ++i) {
            pages.push_back(fmt::format("wiki/glossary/una-nota-con-un-nombre-bastante-largo-{:03}.md", i));
            pages.push_back(fmt::format("wiki/glossary/una-nota-con-un-nombre-bastante-largo-y-más-{:03}.md", i));
        }
        for (int i = 0; i < 60; ++i) pages.push_back(fmt::format("wiki/decisions/dec/dec/dec/dec-{:02}.md", i));
    }
    {
        // An index page beside names that start like it, in a crowded folder
        // and at the top of the knowledge base.
        auto& pages = add("names starting like index");
        for (const char* top : {"wiki/glossary/", "wiki/", "guides/"}) {
            pages.push_back(std::string(top) + "index.md");
            for (char c = 'a'; c <= 'z'; ++c) pages.push_back(fmt::format("{}in{}.md", top, c));
            for (int i = 0; i < 10; ++i) pages.push_back(fmt::format("{}x{}.md", top, i));
            for (const char* name : {"i", "in", "inde", "index-a", "indexes", "index.md", "index.mdx", "índice"})
                pages.push_back(std::string(top) + name + ".md");
            for (int i = 0; i < 30; ++i) pages.push_back(fmt::format("{}indice-{:02}.md", top, i));
        }
    }
    {
        auto& pages = add("accented names");
        const std::vector<std::string> starts = {"é", "ñ", "ó", "año", "añejo", "xé", "xñ", "e", "n"};
        for (const auto& start : starts)
            for (int i = 0; i < 25; ++i) pages.push_back(fmt::format("wiki/glossary/{}{:02}.md", start, i));
        for (int i = 0; i < 40; ++i) pages.push_back(fmt::format("wiki/ñandú/árbol-{:02}.md", i));
    }
    return shapes;
}

TEST(SidebarTest, EveryNoteIsReachedByTheLinksTheThemeRenders) {
    TempDir tmp;
    const fs::path docs = tmp.path() / "docs";
    for (const char* status : {"estado.md", "hallazgos.md", "preguntas.md"}) write_text(docs / status, "x");
    std::size_t most_rendered = 0;
    for (const auto& shape : base_shapes()) {
        SCOPED_TRACE(shape.name);
        std::set<std::string> pages = {"estado.md", "hallazgos.md", "preguntas.md", "index.md"};
        std::vector<fs::path> paths;
        PageTitles titles;
        for (const auto& page : shape.pages) {
            ASSERT_TRUE(pages.insert(page).second) << page;
            paths.push_back(docs / platform::path_from_utf8(page));
            titles.add(paths.back(), "Título de " + page);
        }
        const Sidebar sidebar = build_sidebar_of(docs, paths, false, titles);
        EXPECT_EQ(sidebar.pages, shape.pages.size() + 3);
        const testing::SidebarReach reach = testing::follow_sidebar(sidebar, pages);
        std::vector<std::string> unreached;
        for (const auto& page : shape.pages)
            if (!reach.reached.contains(page)) unreached.push_back(page);
        EXPECT_TRUE(unreached.empty()) << unreached.size() << " unreached, the first " << unreached.front();
        EXPECT_TRUE(reach.unlisted.empty())
            << reach.unlisted.size() << " not in their part, the first " << reach.unlisted.front();
        EXPECT_TRUE(reach.dead.empty()) << *reach.dead.begin();
        // Nothing the theme would leave out: no entry below the fifth level.
        for (const auto& part : sidebar.parts) {
            std::vector<std::string> all;
            for (const auto& group : part.groups) testing::rendered_links(group.items, -100, all);
            EXPECT_EQ(all.size(), testing::rendered_links(part).size()) << part.prefix;
        }
        most_rendered = std::max(most_rendered, reach.most_rendered);
        // A part renders about a listing for each level it shows, whatever
        // the size of the base.
        EXPECT_LE(reach.most_rendered, 6 * kSidebarFolderPages) << reach.most_rendered;
    }
    std::cout << "most links a part renders: " << most_rendered << "\n";
}

TEST(SidebarTest, LinkedPagesAndFoldersInsideAreLeftOut) {
    TempDir tmp;
    const fs::path docs = tmp.path() / "docs";
    write_text(tmp.path() / "outside/secret.md", "# Secreto\n");
    fs::create_directories(docs / "wiki");
    if (!testing::make_symlink(tmp.path() / "outside/secret.md", docs / "wiki/secret.md"))
        GTEST_SKIP() << testing::kNoSymlinks;
    if (!testing::make_symlink(tmp.path() / "outside", docs / "wiki/linked")) GTEST_SKIP() << testing::kNoSymlinks;
    EXPECT_TRUE(build_sidebar(docs, false).parts[0].groups.empty());
}

TEST(SidebarTest, Json) {
    EXPECT_EQ(write_sidebar_json(std::vector<SidebarGroup>{}), "[]");
    std::vector<SidebarGroup> groups = {
        {"Resumen", false, {{"Estado", "/estado", {}}}},
        {"Base de conocimiento", true, {{"Dice \"hola\" \\ adiós", "/wiki/a", {}}, {"B", "/wiki/b", {}}}},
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
    // Several parts: an object keyed by their prefixes; a folder's entry
    // carries its own entries.
    Sidebar keyed;
    keyed.parts.push_back({"/", {{"Resumen", false, {{"Estado", "/estado", {}}}}}});
    keyed.parts.push_back({"/wiki/a \"b\"/", {{"B", true, {{"A", "/wiki/a/", {{"X", "/wiki/a/x", {}}}}}}}});
    EXPECT_EQ(write_sidebar_json(keyed),
              "{\n"
              "  \"/\": [\n"
              "    {\n"
              "      \"text\": \"Resumen\",\n"
              "      \"collapsed\": false,\n"
              "      \"items\": [\n"
              "        {\n"
              "          \"text\": \"Estado\",\n"
              "          \"link\": \"/estado\"\n"
              "        }\n"
              "      ]\n"
              "    }\n"
              "  ],\n"
              "  \"/wiki/a \\\"b\\\"/\": [\n"
              "    {\n"
              "      \"text\": \"B\",\n"
              "      \"collapsed\": true,\n"
              "      \"items\": [\n"
              "        {\n"
              "          \"text\": \"A\",\n"
              "          \"link\": \"/wiki/a/\",\n"
              "          \"items\": [\n"
              "            {\n"
              "              \"text\": \"X\",\n"
              "              \"link\": \"/wiki/a/x\"\n"
              "            }\n"
              "          ]\n"
              "        }\n"
              "      ]\n"
              "    }\n"
              "  ]\n"
              "}");
    keyed.parts.resize(1);  // one part: the list, as the theme also takes it
    EXPECT_EQ(write_sidebar_json(keyed), write_sidebar_json(keyed.parts[0].groups));

    std::vector<SidebarGroup> bad = {{"G", false, {{"stem\xff", "/x", {}}}}};
    EXPECT_THROW(write_sidebar_json(bad), project::CoreError);
}

}  // namespace
}  // namespace zorv::site
