// Notes as people write them, copied into the site and built by the real
// VitePress from npm: each built page shows the note's own text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/registry_fixture.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/real_npm.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

struct NotePage {
    std::string file;                // below the knowledge folder
    std::string text;                // the note
    std::vector<std::string> shows;  // what its built page holds
};

// A tag in an attribute value, followed by enough tags that a reading one
// decision off would run past the end of the list.
std::string tag_in_attribute_note() {
    std::string text = "# Atributo\n\n<span title=\"<b>\">texto\n";
    for (int i = 0; i < 31; ++i) text += "<i>y</i>\n";
    return text + "<br>\n";
}

TEST(RealVitePressEndToEnd, HandWrittenNotesShowAsWritten) {
    Sandbox sb;
    make_plain_site_project(sb, "Notas");
    write_text(sb.repo / "src/lib.rs", "pub fn f() {}\n");
    // clang-format off
    const std::vector<NotePage> notes = {
        // The tag pairing decides once for every tag of the page; the line
        // breaks between the elements show as spaces, as in the note.
        {"notas/atributo.md", tag_in_attribute_note(),
         {"<p>&lt;span title=&quot;&lt;b&gt;&quot;&gt;texto <i>y</i>", "<i>y</i> <br></p>"}},
        // Code is code: tilde fences, long fences, indented blocks, long code
        // spans; comments take no part in the pairing.
        {"notas/codigo.md",
         "# Código\n\n~~~\n{{ x }} <div>\n~~~\n\n````\n```\n<i>\n````\n\n    <div> {{ y }}\n\n"
         "Un ``<i>`` y ``a ` b``.\n\nAbre un <div> suelto <!-- </div> --> aquí.\n",
         {"<span>{{ x }} &lt;div&gt;</span>", "<span>```</span>", "<span>&lt;i&gt;</span>",
          "<pre><code>&lt;div&gt; {{ y }}\n</code></pre>", "<p>Un <code>&lt;i&gt;</code> y <code>a ` b</code>.</p>",
          "<p>Abre un &lt;div&gt; suelto aquí.</p>"}},
        // Braces in inline code and headings. The code's own mark stays an
        // attribute inside the page's guard, which compiles none.
        {"notas/llaves.md",
         "# Llaves\n\nUsa `{{ .Name }}` y `{{ x }}`.\n\n## La clave `{{ x }}`\n",
         {"<p>Usa <code v-pre=\"\">{{ .Name }}</code> y <code v-pre=\"\">{{ x }}</code>.</p>",
          "La clave <code>{{ x }}</code>"}},
        // The same through the status pages.
        {"findings/f-001.md",
         "---\nid: f-001\ntype: finding\ntitle: \"Plantilla `{{ .Name }}`\"\nseverity: high\nstatus: open\n"
         "sources: [src/lib.rs:1]\n---\n# Plantilla\n",
         {}},
    };
    // clang-format on
    for (const auto& note : notes) write_text(sb.repo / "knowledge" / note.file, note.text);

    ASSERT_NO_FATAL_FAILURE(build_site_among_canaries(sb));

    const fs::path dist = sb.repo / "docs/.vitepress/dist";
    for (const auto& note : notes) {
        const fs::path page = dist / "wiki" / fs::path(note.file).replace_extension(".html");
        const std::string html = read_text(page);
        for (const auto& shown : note.shows)
            EXPECT_TRUE(contains(html, shown)) << note.file << ": " << shown << "\n" << html;
    }
    const std::string hallazgos = read_text(dist / "hallazgos.html");
    EXPECT_TRUE(contains(hallazgos, "Plantilla <code v-pre=\"\">{{ .Name }}</code>")) << hallazgos;

    expect_site_pages_compile_nothing(sb);
    std::error_code ignored;
    fs::remove_all(sb.config / "vitepress", ignored);
}

}  // namespace
}  // namespace zorv::testing
