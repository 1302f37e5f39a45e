#include "site/site_copy.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/path_text.hpp"
#include "tests/support/project_fixture.hpp"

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
    EXPECT_EQ(fx.read("docs/wiki/nota.md"), "::: v-pre\n# Nota\n");
    EXPECT_EQ(fx.read("docs/wiki/guias/uno.md"), "::: v-pre\n# Uno\n");
    EXPECT_EQ(fx.read("docs/wiki/guias/dos.md"), "::: v-pre\n# Dos, otra vez\n");
}

}  // namespace
}  // namespace zorv::site
