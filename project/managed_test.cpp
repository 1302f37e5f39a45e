#include "project/managed.hpp"

#include <optional>
#include <string>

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

const std::string B = "<!-- velmora-doc:begin x -->";
const std::string E = "<!-- velmora-doc:end x -->";
const std::string LB = "<!-- tarnel-doc:begin x -->";
const std::string LE = "<!-- tarnel-doc:end x -->";
const std::string BLOCK = B + "\nNEW\n" + E;

std::string broken(int begins, int ends) {
    return "marcadores de la región 'x' desbalanceados o duplicados (" + std::to_string(begins) + " begin, " +
           std::to_string(ends) + " end): corrige el archivo a mano; no se modificó";
}

TEST(ReplaceManagedRegion, Table) {
    struct Case {
        const char* what;
        std::string text;
        std::optional<std::string> result;  // nullopt: refused
        std::string error = {};
    };
    const Case cases[] = {
        {"empty file", "", BLOCK + "\n"},
        {"no final line break", "abc", "abc\n\n" + BLOCK + "\n"},
        {"file without the region", "# T\n\ntext\n", "# T\n\ntext\n\n" + BLOCK + "\n"},
        {"replaces only the inside", "pre\n" + B + "\nold\nlines\n" + E + "\npost\n", "pre\n" + BLOCK + "\npost\n"},
        {"CRLF outside kept, markers found", "a\r\n" + B + "\r\nold\r\n" + E + "\r\nb\r\n",
         "a\r\n" + BLOCK + "\r\nb\r\n"},
        {"CRLF file append uses LF", "a\r\nb\r\n", "a\r\nb\r\n\n" + BLOCK + "\n"},
        {"indented marker keeps indentation", "  " + B + "\nold\n  " + E + "  \nz", "  " + BLOCK + "  \nz"},
        {"unicode white space around marker", "\u00a0" + B + "\nold\n" + E + "\u3000\n",
         "\u00a0" + BLOCK + "\u3000\n"},
        {"marker with other text is no marker", "x " + B + "\n", "x " + B + "\n\n" + BLOCK + "\n"},
        {"other region names are text", "<!-- velmora-doc:begin y -->\ny\n<!-- velmora-doc:end y -->\n",
         "<!-- velmora-doc:begin y -->\ny\n<!-- velmora-doc:end y -->\n\n" + BLOCK + "\n"},
        {"legacy prefix rewritten everywhere", "see <!-- tarnel-doc:note -->\n" + LB + "\nold\n" + LE + "\n",
         "see <!-- velmora-doc:note -->\n" + BLOCK + "\n"},
        {"legacy prefix rewritten on append", "<!-- tarnel-doc:other -->", "<!-- velmora-doc:other -->\n\n" + BLOCK + "\n"},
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
                ADD_FAILURE() << c.what;
            } catch (const CoreError& e) {
                EXPECT_EQ(e.kind(), CoreErrorKind::Validation) << c.what;
                EXPECT_EQ(e.message(), c.error) << c.what;
            }
        }
    }
}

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
    const std::string text = "a\n  " + B + " \r\nb\n" + B;
    const auto found = find_region_markers(text, B);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].first, 4u);
    EXPECT_EQ(found[0].second, 4u + B.size());
    EXPECT_EQ(text.substr(found[1].first), B);
}

TEST(IsRegionMarker, BothPrefixes) {
    EXPECT_TRUE(is_region_marker("  " + B + "\r", "begin x"));
    EXPECT_TRUE(is_region_marker(LE, "end x"));
    EXPECT_FALSE(is_region_marker("x " + B, "begin x"));
    EXPECT_FALSE(is_region_marker(B, "end x"));
}

TEST(UpdateManagedRegion, WritesOnlyWhenTheTextChanges) {
    TempDir tmp;
    const fs::path file = tmp.path() / "AGENTS.md";
    EXPECT_TRUE(update_managed_region_file(file, "x", "NEW"));
    EXPECT_EQ(read_text(file), BLOCK + "\n");

    const auto before = testing::file_identity(file);
    EXPECT_FALSE(update_managed_region_file(file, "x", "NEW"));
    EXPECT_EQ(testing::file_identity(file), before);  // not replaced

    EXPECT_TRUE(update_managed_region_file(file, "x", "OTHER"));
    EXPECT_EQ(read_text(file), B + "\nOTHER\n" + E + "\n");
}

TEST(UpdateManagedRegion, RefusedFilesStayAsTheyWere) {
    TempDir tmp;
    const fs::path file = tmp.path() / "CLAUDE.md";
    const std::string bad = B + "\n" + B + "\n" + E + "\n";
    write_text(file, bad);
    EXPECT_THROW(update_managed_region_file(file, "x", "NEW"), CoreError);
    EXPECT_EQ(read_text(file), bad);

    const std::string latin1 = "caf\xe9\n";
    write_text(file, latin1);
    try {
        update_managed_region_file(file, "x", "NEW");
        ADD_FAILURE();
    } catch (const CoreError& e) {
        EXPECT_EQ(e.kind(), CoreErrorKind::Validation);
        EXPECT_EQ(e.message(), file.string() +
                                   " no es UTF-8 válido; conviértelo a UTF-8 para que velmora-doc lo actualice "
                                   "(no se modificó)");
    }
    EXPECT_EQ(read_text(file), latin1);
}

}  // namespace
}  // namespace zorv::project
