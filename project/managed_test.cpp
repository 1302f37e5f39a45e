/*
 * Tests the managed-region functions against tables of input and expected results: the in-memory
 * update of region x, its idempotence, the marker position and recognition helpers, and the
 * file-level update with its outcomes, notices and refusals. Text cases compare the whole
 * resulting text, or the error kind and exact message when the update is refused. File cases each
 * get a fresh temporary folder with a root below it, so that links and paths outside the root can
 * sit next to it. After each call the file is read back, which shows that a refused or skipped
 * update left it as it was.
 */
#include "project/managed.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "project/error.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/special_files.hpp"

namespace zorv::project {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// B and E are the current begin and end markers of region x, and LB and LE are the same markers
// with the legacy prefix. BLOCK is region x holding NEW, as an update writes it.
const std::string B = "<!-- velmora-doc:begin x -->";
const std::string E = "<!-- velmora-doc:end x -->";
const std::string LB = "<!-- tarnel-doc:begin x -->";
const std::string LE = "<!-- tarnel-doc:end x -->";
const std::string BLOCK = B + "\nNEW\n" + E;

// The exact Validation message for broken markers of region x, with the counts the code reports.
// For example, broken(2, 1) is for two begin lines and one end line.
std::string broken(int begins, int ends) {
    return "marcadores de la región 'x' desbalanceados o duplicados (" + std::to_string(begins) + " begin, " +
           std::to_string(ends) + " end): corrige el archivo a mano; no se modificó";
}

TEST(ReplaceManagedRegion, Table) {
    // Each case either expects the whole resulting text or, with result empty, a refusal whose
    // message must equal error exactly.
    struct Case {
        const char* what;
        std::string text;
        std::optional<std::string> result;  // nullopt: refused
        std::string error = {};
    };
    // Worth noting: a CRLF file keeps its line ends outside the block, yet an appended block is
    // joined with LF. An end line above a begin line is refused even though the counts balance (1,
    // 1). A legacy begin is counted with a current one, because prefixes are rewritten before
    // markers are counted.
    const Case cases[] = {
        {"empty file", "", BLOCK + "\n"},
        {"no final line break", "abc", "abc\n\n" + BLOCK + "\n"},
        {"file without the region", "# T\n\ntext\n", "# T\n\ntext\n\n" + BLOCK + "\n"},
        {"replaces only the inside", "pre\n" + B + "\nold\nlines\n" + E + "\npost\n", "pre\n" + BLOCK + "\npost\n"},
        {"CRLF outside kept, markers found", "a\r\n" + B + "\r\nold\r\n" + E + "\r\nb\r\n",
         "a\r\n" + BLOCK + "\r\nb\r\n"},
        {"CRLF file append uses LF", "a\r\nb\r\n", "a\r\nb\r\n\n" + BLOCK + "\n"},
        {"indented marker keeps indentation", "  " + B + "\nold\n  " + E + "  \nz", "  " + BLOCK + "  \nz"},
        {"unicode white space around marker", "\u00a0" + B + "\nold\n" + E + "\u3000\n", "\u00a0" + BLOCK + "\u3000\n"},
        {"marker with other text is no marker", "x " + B + "\n", "x " + B + "\n\n" + BLOCK + "\n"},
        {"other region names are text", "<!-- velmora-doc:begin y -->\ny\n<!-- velmora-doc:end y -->\n",
         "<!-- velmora-doc:begin y -->\ny\n<!-- velmora-doc:end y -->\n\n" + BLOCK + "\n"},
        {"legacy prefix rewritten everywhere", "see <!-- tarnel-doc:note -->\n" + LB + "\nold\n" + LE + "\n",
         "see <!-- velmora-doc:note -->\n" + BLOCK + "\n"},
        {"legacy prefix rewritten on append", "<!-- tarnel-doc:other -->",
         "<!-- velmora-doc:other -->\n\n" + BLOCK + "\n"},
        {"two begins", B + "\n" + B + "\n" + E + "\n", std::nullopt, broken(2, 1)},
        {"only an end", "a\n" + E + "\n", std::nullopt, broken(0, 1)},
        {"only a begin", B + "\n", std::nullopt, broken(1, 0)},
        {"end before begin", E + "\n" + B + "\n", std::nullopt, broken(1, 1)},
        {"legacy and current begin", LB + "\n" + B + "\n" + E + "\n", std::nullopt, broken(2, 1)},
    };
    for (const auto& c : cases) {
        if (c.result) {
            EXPECT_EQ(update_managed_region(c.text, "x", "NEW"), *c.result) << c.what;
        } else {
            try {
                update_managed_region(c.text, "x", "NEW");
                // Reaching this line means a case that should have been refused returned a text.
                ADD_FAILURE() << c.what;
            } catch (const CoreError& e) {
                EXPECT_EQ(e.kind(), CoreErrorKind::Validation) << c.what;
                EXPECT_EQ(e.message(), c.error) << c.what;
            }
        }
    }
}

// Running the update on its own output must give the same text again. This is checked for empty,
// unterminated and CRLF input, and for content with a final line break, without one, and empty.
TEST(ReplaceManagedRegion, TwiceInARowIsIdempotent) {
    for (std::string text : {std::string(), std::string("abc"), std::string("a\r\nb\r\n")}) {
        for (std::string content : {std::string("one"), std::string("one\ntwo\n"), std::string()}) {
            const std::string once = update_managed_region(text, "x", content);
            EXPECT_EQ(update_managed_region(once, "x", content), once) << text << "|" << content;
        }
    }
    // Content with its own final line break leaves an empty line before the end marker.
    EXPECT_EQ(update_managed_region("", "x", "c\n"), B + "\nc\n\n" + E + "\n");
}

TEST(FindRegionMarkers, PositionsOfMarkerText) {
    // The first marker follows "a\n" and two spaces, so it starts at byte 4; trimming ignores its
    // trailing space and CR. The second marker ends the text with no line break.
    const std::string text = "a\n  " + B + " \r\nb\n" + B;
    const auto found = find_region_markers(text, B);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].first, 4u);
    EXPECT_EQ(found[0].second, 4u + B.size());
    EXPECT_EQ(text.substr(found[1].first), B);
}

