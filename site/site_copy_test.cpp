#include "site/site_copy.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/path_text.hpp"
#include "tests/support/project_fixture.hpp"
#include "util/hash.hpp"

namespace zorv::site {
namespace {

TEST(SiteCopy, OrdersToImportFilesStayText) {
    struct Case {
        std::string_view text;
        std::string_view copied;
    };
    // clang-format off
    const Case cases[] = {
        {"<!--@include: ../../velmora-doc.toml-->\n",      "<!--\u2060@include: ../../velmora-doc.toml-->\n"},
        {"`<!-- @include: a.md -->` y ```\n<!--\n\t@include:b-->\n```\n",
         "`<!--\u2060 @include: a.md -->` y ```\n<!--\u2060\n\t@include:b-->\n```\n"},
        {"<!--\u3000@include: a-->",                          "<!--\u2060\u3000@include: a-->"},  // any white space
        {"<!-- nota -->\n<!-- @includes: a -->\n",          "<!-- nota -->\n<!-- @includes: a -->\n"},
        {"<<< ../../secret.txt\n",                          "<\u2060<< ../../secret.txt\n"},
        {"   <<< @/a.js\n> <<< b\n- <<< c\n1. <<< d\n[^1]: <<< e\n",
         "   <\u2060<< @/a.js\n> <\u2060<< b\n- <\u2060<< c\n1. <\u2060<< d\n[^1]: <\u2060<< e\n"},
        {"cat <<<\"$x\"\n    a <<< b\n",                    "cat <<<\"$x\"\n    a <<< b\n"},  // not a line's start
        {"a\r<<< b\r\n<<< c",                              "a\r<\u2060<< b\r\n<\u2060<< c"},  // "\r" ends a line too
        {"sin órdenes\n",                                   "sin órdenes\n"},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(keep_file_imports_as_text(std::string(c.text)), c.copied) << c.text;
}

namespace fs = std::filesystem;

// The names of a folder's entries, in byte order.
std::vector<std::string> entry_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(platform::utf8_of(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

// Moves `from` to `to` through a third name, so that a rename in case only
// takes effect where names ignore case.
void rename_in_case(const fs::path& from, const fs::path& to) {
    const fs::path between = from.parent_path() / "renombrando";
    fs::rename(from, between);
    fs::rename(between, to);
}

// A note or folder renamed in case only is published under its new name by
// the next copy, on systems whose names ignore case as on the others.
TEST(SiteCopy, ANameChangedInCaseOnlyIsPublishedUnderTheNewName) {
    testing::ProjectFixture fx;
    fx.write("knowledge/Nota.md", "# Nota\n");
    fx.write("knowledge/Guias/Uno.md", "# Uno\n");
    fx.write("knowledge/Guias/dos.md", "# Dos\n");
    const auto project = fx.open();
    const fs::path wiki = wiki_dir(project);
    auto copy = [&] {
        std::vector<std::string> unresolved;
        std::vector<fs::path> pages;
        prepare_generated_dir(project, wiki);
        copy_knowledge_to_site(project, wiki, unresolved, pages);
        finish_generated_dir(project, wiki, pages);
    };
    copy();
    const fs::path knowledge = fx.root / "knowledge";
    rename_in_case(knowledge / "Nota.md", knowledge / "nota.md");
    rename_in_case(knowledge / "Guias", knowledge / "guias");
    rename_in_case(knowledge / "guias/Uno.md", knowledge / "guias/uno.md");
    fx.write("knowledge/guias/dos.md", "# Dos, otra vez\n");
    copy();
    std::vector<std::string> top = entry_names(wiki);
    std::erase_if(top, [](const std::string& name) { return name.starts_with('.'); });
    EXPECT_EQ(top, (std::vector<std::string>{"guias", "nota.md"}));
    EXPECT_EQ(entry_names(wiki / "guias"), (std::vector<std::string>{"dos.md", "uno.md"}));
    EXPECT_EQ(fx.read("docs/wiki/nota.md"), "::: v-pre\n\n# Nota\n");
    EXPECT_EQ(fx.read("docs/wiki/guias/uno.md"), "::: v-pre\n\n# Uno\n");
    EXPECT_EQ(fx.read("docs/wiki/guias/dos.md"), "::: v-pre\n\n# Dos, otra vez\n");
}

// Each entry's link with its text, the entries inside others' included.
void sidebar_texts(const std::vector<SidebarItem>& items, std::multimap<std::string, std::string>& out) {
    for (const auto& item : items) {
        out.emplace(item.link, item.text);
        sidebar_texts(item.items, out);
    }
}

// A note without a title or heading is shown in the sidebar by its own name,
// whatever name its page is served under; its entry links to the page as
// served. The sidebar reads the pages from the folder walk, which spells
// their paths otherwise than the copy on Windows ("wiki/a" against
// "wiki\a"); a page read again would give the served name.
TEST(SiteCopy, APageIsShownByItsNotesNameWhateverNameItIsServedUnder) {
    testing::ProjectFixture fx;
    // Names apart by their case alone need a file system that keeps them apart.
    fx.write("probe/A", "");
    const bool cases_apart = !fs::exists(fx.root / "probe/a");
    // Two names the site's build would keep as one, whose strict form is
    // too long for the build's files: one keeps its name, the other is
    // served under a short name.
    const std::string kept_name(90, '&');
    const std::string long_name(90, '+');
    std::string long_page = "largo/";
    for (int i = 0; i < 71; ++i) long_page += "~2B";
    long_page += "~~" + util::hash_bytes("largo/" + long_name).substr(0, 8);

    struct Case {
        std::string note;  // below knowledge, without ".md"
        std::string text;  // the note's text
        std::string link;  // its entry's link
        std::string shown;
    };
    // clang-format off
    std::vector<Case> cases = {
        {"a#b",               "Sin título.\n",         "/wiki/a~23b",                   "a#b"},
        {"C#",                "",                      "/wiki/C~23",                    "C#"},
        {"notas/h#1",         "## Solo un apartado\n", "/wiki/notas/h~231",             "h#1"},
        {"ñandú/50% más",     "Texto.\n",              "/wiki/ñandú/50~25%20más",       "50% más"},
        {"largo/" + kept_name, "Texto.\n",             "/wiki/largo/" + kept_name,      kept_name},
        {"largo/" + long_name, "Texto.\n",             "/wiki/" + long_page,            long_name},
        // A title or heading is shown before any name.
        {"notas/h#2",         "# Encabezado\n",        "/wiki/notas/h~232",             "Encabezado"},
        {"notas/t#",          "---\ntitle: T\n---\n",  "/wiki/notas/t~23",              "T"},
    };
    if (cases_apart) {
        cases.push_back({"Nota",              "",                      "/wiki/~4Eota",                  "Nota"});
        cases.push_back({"nota",              "",                      "/wiki/nota",                    "nota"});
    } else {
        std::printf("[  SKIPPED ] \"Nota\" beside \"nota\": the file system takes them for one name\n");
    }
    // clang-format on
    for (const auto& c : cases)
        testing::write_text(fx.root / platform::path_from_utf8("knowledge/" + c.note + ".md"), c.text);
    const auto project = fx.open();
    const fs::path wiki = wiki_dir(project);
    std::vector<std::string> unresolved;
    std::vector<fs::path> pages;
    PageTitles titles;
    prepare_generated_dir(project, wiki);
    ASSERT_EQ(copy_knowledge_to_site(project, wiki, unresolved, pages, &titles), cases.size());
    finish_generated_dir(project, wiki, pages);
    // The copy of the long note has a path longer than the system's 260 characters.
    EXPECT_GT(platform::utf8_of(wiki / platform::path_from_utf8(long_page + ".md")).size(), 260u);

    const Sidebar sidebar = build_sidebar(project::docs_path(project), false, titles);
    std::multimap<std::string, std::string> shown;
    for (const auto& part : sidebar.parts)
        for (const auto& group : part.groups) sidebar_texts(group.items, shown);
    // The entry of a folder may link to the first page it lists, under the folder's name.
    for (const auto& c : cases) {
        const auto [first, last] = shown.equal_range(c.link);
        EXPECT_TRUE(std::any_of(first, last, [&](const auto& entry) { return entry.second == c.shown; }))
            << c.note << ": " << (first == last ? "no entry" : first->second);
    }
    for (const auto& [link, text] : shown) EXPECT_EQ(text.find('~'), std::string::npos) << link << ": " << text;
}

}  // namespace
}  // namespace zorv::site
