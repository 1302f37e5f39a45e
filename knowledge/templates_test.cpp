/*
 * Tests the built-in template lookup and the placeholder renderer. all_templates looks up each
 * name in kTemplateNames and feeds the golden-file tests, which compare every template's raw text
 * and its rendering with kVars against files under the source tree. The remaining tests use small
 * inline templates to pin down single rules: YAML escaping in front matter, the default, js_string
 * and markdown_text filters, the dropped trailing line ending, the exact error messages, and
 * lookup by name.
 */
#include "knowledge/templates.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "knowledge/note.hpp"
#include "platform/error.hpp"
#include "tests/support/e2e.hpp"

namespace zorv::knowledge {
namespace {

// The values hold quotes, markup, an apostrophe and a literal "{{ no }}", so the rendered golden
// files show each value inserted as plain text, never read again as a placeholder.
const TemplateVars kVars = {
    {"slug", "login"},
    {"title", "Inicio de sesión"},
    {"sources", "  - src/auth.rs:1-20\n  - src/session.rs"},
    {"modules", "auth, web"},
    {"agent", "claude"},
    {"date", "2024-05-01"},
    {"summary", "Resumen <b>\"citado\"</b>"},
    {"project_name", "Demo's app"},
    {"language", "es"},
    {"knowledge_dir", "kb"},
    {"kind", "bug"},
    {"severity", "high"},
    {"description", "Descripción {{ no }} evaluada"},
    {"evidence", "src/auth.rs:12"},
    {"feature", "login"},
    {"test_files", "  - tests/auth_test.rs"},
    {"capability", "auth"},
    {"definition", "Definición."},
    {"location", "src/auth.rs:3"},
    {"topic", "refactor"},
    {"task_id", "T-001"},
    {"type", "module"},
    {"module", "auth"},
    {"depends_on", "T-000"},
    {"objective", "Documentar auth."},
    {"read", "- src/auth.rs"},
    {"produce", "- knowledge/modules/auth.md"},
};

// The thirteen built-in templates, by file name.
const std::vector<std::string_view> kTemplateNames = {
    "feature.md",  "finding.md", "module.md",  "overview.md", "test-report.md", "spec-report.md",     "glossary.md",
    "decision.md", "memory.md",  "session.md", "task.md",     "agents.md",      "vitepress-config.ts"};

// Every template the program carries, as the lookup by name gives it.
std::vector<BuiltinTemplate> all_templates() {
    // A name the lookup does not know is reported, but the loop goes on, so the remaining
    // templates are still checked.
    std::vector<BuiltinTemplate> all;
    for (const auto name : kTemplateNames) {
        const auto text = builtin_template(name);
        EXPECT_TRUE(text) << name;
        if (text) all.push_back({name, *text});
    }
    return all;
}

TEST(Templates, EveryNameIsKnownAndEndsInOneLineFeed) {
    for (const auto& t : all_templates()) {
        EXPECT_TRUE(t.text.ends_with("\n")) << t.name;
        // Only memory.md may end in a blank line; after rendering drops one line ending it still
        // ends in "\n", which DefaultFilterOnlyForMissingVariables checks.
        EXPECT_FALSE(t.text.ends_with("\n\n") && t.name != "memory.md") << t.name;
    }
}

TEST(Templates, TextsMatchGoldenFiles) {
    const auto dir = std::filesystem::path(ZORV_SOURCE_DIR) / "knowledge" / "testdata" / "templates";
    for (const auto& t : all_templates()) {
        EXPECT_EQ(std::string(t.text), zorv::testing::read_text(dir / std::string(t.name))) << t.name;
    }
}

// kVars gives every golden rendering the same inputs, so a change in any template or in the
// renderer shows up as a diff against the rendered file.
TEST(Templates, RenderedTextsMatchGoldenFiles) {
    const auto dir = std::filesystem::path(ZORV_SOURCE_DIR) / "knowledge" / "testdata" / "templates" / "rendered";
    for (const auto& t : all_templates()) {
        auto golden = zorv::testing::read_text(dir / std::string(t.name));
        EXPECT_EQ(render_builtin_template(t.name, kVars), golden) << t.name;
    }
}

TEST(Templates, OverviewExample) {
    auto out =
        render_builtin_template("overview.md", {{"project_name", "Demo"}, {"date", "2024-05-01"}, {"summary", "S"}});
    EXPECT_NE(out.find("title: \"Overview: Demo\"\n"), std::string::npos);
    EXPECT_NE(out.find("updated: 2024-05-01\n"), std::string::npos);
    EXPECT_NE(out.find("\n# Demo \xE2\x80\x94 Overview\n"), std::string::npos);
    EXPECT_NE(out.find("<!-- velmora-doc:begin inventory -->\nS\n<!-- velmora-doc:end inventory -->"),
              std::string::npos);
    // The template's final line feed is dropped by the renderer, so the output does not end in
    // "\n".
    EXPECT_FALSE(out.ends_with("\n"));
}

TEST(Templates, ValuesInsideDoubleQuotedFrontMatterAreEscapedForYaml) {
    const std::string name = "Mi \"app\" \\ v2\nfin";
    auto out =
        render_builtin_template("overview.md", {{"project_name", name}, {"date", "2024-05-01"}, {"summary", "S"}});
    EXPECT_NE(out.find("title: \"Overview: Mi \\\"app\\\" \\\\ v2\\nfin\"\n"), std::string::npos) << out;
    auto note = parse_note(out);
    ASSERT_TRUE(note.has_value());
    EXPECT_EQ(note->title, "Overview: " + name);
    // The heading shows the value as plain text.
    EXPECT_NE(out.find("\n# Mi \"app\" \\\\ v2\nfin \xE2\x80\x94 Overview\n"), std::string::npos);

    EXPECT_EQ(parse_note(render_builtin_template("test-report.md", {{"title", "a\"b"}}))->title, "Tests: a\"b");
    // Unquoted values, text after the front matter and templates without one stay verbatim.
    EXPECT_EQ(render_template("---\na: \"{{ v }}\" {{ v }}\n---\n\"{{ v }}\"", {{"v", "\""}}),
              "---\na: \"\\\"\" \"\n---\n\"\"\"");
    // Without a leading "---" there is no front matter, so even a double-quoted value is left
    // unescaped.
    EXPECT_EQ(render_template("title: \"{{ v }}\"", {{"v", "\""}}), "title: \"\"\"");
    // The scalar's own \" does not end it, so the placeholder after it still counts as inside and
    // "\" becomes "\\"; the final "\n" is dropped.
    EXPECT_EQ(render_template("---\na: \"x\\\" {{ v }}\"\n---\n", {{"v", "\\"}}), "---\na: \"x\\\" \\\\\"\n---");
}

TEST(Templates, DefaultFilterOnlyForMissingVariables) {
    EXPECT_NE(render_builtin_template("feature.md", {}).find("\nconfidence: medium\n"), std::string::npos);
    EXPECT_NE(render_builtin_template("decision.md", {}).find("\nconfidence: low\n"), std::string::npos);
    // An empty value counts as given, so default("medium") does not apply and the field renders
    // empty.
    EXPECT_NE(render_builtin_template("feature.md", {{"confidence", ""}}).find("\nconfidence: \n"), std::string::npos);
    EXPECT_NE(render_builtin_template("feature.md", {{"confidence", "high"}}).find("\nconfidence: high\n"),
              std::string::npos);
    EXPECT_TRUE(render_builtin_template("memory.md", {}).ends_with("`.\n"));
    // Missing variables render empty; the later of two values wins.
    EXPECT_EQ(render_template("[{{ a }}|{{b}}]", {{"b", "1"}, {"b", "2"}}), "[|2]");
    // Single and double quotes both work, and spaces around "|" are optional.
    EXPECT_EQ(render_template("{{ a | default('x') }}{{ a|default(\"y\") }}", {}), "xy");
}

// A value written into a script is one string literal, whatever it holds;
// one not given is the empty string.
TEST(Templates, JsStringFilterWritesOneLiteral) {
    EXPECT_EQ(render_template("x = {{ a | js_string }}; y = {{b|js_string}};", {{"a", "it's \"q\" \\ </script>\n"}}),
              "x = \"it's \\\"q\\\" \\\\ \\u003c/script>\\n\"; y = \"\";");
    try {
        // js_string takes no arguments; a call with one is reported as an unsupported expression.
        render_template("{{ a | js_string('x') }}", {});
        ADD_FAILURE();
    } catch (const platform::Error& e) {
        EXPECT_EQ(e.message(), "error de sintaxis: expresión no soportada dentro de {{ }} (en <string>:1)");
    }
}

// A name put into a heading reads as plain text there, and is escaped for
// YAML too inside a double-quoted scalar of the front matter.
TEST(Templates, MarkdownTextFilterWritesPlainText) {
    // "[", "]" and "(" get a backslash and "{" becomes &#123;; inside the quoted scalar each of
    // those backslashes is then doubled by YAML escaping. b is missing, so a lone space stays
    // before ".".
    EXPECT_EQ(
        render_template("---\nt: \"{{ a | markdown_text }}\"\n---\n# {{ a | markdown_text }} {{ b | markdown_text }}.",
                        {{"a", "![a](../x) {#i}"}}),
        "---\nt: \"!\\\\[a\\\\]\\\\(../x) &#123;#i}\"\n---\n# !\\[a\\]\\(../x) &#123;#i} .");
}

TEST(Templates, TrailingLineEnding) {
    struct Case {
        std::string text, out;
    } cases[] = {
        {"a\n", "a"}, {"a\r\n", "a"}, {"a\r", "a"}, {"a\n\n", "a\n"}, {"a", "a"}, {"", ""}, {"\n", ""}, {"a \n", "a "},
    };
    for (const auto& c : cases) EXPECT_EQ(render_template(c.text, {}), c.out) << c.text;
}

TEST(Templates, SingleBracesStay) {
    // Only "{{" opens a placeholder; single braces and a stray "}}" are copied as they are.
    EXPECT_EQ(render_template("{ a: '{{ x }}' } {x} }} {", {{"x", "1"}}), "{ a: '1' } {x} }} {");
}

TEST(Templates, UnsupportedSyntaxIsAnError) {
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {"a\n{% if x %}y{% endif %}",
         "error de sintaxis: las etiquetas de bloque {% ... %} no están soportadas (en <string>:2)"},
        {"{# note #}", "error de sintaxis: los comentarios {# ... #} no están soportados (en <string>:1)"},
        {"x\ny {{ name", "error de sintaxis: bloque {{ sin cerrar (en <string>:2)"},
        {"{{ name }", "error de sintaxis: bloque {{ sin cerrar (en <string>:1)"},
        {"{{ name | upper }}", "error de sintaxis: filtro desconocido: upper (en <string>:1)"},
        {"{{ a.b }}", "error de sintaxis: expresión no soportada dentro de {{ }} (en <string>:1)"},
        {"{{ 'x' }}", "error de sintaxis: se esperaba un nombre de variable (en <string>:1)"},
        {"{{- a }}", "error de sintaxis: el control de espacios en {{ no está soportado (en <string>:1)"},
    };
    for (const auto& c : cases) {
        try {
            render_template(c.text, {});
            ADD_FAILURE() << c.text;
        } catch (const platform::Error& e) {
            EXPECT_EQ(e.message(), c.message) << c.text;
        }
    }
}

TEST(Templates, Lookup) {
    EXPECT_TRUE(builtin_template("feature.md"));
    // The lookup is by exact file name: a different case or a folder prefix finds nothing.
    EXPECT_FALSE(builtin_template("FEATURE.md"));
    EXPECT_FALSE(builtin_template("notes/feature.md"));
    try {
        render_builtin_template("missing.md", {});
        FAIL();
    } catch (const platform::Error& e) {
        EXPECT_STREQ(e.what(), "plantilla desconocida: missing.md");
    }
    auto agents = render_builtin_template("agents.md", {{"project_name", "P"}, {"knowledge_dir", "kb"}});
    // No placeholder of agents.md is left unfilled, and knowledge_dir lands in the overview path.
    EXPECT_EQ(agents.find("{{"), std::string::npos);
    EXPECT_NE(agents.find("`kb/00-overview.md`"), std::string::npos);
    // The title is written as a double-quoted literal, so the apostrophe in "O'Brien" needs no
    // escape, while the description keeps its single quotes.
    auto site = render_builtin_template("vitepress-config.ts", {{"project_name", "O'Brien"}, {"language", "en"}});
    EXPECT_NE(site.find("  title: \"O'Brien\",\n  description: 'Documentación generada con velmora-doc',\n"
                        "  lang: \"en\",\n"),
              std::string::npos)
        << site;
}

}  // namespace
}  // namespace zorv::knowledge
