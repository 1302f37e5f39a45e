/*
 * Tests write_section_indexes and is_section_index_page against a scratch repository.
 * KnowledgeFixture builds one knowledge folder with notes in several sections, plus files that
 * must not be listed. Each test calls write_section_indexes on that tree and compares the pages
 * byte for byte, or the paths returned, the stderr notice or the error thrown. age_all backdates
 * files so that an unchanged modification time after a second run shows that a page was not
 * rewritten. The last test checks the path classification on its own, with no files on disk.
 */
#include "knowledge/section_index.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "knowledge/validate.hpp"
#include "platform/path_text.hpp"
#include "project/error.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/special_files.hpp"

namespace zorv::knowledge {
namespace {

namespace fs = std::filesystem;
using zorv::testing::read_text;
using zorv::testing::TempDir;
using zorv::testing::write_text;

using Paths = std::vector<std::string>;

// Wraps YAML lines in a front matter block followed by a body heading. The yaml argument must end
// in "\n" so that the closing "---" starts its own line.
std::string index_note(const std::string& yaml) { return "---\n" + yaml + "---\n\n# Cuerpo\n"; }

// A fresh tree per test under a temporary folder. modules holds three listable notes whose names
// differ only by case, plus a non-.md file and a nested note that must stay out of the list.
// findings mixes severity and state values and adds one note with unparseable front matter. tests
// holds only a user-written index page, and memory has no index page at all.
struct KnowledgeFixture {
    TempDir tmp;
    fs::path root = tmp.path() / "repo";
    fs::path kb = root / "knowledge";
    KnowledgeFixture() {
        write_text(kb / "modules" / "b.md", index_note("title: Bravo\n"));
        write_text(kb / "modules" / "a.md", index_note("title: Autenticación\n"));
        write_text(kb / "modules" / "B.md", index_note("id: mod-x\n"));  // no title: the stem
        write_text(kb / "modules" / "notes.txt", "not a note\n");
        write_text(kb / "modules" / "old" / "deep.md", index_note("title: Deep\n"));  // subfolders are not entered
        write_text(kb / "findings" / "sql.md", index_note("title: Inyección SQL\nseverity: high\n"));
        write_text(kb / "findings" / "xss.md", index_note("title: XSS\nseverity: low\nstate: resolved\n"));
        write_text(kb / "findings" / "num.md", index_note("title: Num\nseverity: 3\n"));
        // The front matter here is not valid YAML; the expected findings page still lists this
        // note, under its stem and with no suffix.
        write_text(kb / "findings" / "broken.md", "---\ntitle: [unclosed\n---\n");
        write_text(kb / "tests" / "index.md", "user page\n");  // only index.md: left alone
        write_text(kb / "memory" / "facts.md", index_note("title: Hechos\n"));
    }
    // Modification time of a path relative to the knowledge folder, compared before and after a
    // run.
    fs::file_time_type mtime(const std::string& rel) const { return fs::last_write_time(kb / rel); }
};

// Sets every regular file 48 hours into the past, so a rewrite during the next run would show a
// newer time. Symbolic links are skipped so that their targets are not touched.
void age_all(const fs::path& dir) {
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file() && !e.is_symlink()) {
            fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::hours(48));
        }
    }
}

