/*
 * Tests the cache of page check verdicts, the lookups that flag source pages whose names the site
 * build cannot handle, and the plain text page wrapper. The verdict cache is keyed by a context
 * string built from the project's VitePress configuration, the VitePress install folder, its
 * version and the package lock beside it, so every test derives its expected context through the
 * same helper. Saving writes one JSON file under the docs cache folder, and loading with a
 * different context yields an empty set that still carries the asked context.
 */
#include "site/page_check.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "tests/support/project_fixture.hpp"

namespace zorv::site {
namespace {

namespace fs = std::filesystem;

// SetUp must write a config before opening the project, since the context reads the config file's
// contents.
class PageVerdictsTest : public ::testing::Test {
protected:
    void SetUp() override {
        fixture.write("docs/.vitepress/config.mts", "export default {}\n");
        project = fixture.open();
    }
    std::string context() const { return page_verdicts_context(project, vitepress, std::string("1.6.4")); }

    testing::ProjectFixture fixture;
    project::Project project;
    fs::path vitepress = fixture.tmp() / "node_modules/vitepress";
};

TEST_F(PageVerdictsTest, StoredVerdictsComeBackForTheirContextOnly) {
    PageVerdicts verdicts;
    verdicts.context = context();
    // Keys with accents, spaces and a quote check that names survive the JSON round trip
    // unchanged.
    verdicts.passed = {{"wiki/a.md", "h1"}, {"specs/é ñ.md", "h2"}};
    verdicts.failed = {{"wiki/b.md", {"h3", "Element is missing end tag.", true}},
                       {"wiki/c\"d.md", {"h4", "enlace roto: ./x", false}}};
    save_page_verdicts(project, verdicts);
    EXPECT_TRUE(fs::is_regular_file(fixture.root / "docs/.vitepress/cache/velmora-doc-paginas.json"));

    const PageVerdicts back = load_page_verdicts(project, context());
    EXPECT_EQ(back.context, context());
    EXPECT_EQ(back.passed, verdicts.passed);
    ASSERT_EQ(back.failed.size(), 2u);
    EXPECT_EQ(back.failed.at("wiki/b.md").reason, "Element is missing end tag.");
    EXPECT_TRUE(back.failed.at("wiki/b.md").alone);
    EXPECT_EQ(back.failed.at("wiki/c\"d.md").hash, "h4");
    EXPECT_FALSE(back.failed.at("wiki/c\"d.md").alone);

    // Another installation, version or configuration makes another context,
    // for which nothing is known.
    const std::string contexts[] = {
        page_verdicts_context(project, fixture.tmp() / "otro/vitepress", std::string("1.6.4")),
        page_verdicts_context(project, vitepress, std::string("1.6.3")),
        page_verdicts_context(project, vitepress, std::nullopt),
    };
    // Each context differs from the saved one, so the load keeps the asked context but finds no
    // verdicts.
    for (const auto& other : contexts) {
        EXPECT_NE(other, context());
        const PageVerdicts none = load_page_verdicts(project, other);
        EXPECT_EQ(none.context, other);
        EXPECT_TRUE(none.passed.empty());
        EXPECT_TRUE(none.failed.empty());
    }
    // Restoring the original config text restores the original context, so the context follows
    // file contents; adding config.ts beside config.mts still changes it.
    const std::string before = context();
    fixture.write("docs/.vitepress/config.mts", "export default { cleanUrls: true }\n");
    EXPECT_NE(context(), before);
    fixture.write("docs/.vitepress/config.mts", "export default {}\n");
    EXPECT_EQ(context(), before);
    fixture.write("docs/.vitepress/config.ts", "export default {}\n");
    EXPECT_NE(context(), before);
    // Another Vue or markdown-it beside the same VitePress.
    const std::string with_ts = context();
    // A package lock listing a Vue version next to the same VitePress folder also changes the
    // context.
    testing::write_text(fixture.tmp() / "node_modules/.package-lock.json", R"({"packages": {"vue": "3.5.13"}})");
    EXPECT_NE(context(), with_ts);
}

TEST_F(PageVerdictsTest, AFileNotOfThisFormIsNotRead) {
    const fs::path file = fixture.root / "docs/.vitepress/cache/velmora-doc-paginas.json";
    const std::string ctx = context();
    struct Case {
        std::string text;
        std::size_t passed;
        std::size_t failed;
    };
    // Every case that is not a form 1 object with this context yields nothing. In the mixed case,
    // "b.md": 3, "d.md" (no "alone") and "e.md" (a string) are dropped, leaving one passed and one
    // failed entry.
    const Case cases[] = {
        {"", 0, 0},
        {"no es JSON", 0, 0},
        {"[]", 0, 0},
        {R"({"form": 2, "context": ")" + ctx + R"(", "passed": {"a.md": "h"}})", 0, 0},
        {R"({"context": ")" + ctx + R"(", "passed": {"a.md": "h"}})", 0, 0},
        // Entries of the wrong shape are left out, the others kept.
        {R"({"form": 1, "context": ")" + ctx +
             R"(", "passed": {"a.md": "h", "b.md": 3}, "failed": {"c.md": {"hash": "h", "reason": "r", "alone": true},)"
             R"( "d.md": {"hash": "h", "reason": "r"}, "e.md": "x"}})",
         1, 1},
        {R"({"form": 1, "context": ")" + ctx + R"(", "passed": [], "failed": null})", 0, 0},
    };
    for (const auto& c : cases) {
        testing::write_text(file, c.text);
        const PageVerdicts verdicts = load_page_verdicts(project, ctx);
        EXPECT_EQ(verdicts.passed.size(), c.passed) << c.text;
        EXPECT_EQ(verdicts.failed.size(), c.failed) << c.text;
    }
    // A folder in its place reads as nothing known.
    fs::remove(file);
    // A directory at the file's path must load as empty rather than fail.
    fs::create_directories(file);
    EXPECT_TRUE(load_page_verdicts(project, ctx).passed.empty());
}

TEST_F(PageVerdictsTest, PagesTooLongForTheBuildsFileNamesAreNamed) {
    // "guides_<name>.md.<hash>.lean.js" holds 255 bytes with a name of 228.
    fixture.write("docs/guides/" + std::string(228, 'n') + ".md", "# Cabe\n");
    // One byte over the 228-byte limit, so this page is flagged while the 228-byte one is not.
    fixture.write("docs/guides/" + std::string(229, 'm') + ".md", "# Larga\n");
    fixture.write("docs/" + std::string(100, 'a') + "/" + std::string(100, 'b') + "/c.md", "# Cabe\n");
    // Folder names join into the module name, so a 40-byte file under two 100-byte folders is
    // flagged, while "c.md" under the same folders fits.
    fixture.write("docs/" + std::string(100, 'a') + "/" + std::string(100, 'b') + "/" + std::string(40, 'c') + ".md",
                  "# Honda\n");
    // The "_"s that open the module name are dropped.
    fixture.write("docs/__/" + std::string(233, 'u') + ".md", "# Cabe\n");
    // Pages under node_modules and the VitePress cache are never checked, even with 240-byte
    // names.
    fixture.write("docs/node_modules/p/" + std::string(240, 'p') + ".md", "# Paquete\n");
    fixture.write("docs/.vitepress/cache/" + std::string(240, 'q') + ".md", "# Caché\n");
    std::vector<std::string> pages = pages_named_too_long(project);
    std::sort(pages.begin(), pages.end());
    EXPECT_EQ(pages, (std::vector<std::string>{"docs/" + std::string(100, 'a') + "/" + std::string(100, 'b') + "/" +
                                                   std::string(40, 'c') + ".md",
                                               "docs/guides/" + std::string(229, 'm') + ".md"}));
    // Long names are reported only as too long, not as unbuildable.
    EXPECT_TRUE(pages_named_unbuildable(project).empty());
}

TEST(PlainTextPage, ShowsTheTextAsWritten) {
    // CRLF becomes LF, and "<", ">" and "&" are escaped; "{{ x }}" stays as written because v-pre
    // stops Vue from interpolating it.
    EXPECT_EQ(plain_text_page("# T\r\n<b> & {{ x }}"), "<pre v-pre>\n# T\n&lt;b&gt; &amp; {{ x }}\n</pre>\n");
    EXPECT_EQ(plain_text_page(""), "<pre v-pre>\n</pre>\n");
}

#ifndef _WIN32
// Only POSIX names can hold a backslash.
TEST_F(PageVerdictsTest, PagesWhoseNamesVitePressCannotBuildAreNamed) {
    fixture.write("docs/guides/a\\b.md", "# A\n");
    fixture.write("docs/ref\\x/c.md", "# C\n");
    fixture.write("docs/guides/bien.md", "# Bien\n");
    // Only Markdown pages count: a backslash in a .txt name is ignored, as are pages under
    // node_modules and the cache.
    fixture.write("docs/guides/nota\\.txt", "no es una página\n");
    fixture.write("docs/node_modules/p\\q.md", "# Paquete\n");
    fixture.write("docs/.vitepress/cache/r\\s.md", "# Caché\n");
    std::vector<std::string> pages = pages_named_unbuildable(project);
    std::sort(pages.begin(), pages.end());
    EXPECT_EQ(pages, (std::vector<std::string>{"docs/guides/a\\b.md", "docs/ref\\x/c.md"}));

    fs::remove(fixture.root / "docs/guides/a\\b.md");
    fs::remove_all(fixture.root / "docs/ref\\x");
    // Once both pages are removed, including the folder whose own name holds the backslash,
    // nothing is reported.
    EXPECT_TRUE(pages_named_unbuildable(project).empty());
}
#endif

}  // namespace
}  // namespace zorv::site
