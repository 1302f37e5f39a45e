// Notes written for other tools, read by the real VitePress: its own syntax
// in a note never acts (no include or snippet reaches a file, no attribute
// list is read), code is code as its Markdown reader reads it, raw tags pair
// within their block, and links the site cannot serve are text. The build
// succeeds and no file outside the knowledge base reaches the built site.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>

#include "tests/support/e2e.hpp"
#include "tests/support/real_npm.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

TEST(RealVitePressEndToEnd, VitePressSyntaxInNotesNeverActs) {
    const auto began = std::chrono::steady_clock::now();
    Sandbox sb;
    make_plain_site_project(sb, "Sintaxis");
    write_text(sb.repo / "secreto.txt", "CLAVE-SECRETA-7731\n");
    write_text(sb.repo / "knowledge/notas/otra.md", "# Otra\n\nTexto de otra.\n");
    // The include and snippet lines, in prose and in code.
    write_text(sb.repo / "knowledge/notas/incluir.md",
               "# Incluir\n\n<!--@include: ../../../secreto.txt-->\n\n<<< ../../../secreto.txt\n\n"
               "```md\n<!-- @include: ../../../secreto.txt -->\n```\n\nUsa `<!--@include: ../../../secreto.txt-->`.\n");
    // Code as CommonMark reads it; tags that pair only across blocks.
    write_text(sb.repo / "knowledge/notas/codigo.md",
               "# Código\n\n<http://a.b/`c> y {{ .Name }} `z`\n\n"
               "<abbr title=\"tecla `\">k</abbr> y `nombre {{ x }}`\n\n`cmd <x>\n<arg>` fin\n\n"
               "-     ```\n{{ fuera }}\n\na <b> c\n\nd </b>\n\n- e <i>\n- f </i>\n\n| <b> | </b> |\n|-|-|\n"
               "\ng <b>x</b/> h\n");
    // Pages left by other site generators and GitHub-style READMEs.
    write_text(sb.repo / "knowledge/notas/otros.md",
               "# Otros\n\n`x`{% endraw %}\n\n## Extractos {%- include badge.html -%}\n\n"
               "Pulsa {onclick=alert(1)} aquí.\n\n> [!info] Usa `<iframe>`\n> Con texto.\n\n"
               "```<b>\nx\n```\n\nVer [uniones][u] y [^1].\n\n[u]: ../reference/unions.html\n"
               "[^1]: ../fuera.md\n\n![[diagrama.png]] y ![[otra]]\n");

    {
        auto setup = sb.zorv({"site", "setup"});
        ASSERT_EQ(setup.exit_code, 0) << setup.out << setup.err;
    }
    auto build = sb.zorv({"site", "build"});
    ASSERT_EQ(build.exit_code, 0) << build.out << build.err;

    const fs::path dist = sb.repo / "docs/.vitepress/dist";
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file()) continue;
        EXPECT_FALSE(contains(read_file_or_empty(entry.path()), "CLAVE-SECRETA-7731")) << entry.path();
    }
    auto page = [&](const std::string& rel) {
        EXPECT_TRUE(fs::is_regular_file(dist / rel)) << rel;
        return read_file_or_empty(dist / rel);
    };
    const std::string include = page("wiki/notas/incluir.html");
    EXPECT_TRUE(contains(include, "&lt;&lt;&lt; ../../../secreto.txt")) << include;
    EXPECT_TRUE(contains(include, "@include: ../../../secreto.txt")) << include;

    const std::string code = page("wiki/notas/codigo.html");
    EXPECT_TRUE(contains(code, "{{ .Name }}")) << code;
    EXPECT_TRUE(contains(code, "<code>z</code>")) << code;
    EXPECT_TRUE(contains(code, "nombre {{ x }}</code>")) << code;
    EXPECT_TRUE(contains(code, "<code>cmd &lt;x&gt; &lt;arg&gt;</code> fin")) << code;
    EXPECT_TRUE(contains(code, "a &lt;b&gt; c")) << code;
    // "</b/>" is text to the site, and closes nothing.
    EXPECT_TRUE(contains(code, "g &lt;b&gt;x&lt;/b/&gt; h")) << code;
    EXPECT_FALSE(contains(build.err, "se publica como texto plano")) << build.err;

    const std::string others = page("wiki/notas/otros.html");
    EXPECT_TRUE(contains(others, "{% endraw %}")) << others;
    EXPECT_TRUE(contains(others, "Extractos {%- include badge.html -%}")) << others;
    EXPECT_TRUE(contains(others, "Pulsa {onclick=alert(1)} aquí.")) << others;
    EXPECT_FALSE(contains(others, "onclick=\"")) << others;
    EXPECT_TRUE(contains(others, "Con texto.")) << others;
    EXPECT_TRUE(contains(others, "href=\"/wiki/notas/otra")) << others;
    EXPECT_TRUE(contains(others, "diagrama.png")) << others;

    end_real_build(sb, began);
}

}  // namespace
}  // namespace zorv::testing