TEST(SectionIndex, CreatesPagesWithTheirLists) {
    KnowledgeFixture f;
    // The expected modules list needs B.md and b.md to be separate files, which a case-blind file
    // system cannot hold.
    if (!testing::names_differ_by_case(f.root)) GTEST_SKIP() << testing::kCaseBlindNames;
    auto written = write_section_indexes(f.root, "knowledge", "wikilink");
    // Only two pages are written. tests already holds its index.md, which stays as the user wrote
    // it, memory gets no page, and sections without a folder are ignored. The order of the
    // returned paths follows the section order, modules before findings.
    EXPECT_EQ(written, (Paths{"knowledge/modules/index.md", "knowledge/findings/index.md"}));
    // A created page has front matter with id moc-<folder>, type moc, the section title and status
    // draft, then a heading and the managed region. Items sort byte-wise, so "B" comes before "a"
    // and "b". B.md has no title and shows its stem, and neither notes.txt nor old/deep.md
    // appears.
    EXPECT_EQ(read_text(f.kb / "modules" / "index.md"),
              "---\nid: moc-modules\ntype: moc\ntitle: Módulos\nstatus: draft\n---\n\n# Módulos\n"
              "\n<!-- velmora-doc:begin index -->\n"
              "- [[modules/B|B]]\n"
              "- [[modules/a|Autenticación]]\n"
              "- [[modules/b|Bravo]]\n"
              "<!-- velmora-doc:end index -->\n");
    // A finding with a severity gets " — severity · state" after its link, and a missing state
    // reads "open" (sql). num, with the numeric severity 3, and broken get no suffix.
    EXPECT_EQ(read_text(f.kb / "findings" / "index.md"),
              "---\nid: moc-findings\ntype: moc\ntitle: Hallazgos\nstatus: draft\n---\n\n# Hallazgos\n"
              "\n<!-- velmora-doc:begin index -->\n"
              "- [[findings/broken|broken]]\n"
              "- [[findings/num|Num]]\n"
              "- [[findings/sql|Inyección SQL]] — high · open\n"
              "- [[findings/xss|XSS]] — low · resolved\n"
              "<!-- velmora-doc:end index -->\n");
    EXPECT_EQ(read_text(f.kb / "tests" / "index.md"), "user page\n");
    // Running never creates a folder for a section that is absent.
    EXPECT_FALSE(fs::exists(f.kb / "decisions"));
    EXPECT_FALSE(fs::exists(f.kb / "memory" / "index.md"));
}

TEST(SectionIndex, RelativeLinks) {
    KnowledgeFixture f;
    write_section_indexes(f.root, "knowledge", "relative");
    auto text = read_text(f.kb / "findings" / "index.md");
    EXPECT_NE(text.find("- [Inyección SQL](./sql.md) — high · open\n"), std::string::npos) << text;
}

TEST(SectionIndex, RelativeLinksEncodeTheFileName) {
    KnowledgeFixture f;
    for (const char* name : {"f x", "f%20x", "a(b)#1"}) {
        write_text(f.kb / "findings" / (std::string(name) + ".md"), "---\ntitle: T\n---\n");
    }
    write_section_indexes(f.root, "knowledge", "relative");
    auto text = read_text(f.kb / "findings" / "index.md");
    // Link targets are percent-encoded: a space becomes %20, and a literal "%" becomes %25, so
    // "f%20x" yields f%2520x. "(", ")" and "#" are encoded too.
    for (const char* link : {"- [T](./f%20x.md)\n", "- [T](./f%2520x.md)\n", "- [T](./a%28b%29%231.md)\n"}) {
        EXPECT_NE(text.find(link), std::string::npos) << link << "\n" << text;
    }
}