// A marker line may carry surrounding white space, a CR and either prefix, but no other text, and
// its begin or end word must match `rest`.
TEST(IsRegionMarker, BothPrefixes) {
    EXPECT_TRUE(is_region_marker("  " + B + "\r", "begin x"));
    EXPECT_TRUE(is_region_marker(LE, "end x"));
    EXPECT_FALSE(is_region_marker("x " + B, "begin x"));
    EXPECT_FALSE(is_region_marker(B, "end x"));
}

// Places "x" into `file`, with its folder as the root; whether it was written.
bool update_file(const fs::path& file, std::string_view name, std::string_view content) {
    // The target is given as a bare file name relative to its own folder as root, with default
    // rules, under which no text is locked.
    return update_managed_region_file(file.parent_path(), file.filename(), name, content).outcome ==
           ManagedFileOutcome::Written;
}

// The first update makes the file. The second, with the same content, must report not written and
// leave the file's identity unchanged, so no rewrite happened. New content is written again.
TEST(UpdateManagedRegion, WritesOnlyWhenTheTextChanges) {
    TempDir tmp;
    const fs::path file = tmp.path() / "AGENTS.md";
    EXPECT_TRUE(update_file(file, "x", "NEW"));
    EXPECT_EQ(read_text(file), BLOCK + "\n");

    const auto before = testing::file_identity(file);
    EXPECT_FALSE(update_file(file, "x", "NEW"));
    EXPECT_EQ(testing::file_identity(file), before);  // not replaced

    EXPECT_TRUE(update_file(file, "x", "OTHER"));
    EXPECT_EQ(read_text(file), B + "\nOTHER\n" + E + "\n");
}

