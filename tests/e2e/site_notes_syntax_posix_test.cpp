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
    // An empty list item with a blank line after it ends there: the lines
    // after it are a paragraph and its code span, not a fenced block.
    write_text(sb.repo / "knowledge/notas/lista.md", "# Lista\n\n-\n\n  a\n    ```\n    {{ 7*6 }}\n    ```\n");
    // A code group's tab titles and the blocks' languages are written into
    // the page's template: an expression there would run while the site is
    // built. Elements that act without any script, and tags inside the
    // values of a tag shown as text.
    const fs::path marker = sb.repo / "marca-ejecutada.txt";
    write_text(sb.repo / "knowledge/notas/grupo.md",
               "# Grupo\n\n::: code-group\n```js [{{ 7*191 }}]\nuno {{ y }}\n```\n\n"
               "```sh [{{ String.constructor('return process')().getBuiltinModule('fs').writeFileSync('" +
                   marker.string() +
                   "', 'x') }}]\ndos\n```\n\n"
                   "```ts [<img src=x onerror=alert(1)>] {1}\ntres\n```\n:::\n\n"
                   "```j\"s<b>'{{x}} [t]\ncuatro\n```\n");
    write_text(
        sb.repo / "knowledge/notas/elementos.md",
        "# Elementos\n\n<iframe src=\"https://otro.example/marco\"></iframe>\n\n"
        "Ver <object data=\"https://otro.example/o.swf\"></object> y <embed src=\"https://otro.example/e\">.\n\n"
        "<meta http-equiv=\"refresh\" content=\"0;url=https://otro.example/\">\n\n"
        "<form action=\"https://otro.example/f\"><input name=\"clave\"><button>Enviar</button></form>\n\n"
        "<link rel=\"stylesheet\" href=\"https://otro.example/a.css\">\n\n<base href=\"https://otro.example/\">\n\n"
        "<style>.VPContent{display:none}</style>\n\n<svg><circle r=\"5\"/></svg>\n\n"
        "Marca <video title=\"<img src=x onerror=alert(1)>\"> y <Foo a=\"<img src=y>\">.\n\n"
        "<details><summary>Más</summary>\n\nPulsa <kbd>Ctrl</kbd>, x<sup>2</sup><br>\n\n</details>\n\n"
        "Viejo <tt>tt</tt> <strike>s</strike> <h7>h</h7>\n");

    RunResult build;
    ASSERT_NO_FATAL_FAILURE(build_site_among_canaries(sb, build));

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

    const std::string list = page("wiki/notas/lista.html");
    EXPECT_TRUE(contains(list, "{{ 7*6 }}")) << list;
    EXPECT_FALSE(contains(list, ">42<")) << list;

    const std::string others = page("wiki/notas/otros.html");
    EXPECT_TRUE(contains(others, "{% endraw %}")) << others;
    EXPECT_TRUE(contains(others, "Extractos {%- include badge.html -%}")) << others;
    EXPECT_TRUE(contains(others, "Pulsa {onclick=alert(1)} aquí.")) << others;
    EXPECT_FALSE(contains(others, "onclick=\"")) << others;
    EXPECT_TRUE(contains(others, "Con texto.")) << others;
    EXPECT_TRUE(contains(others, "href=\"/wiki/notas/otra")) << others;
    EXPECT_TRUE(contains(others, "diagrama.png")) << others;

    EXPECT_FALSE(fs::exists(marker));
    const std::string group = page("wiki/notas/grupo.html");
    EXPECT_FALSE(contains(group, "1337")) << group;
    EXPECT_TRUE(contains(group, ">{{ 7*191 }}</label>")) << group;
    EXPECT_TRUE(contains(group, "uno {{ y }}")) << group;
    EXPECT_TRUE(contains(group, ">&lt;img src=x onerror=alert(1)&gt;</label>")) << group;
    EXPECT_FALSE(contains(group, "<img")) << group;
    EXPECT_TRUE(contains(group, "&lt;b&gt;&#39;{{x}}</span>")) << group;

    const std::string elements = page("wiki/notas/elementos.html");
    // (addresses in the text are links of their own)
    for (const char* live : {"<iframe", "<object", "<embed", "http-equiv=\"refresh\"", "<form", "name=\"clave\"",
                             "<button>Enviar", "rel=\"stylesheet\" href=\"https://otro.example", "<base",
                             "<style>.VPContent", "<svg><circle", "<img", "<video", "<Foo"}) {
        EXPECT_FALSE(contains(elements, live)) << live << "\n" << elements;
    }
    for (const char* text :
         {"&lt;iframe src=&quot;", "&lt;meta http-equiv=&quot;refresh&quot;", "&lt;form action=&quot;",
          "&lt;input name=&quot;clave&quot;&gt;&lt;button&gt;Enviar&lt;/button&gt;&lt;/form&gt;",
          "&lt;style&gt;.VPContent{display:none}&lt;/style&gt;",
          "&lt;video title=&quot;&lt;img src=x onerror=alert(1)&gt;&quot;&gt;",
          "&lt;Foo a=&quot;&lt;img src=y&gt;&quot;&gt;"}) {
        EXPECT_TRUE(contains(elements, text)) << text << "\n" << elements;
    }
    EXPECT_TRUE(contains(elements, "<summary>Más</summary>")) << elements;
    EXPECT_TRUE(contains(elements, "<kbd>Ctrl</kbd>, x<sup>2</sup><br>")) << elements;
    // Kept, the template would take these for components and drop their text.
    EXPECT_TRUE(
        contains(elements, "Viejo &lt;tt&gt;tt&lt;/tt&gt; &lt;strike&gt;s&lt;/strike&gt; &lt;h7&gt;h&lt;/h7&gt;"))
        << elements;

    expect_site_pages_compile_nothing(sb);
    end_real_build(sb, began);
}

}  // namespace
}  // namespace zorv::testing