// A wikilink's target is trimmed, then loses its ".md": a name ending in
// white space keeps its extension in the link, other names keep their link.
TEST(SectionIndex, ANameEndingInWhiteSpaceKeepsItsExtension) {
    KnowledgeFixture f;
    // Cases: a trailing space, a no-break space on both ends, an inner space and a leading space.
    // Only the first two end in white space and so keep ".md" in their link.
    for (const char* name : {"final ", "\u00A0nbsp\u00A0", "a b", " lead"}) {
        write_text(f.kb / "findings" / platform::path_from_utf8(std::string(name) + ".md"), "---\ntitle: T\n---\n");
    }
    write_section_indexes(f.root, "knowledge", "wikilink");
    const auto text = read_text(f.kb / "findings" / "index.md");
    for (const char* line : {"- [[findings/final .md|T]]\n", "- [[findings/\u00A0nbsp\u00A0.md|T]]\n",
                             "- [[findings/a b|T]]\n", "- [[findings/ lead|T]]\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
}

// Each case gives a YAML title and the list line expected in each style. "<" becomes &lt; in both
// styles, and a balanced code span is kept as written. In relative links, brackets and a stray
// backtick are backslash-escaped; in wikilinks they become numeric character references, so the
// title can never end or start a link.
TEST(SectionIndex, TitlesAreTextInsideTheirOneLink) {
    struct Case {
        const char* yaml_title;
        const char* relative;
        const char* wikilink;
    } cases[] = {
        // clang-format off
        {"\"Caja <div> y </title>\"",
         "- [Caja &lt;div> y &lt;/title>](./x.md)",
         "- [[modules/x|Caja &lt;div> y &lt;/title>]]"},
        // Code is written as it is read.
        {"\"Uso de `Vec<T>` en código\"",
         "- [Uso de `Vec<T>` en código](./x.md)",
         "- [[modules/x|Uso de `Vec<T>` en código]]"},
        // A title can neither close its link nor open another.
        {"\"B]] [[x|y]] | z\"",
         "- [B\\]\\] \\[\\[x|y\\]\\] | z](./x.md)",
         "- [[modules/x|B&#93;&#93; &#91;&#91;x|y&#93;&#93; | z]]"},
        {"'a](../../secreto.md) `<b>'",
         "- [a\\](../../secreto.md) \\`&lt;b>](./x.md)",
         "- [[modules/x|a&#93;(../../secreto.md) &#96;&lt;b>]]"},
        {"\"C:\\\\\"",
         "- [C:\\\\](./x.md)",
         "- [[modules/x|C:\\\\]]"},
        // clang-format on
    };
    for (const char* style : {"relative", "wikilink"}) {
        for (const auto& c : cases) {
            // A fresh fixture per case, so x.md is the only note that changes between runs.
            KnowledgeFixture f;
            write_text(f.kb / "modules" / "x.md", std::string("---\ntitle: ") + c.yaml_title + "\n---\n");
            write_section_indexes(f.root, "knowledge", style);
            const auto text = read_text(f.kb / "modules" / "index.md");
            const bool relative = std::string(style) == "relative";
            EXPECT_NE(text.find(std::string(relative ? c.relative : c.wikilink) + "\n"), std::string::npos)
                << style << "\n"
                << text;
            if (!relative) {
                // One link per listed note (B.md and b.md are one file where
                // names ignore case), each to its own note.
                std::size_t items = 0;
                // Counts list items by the lines that begin with "- [[".
                for (auto at = text.find("\n- [["); at != std::string::npos; at = text.find("\n- [[", at + 1)) ++items;
                // extract_wikilinks must find exactly one link per item, so no title text adds a
                // link or merges two.
                EXPECT_EQ(extract_wikilinks(text).size(), items) << text;
                // x, a and b are always listed, and B too where names keep their case.
                EXPECT_GE(items, 3u);
                // Every target stays inside modules/, even for the title that contains
                // "../../secreto.md".
                for (const auto& link : extract_wikilinks(text)) EXPECT_TRUE(link.starts_with("modules/")) << link;
            }
        }
    }
}

// The pages are backdated after the first run, so an equal modification time after the second run
// shows the page was not rewritten, even on coarse timestamps.
TEST(SectionIndex, SecondRunChangesNothing) {
    KnowledgeFixture f;
    write_section_indexes(f.root, "knowledge", "wikilink");
    age_all(f.kb);
    auto modules = f.mtime("modules/index.md");
    auto findings = f.mtime("findings/index.md");
    EXPECT_EQ(write_section_indexes(f.root, "knowledge", "wikilink"), Paths{});
    EXPECT_EQ(f.mtime("modules/index.md"), modules);
    EXPECT_EQ(f.mtime("findings/index.md"), findings);
}

// The user's own heading and paragraph, written with CRLF line ends, and a footer after the region
// all survive. The only change is the new item, placed just before the end marker.
TEST(SectionIndex, UpdatesOnlyTheRegion) {
    KnowledgeFixture f;
    write_section_indexes(f.root, "knowledge", "wikilink");
    auto page = f.kb / "modules" / "index.md";
    auto text = read_text(page);
    text.replace(text.find("# Módulos\n"), 10, "# Mis módulos\r\n\r\nTexto propio.\r\n");
    text += "\nPie de página.\n";
    write_text(page, text);
    write_text(f.kb / "modules" / "c.md", index_note("title: Charlie\n"));
    EXPECT_EQ(write_section_indexes(f.root, "knowledge", "wikilink"), Paths{"knowledge/modules/index.md"});
    auto updated = read_text(page);
    auto expected = text;
    expected.insert(expected.find("<!-- velmora-doc:end index -->"), "- [[modules/c|Charlie]]\n");
    EXPECT_EQ(updated, expected);
}

// With locked set in the front matter, the page is not reported, keeps its bytes and gets no
// region.
TEST(SectionIndex, LockedPageStaysByteIdentical) {
    KnowledgeFixture f;
    const std::string locked = "---\nid: moc-modules\nlocked: yes\n---\n\n# Módulos\n\n- viejo\n";
    write_text(f.kb / "modules" / "index.md", locked);
    auto written = write_section_indexes(f.root, "knowledge", "wikilink");
    EXPECT_EQ(written, Paths{"knowledge/findings/index.md"});
    EXPECT_EQ(read_text(f.kb / "modules" / "index.md"), locked);
}

// The page is a symbolic link to a file outside the root. It is skipped with a notice, the target
// keeps its text and the link remains. The test is skipped where symbolic links cannot be made.
TEST(SectionIndex, SymlinkedPageIsLeftAlone) {
    KnowledgeFixture f;
    auto outside = f.tmp.path() / "outside.md";
    write_text(outside, "fuera\n");
    if (!testing::make_symlink(outside, f.kb / "modules" / "index.md")) GTEST_SKIP() << testing::kNoSymlinks;
    ::testing::internal::CaptureStderr();
    auto written = write_section_indexes(f.root, "knowledge", "wikilink");
    auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(written, Paths{"knowledge/findings/index.md"});
    EXPECT_EQ(err, "aviso: se omite knowledge/modules/index.md: es un enlace simbólico\n");
    EXPECT_EQ(read_text(outside), "fuera\n");
    EXPECT_TRUE(fs::is_symlink(f.kb / "modules" / "index.md"));
}

// Two broken pages: bytes that are not UTF-8 after the front matter, and an end marker placed
// before its begin marker. Each raises a Validation error with the given message and leaves the
// page untouched.
TEST(SectionIndex, PageErrorsStopTheRun) {
    struct Case {
        std::string page;
        std::string message;  // "{}" stands for the page path
    } cases[] = {
        {"---\ntitle: x\n---\n\xFF\xFE\n",
         "{} no es UTF-8 válido; conviértelo a UTF-8 para que velmora-doc lo actualice (no se modificó)"},
        {"<!-- velmora-doc:end index -->\n<!-- velmora-doc:begin index -->\n",
         "marcadores de la región 'index' desbalanceados o duplicados (1 begin, 1 end): corrige el archivo a mano; "
         "no se modificó"},
    };
    for (const auto& c : cases) {
        KnowledgeFixture f;
        auto page = f.kb / "modules" / "index.md";
        write_text(page, c.page);
        try {
            write_section_indexes(f.root, "knowledge", "wikilink");
            ADD_FAILURE() << c.message;
        } catch (const project::CoreError& e) {
            EXPECT_EQ(e.kind(), project::CoreErrorKind::Validation);
            std::string expected = c.message;
            // The first "{}" is replaced by the page path in its native string form.
            if (auto at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, page.string());
            EXPECT_EQ(e.message(), expected);
        }
        EXPECT_EQ(read_text(page), c.page);
        // modules is processed before findings, so the error stops the run before the findings
        // page is created.
        EXPECT_FALSE(fs::exists(f.kb / "findings" / "index.md"));  // later sections not processed
    }
}

// A repository without a knowledge folder yields no pages and no exception.
TEST(SectionIndex, MissingKnowledgeFolderIsNotAnError) {
    TempDir tmp;
    EXPECT_EQ(write_section_indexes(tmp.path(), "knowledge", "wikilink"), Paths{});
}

// The comparison is lexical. "." and ".." segments and doubled separators still match, and a
// trailing separator on the knowledge path changes nothing. The file name must be exactly
// "index.md" in that case, directly inside a section folder that has a page.
TEST(SectionIndex, TellsTheIndexPagesOfTheSections) {
    const fs::path kb = "/p/repo/docs/kb";
    const struct {
        fs::path path;
        bool page;
    } cases[] = {
        {kb / "findings/index.md", true},
        {kb / "faq/index.md", true},
        {"/p/repo/docs/./kb/features/../features/index.md", true},
        {"/p/repo/docs/kb//tests/index.md", true},
        {kb / "findings/sql.md", false},
        {kb / "findings/old/index.md", false},  // a subfolder of a section
        {kb / "memory/index.md", false},        // no index page there
        {kb / "index.md", false},
        {kb / "findings/Index.md", false},
        {"/p/repo/knowledge/findings/index.md", false},  // another knowledge folder
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_section_index_page(kb, c.path), c.page) << c.path;
        EXPECT_EQ(is_section_index_page("/p/repo/docs/kb/", c.path), c.page) << "trailing separator: " << c.path;
    }
}

}  // namespace
}  // namespace zorv::knowledge