// Both refusals throw before any write, so the file reads back unchanged: first duplicate begin
// markers, then bytes that are not UTF-8. The UTF-8 message starts with the file's full path.
TEST(UpdateManagedRegion, RefusedFilesStayAsTheyWere) {
    TempDir tmp;
    const fs::path file = tmp.path() / "CLAUDE.md";
    const std::string bad = B + "\n" + B + "\n" + E + "\n";
    write_text(file, bad);
    EXPECT_THROW(update_file(file, "x", "NEW"), CoreError);
    EXPECT_EQ(read_text(file), bad);

    const std::string latin1 = "caf\xe9\n";
    write_text(file, latin1);
    try {
        update_file(file, "x", "NEW");
        ADD_FAILURE();
    } catch (const CoreError& e) {
        EXPECT_EQ(e.kind(), CoreErrorKind::Validation);
        EXPECT_EQ(e.message(), file.string() +
                                   " no es UTF-8 válido; conviértelo a UTF-8 para que velmora-doc lo actualice "
                                   "(no se modificó)");
    }
    EXPECT_EQ(read_text(file), latin1);
}

// Each case makes a root "repo" in a temporary folder and puts at the target a file, a link to a
// file outside the root, or a folder. It then runs a one- or two-region update, with rules that
// give a creation text and lock any text starting with LOCKED. Afterwards it checks the outcome or
// error, the stderr notice and the text left behind.
TEST(UpdateManagedRegionFile, Table) {
    enum class At { File, Link, Folder };  // what stands at the target
    struct Case {
        const char* what;
        std::string target;                 // relative to the root
        std::optional<std::string> before;  // its text; nothing: missing
        ManagedFileOutcome outcome = ManagedFileOutcome::Written;
        std::optional<std::string> after = std::nullopt;  // the text afterwards; nothing: as before
        std::string error = {};      // the message of a refusal; " no es UTF-8..." follows the whole path
        std::string notice = {};     // the end of what stderr gets
        At at = At::File;            // Link: to a file outside the root holding `before`
        bool second_region = false;  // region "y" too, after "x"
    };
    // It starts with a space, which tells the error check to put the full target path in front of
    // it.
    const std::string not_utf8 =
        " no es UTF-8 válido; conviértelo a UTF-8 para que velmora-doc lo actualice (no se modificó)";
    const std::string y_block = "<!-- velmora-doc:begin y -->\nY\n<!-- velmora-doc:end y -->";
    const auto written = ManagedFileOutcome::Written;
    const auto skipped = ManagedFileOutcome::Skipped;
    // Refusal cases never have their outcome field compared, since the catch branch checks only
    // the message. When the second region's markers are broken, nothing is written, though x was
    // already placed in memory. The link and outside-root cases hold bytes that are not UTF-8, so
    // a skip that read the file would have thrown instead.
    const Case cases[] = {
        {"missing file: the creation text and the region", "f.md", std::nullopt, written, "# Nuevo\n\n" + BLOCK + "\n"},
        {"file with the region: only its inside changes", "f.md", "pre\n" + B + "\nold\n" + E + "\npost\n", written,
         "pre\n" + BLOCK + "\npost\n"},
        {"file already current", "f.md", "pre\n" + BLOCK + "\n", ManagedFileOutcome::Unchanged},
        {"file without the region: appended", "f.md", "# Mío\n", written, "# Mío\n\n" + BLOCK + "\n"},
        {"two regions, one write", "sub/f.md", "a\n", written, "a\n\n" + BLOCK + "\n\n" + y_block + "\n", "", "",
         At::File, true},
        {"broken markers of the second region: nothing written", "f.md", "a\n<!-- velmora-doc:begin y -->\n", written,
         std::nullopt,
         "marcadores de la región 'y' desbalanceados o duplicados (1 begin, 0 end): corrige el archivo a mano; no "
         "se modificó",
         "", At::File, true},
        {"not UTF-8: refused", "f.md", "caf\xe9\n", written, std::nullopt, not_utf8},
        {"locked file: left alone, no notice", "f.md", "LOCKED\n", ManagedFileOutcome::Locked},
        {"a link as target: skipped unread", "f.md", "caf\xe9\n", skipped, std::nullopt, "",
         "aviso: se omite f.md: es un enlace simbólico\n", At::Link},
        {"a target outside the root: skipped unread", "../outside.md", "caf\xe9\n", skipped, std::nullopt, "",
         "queda fuera de la raíz del proyecto\n"},
        {"a folder at the target: a read error naming it", "d.md", std::nullopt, written, std::nullopt,
         "no se pudo leer d.md", "", At::Folder},
    };
    // Only texts starting with LOCKED are locked, and a missing file starts as "# Nuevo\n".
    const ManagedFileRules rules{.creation_text = "# Nuevo\n",
                                 .is_locked = [](std::string_view text) { return text.starts_with("LOCKED"); }};
    std::vector<std::string> without_links;
    for (const auto& c : cases) {
        TempDir tmp;
        const fs::path root = tmp.path() / "repo";
        fs::create_directories(root);
        // lexically_normal turns repo/../outside.md into the temporary folder's outside.md. This
        // is the same file the link case points at, so the outside-root case writes its text
        // there.
        const fs::path file = (root / c.target).lexically_normal();
        const fs::path outside = tmp.path() / "outside.md";
        // The file whose text is checked afterwards. For a link, this is the file it points to,
        // which must stay untouched.
        const fs::path holder = c.at == At::Link ? outside : file;
        if (c.before) write_text(holder, *c.before);
        // Where links cannot be made, the case is noted and passed over. The whole test then
        // reports a skip at the end instead of a failure.
        if (c.at == At::Link && !testing::make_symlink(outside, file)) {
            without_links.push_back(c.what);
            continue;
        }
        if (c.at == At::Folder) fs::create_directories(file);

        ::testing::internal::CaptureStderr();
        try {
            std::vector<RegionText> regions{{"x", "NEW"}};
            if (c.second_region) regions.push_back({"y", "Y"});
            const ManagedFileUpdate update = update_managed_region_file(root, c.target, regions, rules);
            // A case that expects an error must have thrown, so getting here with one fails.
            EXPECT_TRUE(c.error.empty()) << c.what;
            EXPECT_EQ(update.outcome, c.outcome) << c.what;
        } catch (const CoreError& e) {
            // Only the start of the message is compared, so a cause that follows it, such as the
            // read error's, does not matter.
            const std::string expected = c.error.starts_with(" ") ? (root / c.target).string() + c.error : c.error;
            EXPECT_TRUE(e.message().starts_with(expected)) << c.what << ": " << e.message();
        }
        const std::string err = ::testing::internal::GetCapturedStderr();
        // stderr must end with the expected notice, and must be empty exactly when no notice is
        // expected.
        EXPECT_TRUE(err.ends_with(c.notice) && (err.empty() == c.notice.empty())) << c.what << ": " << err;
        // A folder holds no text to compare.
        if (c.at != At::Folder) {
            EXPECT_EQ(read_text(holder), c.after ? *c.after : c.before.value_or("")) << c.what;
            // The holder exists afterwards only when it had text before or was written.
            EXPECT_EQ(fs::exists(holder), c.before || c.after) << c.what;
        }
        if (c.at == At::Link) {
            // The link itself must still be a link, not replaced by a file.
            EXPECT_TRUE(fs::is_symlink(file)) << c.what;
        }
    }
    if (!without_links.empty()) GTEST_SKIP() << without_links.front() << ": " << testing::kNoSymlinks;
}

}  // namespace
}  // namespace zorv::project
