/*
 * Tests write_llms_txt and is_site_note against projects built by ProjectFixture, comparing the
 * exact bytes of llms.txt. A new file gets the header held in kHeader followed by the managed
 * region; later runs rewrite only that region and keep the user's text around it. Cases cover
 * section order and sorting, percent-encoding of file names, escaping that keeps titles and the
 * project name on their line and inside their link, skipping an unchanged write, error kinds for
 * bad files, and a symbolic link at llms.txt left untouched.
 */
#include "site/llms_txt.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "project/error.hpp"
#include "tests/support/project_fixture.hpp"
#include "tests/support/special_files.hpp"

namespace zorv::site {
namespace {

namespace fs = std::filesystem;
using testing::ProjectFixture;

// Creation text for a project named Demo plus the blank line before the region; tests that rename
// the project build their own header.
const std::string kHeader = "# Demo\n\n> Índice para LLMs generado por velmora-doc. Empieza por AGENTS.md.\n\n";

// Exclusion applies only to the top-level _templates and memory/sessions of the knowledge folder,
// matched by whole component.
TEST(LlmsTxtTest, IsSiteNote) {
    const fs::path k = "/r/knowledge";
    EXPECT_TRUE(is_site_note(k, k / "modules/auth.md"));
    EXPECT_TRUE(is_site_note(k, k / "memory/decisions.md"));
    // A sibling that merely starts with "sessions" is not excluded.
    EXPECT_TRUE(is_site_note(k, k / "memory/sessions-old/a.md"));
    EXPECT_FALSE(is_site_note(k, k / "memory/sessions/2026-01-01.md"));
    EXPECT_FALSE(is_site_note(k, k / "_templates/module.md"));
    EXPECT_TRUE(is_site_note(k, k / "modules/_templates/x.md"));  // only the top-level one
    EXPECT_FALSE(is_site_note(k, k / "_templates"));
    EXPECT_TRUE(is_site_note(k, k / "_templates.md"));
    // The path is not normalized first, so a "." component keeps the note listed.
    EXPECT_TRUE(is_site_note(k, k / "memory/./sessions/a.md"));  // compared name by name
    // A trailing empty component on the knowledge path still excludes templates.
    EXPECT_FALSE(is_site_note(k / "", k / "_templates/module.md"));
    // A note outside the knowledge folder is never excluded.
    EXPECT_TRUE(is_site_note(k, "elsewhere/_templates/x.md"));
}

// With no pages every section is skipped, yet both region markers are written with an empty line
// between them.
TEST(LlmsTxtTest, NewFileWithoutPagesHasAnEmptyRegion) {
    ProjectFixture fx;
    auto project = fx.open();
    write_llms_txt(project);
    EXPECT_EQ(fx.read("llms.txt"), kHeader + "<!-- velmora-doc:begin index -->\n\n<!-- velmora-doc:end index -->\n");
}

// Even with these settings off, the expected output below lists all three sections.
TEST(LlmsTxtTest, SectionsInOrderWithTitlesAndPaths) {
    ProjectFixture fx;
    fx.config.site.include_knowledge = false;  // read whatever the switches say
    fx.config.site.include_specs = false;
    fx.config.openspec.enabled = "false";
    auto project = fx.open();
    // Titles come from front matter or the first heading; a note with neither is shown by its file
    // stem, as "decisions" below. Sessions, templates and the PNG are left out.
    fx.write("knowledge/modules/auth.md", "---\ntitle: Autenticación\n---\n");
    fx.write("knowledge/00-overview.md", "# Visión general\n");
    fx.write("knowledge/memory/decisions.md", "x");
    fx.write("knowledge/memory/sessions/s1.md", "x");
    fx.write("knowledge/_templates/module.md", "x");
    fx.write("knowledge/image.png", "x");
    // Only folders named in DOC_SECTIONS are walked; pages sort by path, putting guides before
    // tutorials.
    fx.write("docs/tutorials/start.md", "# Empezar\n");
    fx.write("docs/guides/setup.md", "# Instalar\n");
    fx.write("docs/wiki/copy.md", "x");  // the site's copies are not listed
    fx.write("docs/notes/other.md", "x");
    // Every Markdown file under specs counts, so notes.md is listed and sorts before spec.md.
    fx.write("openspec/specs/auth/spec.md", "# Auth\n");
    fx.write("openspec/specs/auth/notes.md", "x");
    write_llms_txt(project);
    // Sections are separated by a blank line, but the last item is followed directly by the end
    // marker because the index is right-trimmed.
    EXPECT_EQ(fx.read("llms.txt"), kHeader +
                                       "<!-- velmora-doc:begin index -->\n"
                                       "## Conocimiento\n\n"
                                       "- [Visión general](knowledge/00-overview.md)\n"
                                       "- [decisions](knowledge/memory/decisions.md)\n"
                                       "- [Autenticación](knowledge/modules/auth.md)\n\n"
                                       "## Documentación\n\n"
                                       "- [Instalar](docs/guides/setup.md)\n"
                                       "- [Empezar](docs/tutorials/start.md)\n\n"
                                       "## Especificaciones\n\n"
                                       "- [notes](openspec/specs/auth/notes.md)\n"
                                       "- [Auth](openspec/specs/auth/spec.md)\n"
                                       "<!-- velmora-doc:end index -->\n");
}

// The percent sign itself is encoded as %25, so "f%20x.md" cannot collide with "f x.md"; "#", "?"
// and parentheses are encoded so they cannot end the link target. Order follows the raw name
// bytes: "#" before "(", space before "%".
TEST(LlmsTxtTest, FileNamesAreEncodedInTheLinks) {
    ProjectFixture fx;
    auto project = fx.open();
    fx.write("knowledge/f x.md", "# Con espacio\n");
    fx.write("knowledge/f%20x.md", "# Con por ciento\n");
    // Writing fails where "?" is not allowed in file names, and the test then skips.
    try {
        fx.write("knowledge/a#b?.md", "# Almohadilla\n");
    } catch (const std::exception&) {
        GTEST_SKIP() << "the system forbids \"?\" in file names (Windows)";
    }
    fx.write("knowledge/a(b).md", "# Paréntesis\n");
    write_llms_txt(project);
    EXPECT_EQ(fx.read("llms.txt"), kHeader +
                                       "<!-- velmora-doc:begin index -->\n"
                                       "## Conocimiento\n\n"
                                       "- [Almohadilla](knowledge/a%23b%3F.md)\n"
                                       "- [Paréntesis](knowledge/a%28b%29.md)\n"
                                       "- [Con espacio](knowledge/f%20x.md)\n"
                                       "- [Con por ciento](knowledge/f%2520x.md)\n"
                                       "<!-- velmora-doc:end index -->\n");
}

// The project name and a title carry line breaks, control characters and region marker text, all
// of which must stay inert.
TEST(LlmsTxtTest, TitlesAndProjectNameCannotLeaveTheirLine) {
    ProjectFixture fx;
    fx.config.project.name = "Demo\n<!-- velmora-doc:begin index -->\x1b]0;t\x07";
    auto project = fx.open();
    // A title that closes the region and opens another one, then colours and
    // reverses what follows.
    fx.write("knowledge/a.md",
             "---\ntitle: \"A\\n<!-- velmora-doc:end index -->\\nfuera\\n<!-- velmora-doc:begin index -->"
             "\\x1b[31m\\u202Eb\"\n---\n");
    write_llms_txt(project);
    // The name passes through escape_control_chars and then markdown_literal_text, so the
    // backslashes added for controls are doubled and characters such as "<", ":", "{" and ";"
    // become entities, leaving no marker text to match.
    const std::string header =
        "# Demo\\\\n&lt;!-- velmora-doc&#58;begin index -->\\\\u&#123;1b}\\]0&#59;t\\\\u&#123;7}\n\n"
        "> Índice para LLMs generado por velmora-doc. Empieza por AGENTS.md.\n\n";
    // In a title only controls and brackets are escaped; the injected marker text stays but sits
    // inside the item's line instead of on lines of its own.
    EXPECT_EQ(fx.read("llms.txt"),
              header +
                  "<!-- velmora-doc:begin index -->\n## Conocimiento\n\n"
                  "- [A\\n<!-- velmora-doc:end index -->\\nfuera\\n<!-- velmora-doc:begin index -->"
                  "\\u{1b}\\[31m\\u{202e}b](knowledge/a.md)\n"
                  "<!-- velmora-doc:end index -->\n");
    // Once the note is gone the region is still one and is emptied.
    fs::remove(fx.root / "knowledge/a.md");
    // After the note is removed, the rerun finds a single region and empties it, showing the
    // escaped markers were not taken as real ones.
    write_llms_txt(project);
    EXPECT_EQ(fx.read("llms.txt"), header + "<!-- velmora-doc:begin index -->\n\n<!-- velmora-doc:end index -->\n");
}

// As the cases show, brackets and lone backticks that could close the link are escaped, backtick
// pairs with their contents are kept as code, and a trailing backslash is doubled.
TEST(LlmsTxtTest, TitlesStayInsideTheirLinkAndKeepTheirJoiners) {
    ProjectFixture fx;
    fx.config.project.name = "Demo \u2066x\u2069\uFEFF";
    auto project = fx.open();
    struct Case {
        const char* title;  // as the note's heading
        const char* line;
    } cases[] = {
        // clang-format off
        {"B]] [[x|y]] | z",             "- [B\\]\\] \\[\\[x|y\\]\\] | z](knowledge/a.md)"},
        {"a](../secreto.md) `x",        "- [a\\](../secreto.md) \\`x](knowledge/b.md)"},
        {"Uso de `Vec<T>` y `v[0]`",    "- [Uso de `Vec<T>` y `v[0]`](knowledge/c.md)"},
        {"C:\\",                        "- [C:\\\\](knowledge/d.md)"},
        // Joiners and the zero-width space are text; marks that reorder are not.
        {"👨\u200D💻 می\u200Cخواهم a\u200Bb", "- [👨\u200D💻 می\u200Cخواهم a\u200Bb](knowledge/e.md)"},
        {"x\u200Fy\u202Ez\uFEFF",        "- [x\\u{200f}y\\u{202e}z\\u{feff}](knowledge/f.md)"},
        // clang-format on
    };
    std::string expected = "<!-- velmora-doc:begin index -->\n## Conocimiento\n\n";
    // Files are named a, b, c… in array order, so the sorted listing matches the order of the
    // cases.
    char name = 'a';
    for (const auto& c : cases) {
        fx.write(std::string("knowledge/") + name++ + ".md", std::string("# ") + c.title + "\n");
        expected += std::string(c.line) + "\n";
    }
    write_llms_txt(project);
    EXPECT_EQ(fx.read("llms.txt"),
              "# Demo \\\\u&#123;2066}x\\\\u&#123;2069}\\\\u&#123;feff}\n\n"
              "> Índice para LLMs generado por velmora-doc. Empieza por AGENTS.md.\n\n" +
                  expected + "<!-- velmora-doc:end index -->\n");
}

// The old region is found even though its markers use another prefix, and is rewritten with the
// current markers; the CRLF before it and the missing final newline after it are kept byte for
// byte.
TEST(LlmsTxtTest, UserTextSurvivesAndUnchangedFileIsNotWritten) {
    ProjectFixture fx;
    auto project = fx.open();
    fx.write("knowledge/a.md", "# A\n");
    const std::string before =
        "Mi texto\r\n\n<!-- tarnel-doc:begin index -->\nviejo\n<!-- tarnel-doc:end index -->\nfin sin salto";
    fx.write("llms.txt", before);
    write_llms_txt(project);
    const std::string expected =
        "Mi texto\r\n\n<!-- velmora-doc:begin index -->\n## Conocimiento\n\n- [A](knowledge/a.md)\n"
        "<!-- velmora-doc:end index -->\nfin sin salto";
    EXPECT_EQ(fx.read("llms.txt"), expected);

    // Whole seconds, which every file system keeps exactly.
    auto old = std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now() - std::chrono::hours(24));
    // Setting an old time and rerunning shows that no write happens when the text is unchanged.
    fs::last_write_time(fx.root / "llms.txt", old);
    write_llms_txt(project);
    EXPECT_EQ(fs::last_write_time(fx.root / "llms.txt"), old);
    EXPECT_EQ(fx.read("llms.txt"), expected);
}

// Invalid UTF-8 gives a CoreError, broken markers a Validation error with the file left as it was,
// and a folder named llms.txt an Io error.
TEST(LlmsTxtTest, Failures) {
    ProjectFixture fx;
    auto project = fx.open();
    // Not UTF-8: Io, nothing written.
    fx.write("llms.txt", "\xff\xfe#\0");
    EXPECT_THROW(write_llms_txt(project), project::CoreError);
    // Broken markers: the region error, nothing written.
    const std::string broken = "<!-- velmora-doc:begin index -->\nx\n";
    fx.write("llms.txt", broken);
    try {
        write_llms_txt(project);
        FAIL() << "expected an error";
    } catch (const project::CoreError& e) {
        EXPECT_EQ(e.kind(), project::CoreErrorKind::Validation);
    }
    EXPECT_EQ(fx.read("llms.txt"), broken);
    // A folder by that name.
    fs::remove(fx.root / "llms.txt");
    fs::create_directories(fx.root / "llms.txt");
    try {
        write_llms_txt(project);
        FAIL() << "expected an error";
    } catch (const project::CoreError& e) {
        EXPECT_EQ(e.kind(), project::CoreErrorKind::Io);
    }
}

// A symbolic link at llms.txt yields a notice on standard error; neither the link nor its target
// outside the project changes.
TEST(LlmsTxtTest, LinkAtTheNameIsSkippedAndItsTargetKept) {
    ProjectFixture fx;
    auto project = fx.open();
    testing::write_text(fx.tmp() / "outside.txt", "ajeno\n");
    if (!testing::make_symlink(fx.tmp() / "outside.txt", fx.root / "llms.txt")) GTEST_SKIP() << testing::kNoSymlinks;
    ::testing::internal::CaptureStderr();
    write_llms_txt(project);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "aviso: se omite llms.txt: es un enlace simbólico\n");
    EXPECT_EQ(testing::read_text(fx.tmp() / "outside.txt"), "ajeno\n");
    EXPECT_TRUE(fs::is_symlink(fx.root / "llms.txt"));
}

}  // namespace
}  // namespace zorv::site
