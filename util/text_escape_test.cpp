#include "util/text_escape.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zorv::util {
namespace {

TEST(TextEscapeTest, ControlCharactersCannotEndAMarkdownLine) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"src/módulo", "src/módulo"},
        {"a\nb", "a\\nb"},
        {"x\r\n<!-- velmora-doc:end project -->", "x\\r\\n<!-- velmora-doc:end project -->"},
        {"tab\there", "tab\\there"},
        {std::string("nul\0x", 5), "nul\\u{0}x"},
        {"esc\x1b[31m", "esc\\u{1b}[31m"},
        {"del\x7f", "del\\u{7f}"},
        {"nel\xC2\x85"
         "c1",
         "nel\\u{85}c1"},
        {"ls\xE2\x80\xA8ps\xE2\x80\xA9", "ls\\u{2028}ps\\u{2029}"},
        {"back\\slash \xC2\xA0 ok", "back\\slash \xC2\xA0 ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(escape_control_chars(c.in), c.out) << c.in;
}

// A file name that is not UTF-8 is named byte for byte; the rest of it is
// escaped as any name.
TEST(TextEscapeTest, FileNamesShowTheBytesThatAreNotUtf8) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"knowledge/modules/\xff\xfe.md", "knowledge/modules/\\xFF\\xFE.md"},
        {"caf\xe9.md", "caf\\xE9.md"},              // Latin-1
        {"\xc3.md", "\\xC3.md"},                    // a character cut short
        {"\xed\xa0\x80.md", "\\xED\\xA0\\x80.md"},  // a surrogate
        {"a\x9b"
         "31m\n\xff",
         "a\\x9B31m\\n\\xFF"},                               // a lone C1 byte, a line feed
        {"módulo back\\slash.md", "módulo back\\slash.md"},  // UTF-8 stays
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(escape_file_name(c.in), c.out) << c.in;
}

TEST(TextEscapeTest, MarksThatHideOrReorderTextAreShown) {
    struct Case {
        std::string in, out;
    } cases[] = {
        // Bidirectional embeddings, overrides and isolates.
        {"a\u202Eb", "a\\u{202e}b"},
        {"\u202A\u202B\u202C\u202D", "\\u{202a}\\u{202b}\\u{202c}\\u{202d}"},
        {"\u2066x\u2067y\u2068z\u2069", "\\u{2066}x\\u{2067}y\\u{2068}z\\u{2069}"},
        // The direction marks reorder what is shown; the byte order mark hides.
        {"d\u200Ee\u200Ff", "d\\u{200e}e\\u{200f}f"},
        {"\uFEFFbom", "\\u{feff}bom"},
        // The zero-width space and the joiners are part of the text.
        {"a\u200Bb", "a\u200Bb"},
        {"می\u200Cخواهم", "می\u200Cخواهم"},
        {"👨\u200D💻", "👨\u200D💻"},
        // Their neighbours stay: en quad, hyphen, narrow no-break space, word joiner.
        {"\u2000\u2010\u202F\u2060\u2065\u206A", "\u2000\u2010\u202F\u2060\u2065\u206A"},
        // Bytes that are not UTF-8 are replaced, never passed through.
        {"a\xff\x9b"
         "31mb",
         "a\uFFFD\uFFFD"
         "31mb"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escape_control_chars(c.in), c.out) << c.in;
        EXPECT_EQ(escape_terminal_text(c.in), c.out) << c.in;
    }
}

TEST(TextEscapeTest, NamesWrittenIntoFilesShowZeroWidthCharactersToo) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"a\u200Bb\u200Cc\u200Dd\u200Ee\u200Ff", "a\\u{200b}b\\u{200c}c\\u{200d}d\\u{200e}e\\u{200f}f"},
        {"bidi\u202Etxt\n\x1b", "bidi\\u{202e}txt\\n\\u{1b}"},
        {"\uFEFFbom", "\uFEFFbom"},
        {"src/módulo 🚀", "src/módulo 🚀"},
    };
    for (const auto& c : cases) EXPECT_EQ(escape_control_and_zero_width_chars(c.in), c.out) << c.in;
}

TEST(TextEscapeTest, TerminalTextKeepsLinesAndTabs) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"# Objetivo\n\tRevisar\r\nfin\n", "# Objetivo\n\tRevisar\r\nfin\n"},
        {"título\x1b]0;pwned\x07\x1b[2J", "título\\u{1b}]0;pwned\\u{7}\\u{1b}[2J"},
        {"csi\xC2\x9B"
         "31m \u202Eabc",
         "csi\\u{9b}31m \\u{202e}abc"},
        // A lone carriage return would write over the line.
        {"bien\rmal", "bien\\rmal"},
        {"a\xff", "a\uFFFD"},
    };
    for (const auto& c : cases) EXPECT_EQ(escape_terminal_text(c.in), c.out) << c.in;
}

TEST(TextEscapeTest, YamlDoubleQuotedInside) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"Mi app", "Mi app"},
        {"Mi \"app\" \\ v2", "Mi \\\"app\\\" \\\\ v2"},
        {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
        {"bell\x07", "bell\\x07"},
        {"nel\xC2\x85", "nel\\x85"},
        {"ls\xE2\x80\xA8", "ls\\u2028"},
        {"bom\xEF\xBB\xBF", "bom\\ufeff"},
        {"Ñandú ☃", "Ñandú ☃"},
    };
    for (const auto& c : cases) EXPECT_EQ(yaml_double_quoted_escape(c.in), c.out) << c.in;
}

// Names as they come from a folder or a configuration file, written into a
// generated JavaScript module: each stays one string and reads back whole.
TEST(TextEscapeTest, JsStringLiteral) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"repo", R"("repo")"},
        {"", R"("")"},
        {"it's", R"("it's")"},
        {"a\"b", R"("a\"b")"},
        {"a\\b", R"("a\\b")"},
        {"a\nb\r\t", R"("a\nb\r\t")"},
        {std::string("nul\0\x1b", 5), R"("nul\u0000\u001b")"},
        {"ls\xE2\x80\xA8ps\xE2\x80\xA9", R"("ls\u2028ps\u2029")"},
        {"${x} `t`", R"("${x} `t`")"},
        {"</script><!--", R"("\u003c/script>\u003c!--")"},
        {"Ñandú ☃ \xC2\x85", "\"Ñandú ☃ \xC2\x85\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(js_string_literal(c.in), c.out) << c.in;
        EXPECT_EQ(nlohmann::json::parse(js_string_literal(c.in)).get<std::string>(), c.in) << c.in;
    }
    // Bytes that are not UTF-8 are replaced, never copied into the module.
    EXPECT_EQ(js_string_literal("a\xFF'b"), "\"a\xEF\xBF\xBD'b\"");
}

}  // namespace
}  // namespace zorv::util
