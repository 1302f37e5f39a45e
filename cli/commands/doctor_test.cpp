/*
 * Tests the pure parts of the doctor command: how check_row stores text, the exact text and JSON
 * renderings of the rows, and the rule that decides whether a site configuration imports VitePress
 * at run time. Each test builds its rows only through check_row, so they carry the same UTF-8
 * clean-up that real rows get. The rendered output is then compared whole, byte for byte, so a
 * change in padding, marks, arrows, key order or the summary line fails a test.
 */
#include "cli/commands/doctor.hpp"

#include <gtest/gtest.h>

namespace zorv::cli {
namespace {

// Four rows cover every level, with and without a hint. The name field counts characters, not
// bytes: "zorv" gets 10 blanks to reach 14, then one separator. The mark, its blank, the
// 14-character field and the separator make 17 columns, which is why each hint line starts with 17
// blanks and its arrow lands under the detail.
TEST(DoctorRender, TextColumnsHintsAndSummary) {
    std::vector<CheckRow> rows;
    check_row(rows, "zorv", CheckLevel::Ok, "versión 0.1.0");
    check_row(rows, "configuración", CheckLevel::Fail, "/x no es escribible: Not a directory (os error 20)",
              "revisa permisos o define VELMORA_DOC_CONFIG_DIR");
    check_row(rows, "agente:opencode*", CheckLevel::Warn, "headless · 'opencode' no encontrado en PATH");
    check_row(rows, "git", CheckLevel::Warn, "línea\x1b[2Jborrada", "instala git");
    // The summary counts the one Fail row as an error and the two Warn rows as warnings; Ok rows
    // are not counted.
    EXPECT_EQ(render_doctor_text(rows),
              "✓ zorv           versión 0.1.0\n"
              // 13 characters (15 bytes): one blank of padding.
              "✗ configuración  /x no es escribible: Not a directory (os error 20)\n"
              "                 → revisa permisos o define VELMORA_DOC_CONFIG_DIR\n"
              // Longer than the field: written whole.
              "! agente:opencode* headless · 'opencode' no encontrado en PATH\n"
              // A control character from outside text cannot redraw the terminal: it is shown.
              "! git            línea\\u{1b}[2Jborrada\n"
              "                 → instala git\n"
              "\n"
              "doctor: 1 errores, 2 avisos\n");
}

// The keys appear in byte order ("detail" < "hint" < "level" < "name"). The first row has no hint,
// so it has no "hint" key. The quotes inside a detail come out escaped.
TEST(DoctorRender, JsonKeysInByteOrderHintOnlyWhenPresent) {
    std::vector<CheckRow> rows;
    check_row(rows, "zorv", CheckLevel::Ok, "versión 0.1.0");
    check_row(rows, "git", CheckLevel::Warn, "no \"encontrado\"", "instala git");
    EXPECT_EQ(render_doctor_json(rows),
              "{\n"
              "  \"checks\": [\n"
              "    {\n"
              "      \"detail\": \"versión 0.1.0\",\n"
              "      \"level\": \"ok\",\n"
              "      \"name\": \"zorv\"\n"
              "    },\n"
              "    {\n"
              "      \"detail\": \"no \\\"encontrado\\\"\",\n"
              "      \"hint\": \"instala git\",\n"
              "      \"level\": \"warn\",\n"
              "      \"name\": \"git\"\n"
              "    }\n"
              "  ],\n"
              "  \"ok\": true\n"
              "}\n");
    // A single Fail row is enough to turn "ok" from true to false.
    check_row(rows, "estado", CheckLevel::Fail, "state.json ilegible");
    EXPECT_TRUE(render_doctor_json(rows).ends_with("  \"ok\": false\n}\n"));
}

// The replacement happens when the row is appended, so the row itself holds U+FFFD. The JSON then
// carries that character as it is.
TEST(DoctorRender, NonUtf8TextIsShownLossily) {
    std::vector<CheckRow> rows;
    check_row(rows, "espacio", CheckLevel::Ok, "/tmp/caf\xe9");
    EXPECT_EQ(rows[0].detail, "/tmp/caf\xef\xbf\xbd");
    EXPECT_NE(render_doctor_json(rows).find("\"/tmp/caf\xef\xbf\xbd\""), std::string::npos);
}

TEST(DoctorRules, SiteConfigImportOfVitePress) {
    struct Case {
        const char* text;
        bool imports;
    };
    // Blanks, tabs and a CRLF ending around the line are trimmed. A type-only import, double
    // quotes, a commented-out line, a plain string and empty text all give false.
    const Case cases[] = {
        {"import { defineConfig } from 'vitepress'\nexport default defineConfig({})\n", true},
        {"  import { defineConfig } from 'vitepress'\r\n", true},
        {"\timport x from 'vitepress';", true},
        {"import type { DefaultTheme } from 'vitepress'\nexport default {}\n", false},
        {"import { defineConfig } from \"vitepress\"\n", false},
        {"// import { defineConfig } from 'vitepress'\n", false},
        {"const v = 'vitepress'\n", false},
        {"import sidebar from './sidebar.generated.json'\n", false},
        {"", false},
    };
    // The input text is streamed into the failure message, so a failing case names itself.
    for (const auto& c : cases) EXPECT_EQ(config_imports_vitepress(c.text), c.imports) << c.text;
}

}  // namespace
}  // namespace zorv::cli
