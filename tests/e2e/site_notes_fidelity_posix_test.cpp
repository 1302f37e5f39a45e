// Small notes, each holding one construct whose page once showed other text
// than the note, built by the real VitePress from npm: each built page shows
// what the note shows (tests/support/page_text.mjs compares them block by
// block, the note read by VitePress's renderer), and no note is published as
// plain text.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/e2e.hpp"
#include "tests/support/real_npm.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

struct FidelityNote {
    std::string file;  // below the knowledge folder
    std::string text;
    // The kinds page_text.mjs may give it: "same", or "intended" where the
    // copy shows a dead link or an image as text or keeps an attribute list
    // as text, as markdown-it shows it.
    std::set<std::string> kinds = {"same"};
    // Where given, the very text its page must show: a form the judge would
    // take as intended (brackets kept around a link made text, a reference's
    // definition shown as a line) is a fault for it.
    std::string shown = {};
};

std::vector<FidelityNote> fidelity_notes() {
    // clang-format off
    return {
        // Escapes: a backslash before "<", and one inside raw HTML of a table.
        {"escapes/barra.md", "a \\<b> c\n"},
        {"escapes/tabla.md", "| Opción | Uso |\n|---|---|\n| `-x` | <code>\\<c></code> |\n"},
        // Braces the attribute reader would take stay text; a heading's id
        // is VitePress's.
        {"llaves/parrafo.md", "Text {MD010}\n", {"intended"}},
        {"llaves/item.md", "- Item {MD004}\n", {"intended"}},
        {"llaves/dolar.md", "and ${x}\n", {"intended"}},
        {"llaves/titulo.md", "# Título {#propio}\n\nTexto.\n"},
        // Hidden text, and constructs that once sent the note to plain text.
        {"ocultos/comentario.md", "t<!-- -- c -->t\n"},
        {"ocultos/imagen.md", "A ![a](x.jpg\n)\n", {"same", "intended"}},
        {"ocultos/enlace.md", "[a](x.md \"t\"\n)\n", {"same", "intended"}},
        {"ocultos/div.md", "<div>\n\n- a\n\n  </div>\n</div>\n", {"same", "intended"}},
        // What the copy adds or VitePress changes inside text.
        {"codigo/union.md", "`cmd <x>\n<arg>`\n"},
        // An order to import a file keeps its word joiner even in code: the
        // site must never read a file, whatever decides what is code.
        {"codigo/bloque.md", "```\n<<< x\n```\n", {"same", "intended"}},
        {"codigo/comilla.md", "[a](x:y`z) text `c`.\n", {"same", "intended"}},
        {"codigo/saltos.md", "*a*\n**b**\n\n`x`\n`y`\n"},
        {"codigo/emoji.md", "(?:(?:x)\n"},
        // Links to published notes, across folders and with fragments, stay
        // links; a dead one is text.
        {"enlaces/destino.md", "# Destino\n"},
        {"enlaces/a/b.md", "# B\n\n## Part\n\n[up](../destino.md) y [part](c.md#part).\n"},
        {"enlaces/a/c.md", "# C\n\n## Part\n\n[part](b.md#part) y [x](../../glosario/termino.md#uso).\n"},
        {"glosario/termino.md", "# Término\n\n## Uso\n"},
        {"enlaces/a/muerto.md", "[gone](../falta.md)\n", {"intended"}},
        // A wikilink's label ending in a backslash still makes a link.
        {"enlaces/a/barra.md", "[[enlaces/destino| uno \\ ]] dos\n", {"intended"}},
        // The <a> tags of the note's HTML alike: to a published note by its
        // source, relative or from the site's root, a link to its page; to
        // what the site does not serve (a file of the repository, another
        // site's path), the label, then the address as text; in a paragraph
        // and in HTML blocks (a table, a list).
        {"enlaces/a/etiquetas.md",
         "Ver <a href=\"../destino.md\">destino</a>, <a href=\"/wiki/enlaces/a/b.md#part\">b</a>,\n"
         "<a href=\"../../../src/main.rs\">main</a> y <a href=\"/it/docs/Learn\">HTML</a>.\n\n"
         "<table>\n<tr><td><a href=\"/it/docs/Core\" title=\"t\">núcleo</a></td>"
         "<td><a href=\"https://example.com/x\">fuera</a></td></tr>\n</table>\n\n"
         "<ul>\n<li><a href=\"c.md\">c</a> y <a href=\"nada/{{x}}\">nada</a></li>\n</ul>\n",
         {"intended"},
         "Ver destino, b, main (../../../src/main.rs) y HTML (/it/docs/Learn). | núcleo (/it/docs/Core) | fuera "
         "| c y nada (nada/{{x}})"},
        // Tags of elements the copy does not keep (a custom element's, an
        // unknown one's) show as their source.
        {"etiquetas/custom.md", "<deno-tabs>\n\nTexto.\n\n</deno-tabs>\n", {"intended"}},
        {"etiquetas/token.md", "Un <token> suelto.\n", {"intended"}},
        // Alerts of every kind show their title.
        {"alertas/importante.md", "> [!IMPORTANT]\n> Léelo.\n"},
        {"alertas/nota.md", "> [!NOTE]\n> Léelo.\n"},
        // An image whose target the site cannot serve is text, whatever its
        // alternative text holds.
        {"imagenes/lineas.md", "Ver ![una\nfigura](falta.png) aquí.\n", {"intended"}},
        {"imagenes/codigo.md", "Ver ![el `Vec<T>` y *más*](falta.png) aquí.\n", {"intended"}},
        // A link whose label holds code, to a file the site does not serve,
        // reads as text wherever it stands: a list item of any depth, a
        // quote, a table cell, a heading, a paragraph's start.
        {"codigo/enlaces.md",
         "Intro.\n\n- [`src/main.rs`](../../src/main.rs) — entry point\n- [Nesting selector `&`](../sel) words\n"
         "  1. [`a.rs`](../a.rs) depth\n\n> [`q.rs`](../q.rs) quote\n\n| a | b |\n|---|---|\n| [`c.rs`](../c.rs) | x |\n\n"
         "## [`h.rs`](../h.rs) heading\n\n[`p.rs`](../p.rs) start\n",
         {"intended"},
         "Intro. | src/main.rs (../../src/main.rs) — entry point | Nesting selector & (../sel) words | a.rs (../a.rs) depth "
         "| q.rs (../q.rs) quote | a | b | c.rs (../c.rs) | x | h.rs (../h.rs) heading | p.rs (../p.rs) start"},
        // The uses of a reference leading where the site serves nothing read
        // as links made text (full, collapsed, shortcut, holding code, an
        // image's); its definition shows nothing.
        {"enlaces/referencias.md",
         "Read [Media objects][media-objects] now, [media-objects][] and [Media-Objects].\n\n- [`vec`] in a list\n\n"
         "> ![logo][img] in a quote\n\n[media-objects]: /en-US/docs/Learn/CSS/Media\n[`vec`]: ../vec.rs\n"
         "  [img]: ../img/logo.png\n",
         {"intended"},
         "Read Media objects (/en-US/docs/Learn/CSS/Media) now, media-objects (/en-US/docs/Learn/CSS/Media) and "
         "Media-Objects (/en-US/docs/Learn/CSS/Media). | vec (../vec.rs) in a list | !logo (../img/logo.png) in a quote"},
        // A label holding an escaped "[": its image reads as text with the
        // label as the reader reads it.
        {"enlaces/escapada.md", "[r\\[x]: ../canary.json\n\n![r\\[x]\n", {"intended"}, "!r[x (../canary.json)"},
        // What a <style> or <script> opened inside text hides past its
        // paragraph shows nowhere; never ended, it hides the rest.
        {"ocultos/estilo.md", "dos<style>\n\ntres\n\n## &lt;\n", {"intended"}, "dos<style>"},
        {"ocultos/guion.md", "uno <script>\n\ndos\n\n</script> tres\n\ncuatro\n", {"same"}, "uno tres | cuatro"},
        // A "<p>" of the note's inside a paragraph shows as its source; the
        // blocks after it stay blocks.
        {"etiquetas/parrafo.md", "Uno <p :a=\"b\">dos\n\n```\ncódigo\n```\n", {"intended"},
         "Uno <p :a=\"b\">dos | código"},
        // A tag of a paragraph over lines is a tag in a quote and a list item too.
        {"etiquetas/lineas.md",
         "> See <a\n> href=\"https://example.com/x\">the page</a> here.\n\n- An <abbr\n  title=\"t\">abbr</abbr> item.\n",
         {"same"}, "See the page here. | An abbr item."},
        // Code after definitions, however indented, shows as written.
        {"codigo/definiciones.md",
         "[a]: https://example.com/a\n [b]: https://example.com/b\n   [c]: https://example.com/c\n"
         "    [javascript]: https://example.com/js {MD044}\n\nText.\n",
         {"same"}, "[javascript]: https://example.com/js {MD044} | Text."},
    };
    // clang-format on
}

// Notes whose block starts with a tag line the copy shows as text: the rest
// is read as Markdown, so the code in it shows as written.
const std::map<std::string, std::string> kTagBlockNotes = {
    {"etiquetas/nota.md", "<Note>\nUse `x<y` and `a{{b}}c`\n</Note>\n"},
    {"etiquetas/listado.md", "<Listing caption=\"usa `Rc<T>` aqui\">\n\nTexto.\n\n</Listing>\n"},
};

// The lines page_text.mjs prints for each note: its kind, what its page shows
// and the differences.
struct Judged {
    std::string kind;
    std::string shown;
    std::string lines;
};

std::map<std::string, Judged> judge(const Sandbox& sb) {
    // VitePress's own Markdown renderer, from the toolchain the build
    // installed in the per-user folder.
    auto run = sb.run({"node", std::string(ZORV_SOURCE_DIR) + "/tests/support/page_text.mjs", "--shown",
                       (sb.config / "vitepress/node_modules").string(), (sb.repo / "knowledge").string(),
                       (sb.repo / "docs").string()});
    // (1: some page shows a fault, which the caller judges)
    EXPECT_TRUE(run.exit_code == 0 || run.exit_code == 1) << run.out << run.err;
    std::cout << run.out << run.err;
    std::map<std::string, Judged> judged;
    Judged* current = nullptr;
    for (const std::string& line : lines_of(run.out)) {
        const auto tab = line.find('\t');
        if (!line.starts_with(" ") && tab != std::string::npos) {
            std::string note = line.substr(tab + 1);
            note = note.substr(0, note.find('\t'));
            current = &judged[note];
            current->kind = line.substr(0, tab);
        } else if (current != nullptr && line.starts_with("  shown: ")) {
            current->shown = line.substr(9);
        } else if (current != nullptr) {
            current->lines += line + "\n";
        }
    }
    return judged;
}

TEST(RealVitePressEndToEnd, EachNotePageShowsWhatMarkdownItShows) {
    const auto began = std::chrono::steady_clock::now();
    Sandbox sb;
    make_plain_site_project(sb, "Fidelidad");
    const std::vector<FidelityNote> notes = fidelity_notes();
    for (const auto& note : notes) write_text(sb.repo / "knowledge" / note.file, note.text);
    for (const auto& [file, text] : kTagBlockNotes) write_text(sb.repo / "knowledge" / file, text);

    RunResult build;
    ASSERT_NO_FATAL_FAILURE(build_site_among_canaries(sb, build));
    EXPECT_FALSE(contains(build.err, "se publica como texto plano")) << build.err;

    const std::map<std::string, Judged> judged = judge(sb);
    for (const auto& note : notes) {
        const auto it = judged.find(note.file);
        ASSERT_NE(it, judged.end()) << note.file;
        EXPECT_TRUE(note.kinds.contains(it->second.kind)) << note.file << ": " << it->second.kind << "\n"
                                                          << note.text << "shows: " << it->second.shown << "\n"
                                                          << it->second.lines;
        if (!note.shown.empty()) {
            EXPECT_EQ(it->second.shown, note.shown) << note.file << "\n" << note.text;
        }
    }
    // An HTML block shown as its source, or a tag line shown as text,
    // leaves the code in it as written: no escape of the copy's shows.
    const std::map<std::string, std::vector<std::string>> shown_code = {
        {"etiquetas/nota.md", {"x<y", "a{{b}}c"}},
        {"etiquetas/listado.md", {"Rc<T>", "Texto."}},
    };
    for (const auto& [file, parts] : shown_code) {
        const auto it = judged.find(file);
        ASSERT_NE(it, judged.end()) << file;
        EXPECT_NE(it->second.kind, "plain") << file;
        for (const std::string& part : parts) {
            EXPECT_TRUE(contains(it->second.shown, part)) << file << " shows: " << it->second.shown;
        }
        for (const char* escape : {"&lt;", "&#123;", "&gt;", "&amp;"}) {
            EXPECT_FALSE(contains(it->second.shown, escape)) << file << " shows: " << it->second.shown;
        }
    }

    expect_site_pages_compile_nothing(sb);
    end_real_build(sb, began);
}

// The judge itself: each case a note, what its built page shows (the HTML
// of its content, written by hand; none: the page the real VitePress builds
// from the copy), and the kind the judge must give it. The copy's and
// VitePress's own forms pass as intended; a difference a reader sees is a
// fault, however close to one of those forms.
struct JudgeCase {
    std::string note;  // below the knowledge folder
    std::string text;
    std::string page;
    std::string kind;
};

TEST(PageTextJudge, TellsTheListedFormsFromFaults) {
    const auto began = std::chrono::steady_clock::now();
    Sandbox sb;
    make_plain_site_project(sb, "Juez");
    // clang-format off
    const std::vector<JudgeCase> cases = {
        // The judge reads the note with VitePress's own renderer, so what
        // VitePress makes of a note shows the same on its page: the
        // "[!code ...]" notations its Shiki transformers take out of a fenced
        // block (not "[!code word:...]", nor those of indented code), a code
        // group's tab labels, containers' titles and alerts.
        {"vitepress/notacion.md",
         "```js\nconst a = 1 // [!code highlight]\nconst b = 2 // [!code ++]\nconst c = 3 // [!code --]\n"
         "const d = 4 // [!code focus]\nconst e = 5 // [!code error]\nconst f = 6 // nota [!code warning]\n"
         "// [!code focus:2]\nconst g = 7\n```\n\n```py\nx = 1  # [!code hl]\n```\n\n"
         "```html\n<p>x</p> <!-- [!code highlight] -->\n```\n\n```txt\na // [!code ++]\n// [!code --]\nb\n```\n",
         "", "same"},
        {"vitepress/notacion-palabra.md", "```js\nconst g = 7 // [!code word:g]\n```\n\n    x // [!code ++]\n", "", "same"},
        // Line numbers, highlighted lines and the first number go beside the
        // code.
        {"vitepress/grupo.md",
         "::: code-group\n\n```js [config.js]\nexport default {}\n```\n\n```ts:line-numbers=5 {1} [b.ts]\nlet b\n```\n\n"
         "```sh\nnpm i\n```\n\n```\nnada\n```\n\n:::\n", "", "same"},
        {"vitepress/numeros.md", "```js:line-numbers\nconst a = 1\nconst b = 2\n```\n\n```ts{1,3}\na\nb\nc\n```\n\n"
         "```ts:line-numbers=5 {2}\na\nb\n```\n", "", "same"},
        {"vitepress/contenedores.md", "::: tip\nConsejo.\n:::\n\n::: details Ver {open}\nOculto.\n:::\n", "", "same"},
        // Several components on a line show as their source, with no word
        // joiner where the first opens the line.
        {"vitepress/componentes.md",
         "<Badge type=\"tip\" text=\"v1\" /> <Badge type=\"warning\" text=\"beta\" />\n\n"
         "Texto <Badge text=\"a\"/> y <Badge text=\"b\"/> fin.\n\n<Badge text=\"y\"/> y <Badge text=\"z\"/>\n\n"
         "> <Foo/><Bar/>\n\n- <Badge text=\"c\"/> d\n", "", "intended"},
        // A tag of an HTML block whose ">" or end tag is on the next line is a
        // tag; an image tag leading nowhere shows as an image made text.
        {"vitepress/etiquetas-lineas.md",
         "<div>\n<a href=\"https://e.org\"\n>etiqueta</a\n>\n</div>\n\n<pre class=\"x\">uno\n  dos\n</pre\n>\n",
         "", "same"},
        {"vitepress/imagen-sola.md", "Antes.\n\n<img src=\"falta.png\" alt=\"Logo\">\n\nDespués.\n", "", "intended"},
        // An order to import a file is text: a "<<<" line outside code as
        // written, inside code behind a word joiner; an include behind one.
        {"vitepress/orden.md",
         "<<< @/snippets/a.js\n\n> <<< b.js{2}\n\n- <<< c\n\n```\n<<< x\n```\n\n<!--@include: y.md-->\n\n"
         "`<!-- @include: z -->`\n", "", "intended"},
        // Their neighbours the judge must still find: a notation taken out
        // of prose, one VitePress keeps, code lost with one; a tab label or a
        // container's title missing; line numbers in the code; a word joiner
        // where the copy writes "&lt;" or puts none; a component lost.
        {"faltas/notacion-prosa.md", "Texto // [!code ++]\n", "<p>Texto</p>", "fault"},
        {"faltas/notacion-palabra.md", "```js\nconst a = 1 // [!code word:a]\n```\n",
         "<div class=\"language-js\"><pre><code><span class=\"line\"><span>const a = 1</span></span></code></pre></div>",
         "fault"},
        {"faltas/notacion-codigo.md", "```js\nconst a = 1 // [!code ++]\n```\n",
         "<div class=\"language-js\"><pre><code><span class=\"line\"><span>const a =</span></span></code></pre></div>",
         "fault"},
        {"faltas/grupo.md", "::: code-group\n\n```js [a.js]\nx\n```\n\n```js [b.js]\ny\n```\n\n:::\n",
         "<div class=\"vp-code-group\"><div class=\"tabs\"><input type=\"radio\"><label>a.js</label></div>"
         "<div class=\"blocks\"><div class=\"language-js\"><pre><code>x</code></pre></div>"
         "<div class=\"language-js\"><pre><code>y</code></pre></div></div></div>", "fault"},
        {"faltas/contenedor.md", "::: tip\nConsejo.\n:::\n", "<div class=\"tip custom-block\"><p>Consejo.</p></div>",
         "fault"},
        {"faltas/numeros.md", "```js:line-numbers\nconst a = 1\n```\n",
         "<div class=\"language-js line-numbers-mode\"><pre><code><span class=\"line\"><span>1 const a = 1</span></span>"
         "</code></pre></div>", "fault"},
        {"faltas/orden-texto.md", "<<< x.js\n", "<p>&lt;\u2060&lt;&lt; x.js</p>", "fault"},
        {"faltas/componente-medio.md", "Texto <Badge/> y\n", "<p>Texto \u2060&lt;Badge/&gt; y</p>", "fault"},
        {"faltas/componente-linea.md", "Texto\n<Note>hola</Note>\n",
         "<p>Texto\n\u2060&lt;Note&gt;hola&lt;/Note&gt;</p>", "fault"},
        {"faltas/componente-perdido.md", "<Badge text=\"y\"/> y <Badge text=\"z\"/>\n",
         "<p>\u2060&lt;Badge text=&quot;y&quot;/&gt; y</p>", "fault"},
        // A note published as a folder's index.
        {"enlaces/guia/index.md", "# Guía\n", "<h1>Guía</h1>", "same"},
        // The tag of an element the copy does not keep shows as its source
        // (a component's, a custom element's, an unknown one's); that of one
        // it keeps does not.
        {"formas/componente.md", "Un <token> y <deno-tabs>x</deno-tabs> y <Badge/>.\n",
         "<p>Un &lt;token&gt; y &lt;deno-tabs&gt;x&lt;/deno-tabs&gt; y &lt;Badge/&gt;.</p>", "intended"},
        {"faltas/span.md", "a <span>b</span> c\n", "<p>a &lt;span&gt;b c</p>", "fault"},
        // An alert shows its title where its marker was, whatever its kind;
        // a marker lost otherwise is a fault.
        {"formas/alerta.md", "> [!IMPORTANT]\n> Léelo.\n\n> [!WARNING] Ojo\n> Cuidado.\n",
         "<div class=\"important custom-block github-alert\"><p class=\"custom-block-title\">IMPORTANT</p>\n"
         "<p>Léelo.</p>\n</div>\n<div class=\"warning custom-block github-alert\">"
         "<p class=\"custom-block-title\">Ojo</p>\n<p>Cuidado.</p>\n</div>", "same"},
        {"faltas/alerta.md", "> [!IMPORTANT]\n> Léelo.\n", "<blockquote><p>Léelo.</p></blockquote>", "fault"},
        {"faltas/alerta-codigo.md", "`[!NOTE]` x\n", "<p><code></code> x</p>", "fault"},
        // An image made text shows its alternative text as Markdown, over
        // lines and with code; its brackets shown are a fault.
        {"formas/imagen.md", "Ver ![una\n`Vec<T>`](falta.png) y ![otra](falta.png \"t\").\n",
         "<p>Ver !una <code>Vec&lt;T&gt;</code> (<code>falta.png</code>) y !otra (<code>falta.png</code> "
         "&quot;t&quot;).</p>", "intended"},
        {"faltas/imagen-corchetes.md", "Ver ![una\n`Vec<T>`](falta.png).\n",
         "<p>Ver ![una <code>Vec&lt;T&gt;</code>](falta.png).</p>", "fault"},
        // A reference link to a dead target shows as any link made text, its
        // definition as nothing; the reference or the definition shown as
        // written is a fault, and so is a later definition of a label shown.
        {"formas/definicion.md", "Ver [x][a].\n\n[a]: falta.md\n", "<p>Ver x (<code>falta.md</code>).</p>",
         "intended"},
        {"faltas/definicion.md", "Ver [x][a].\n\n[a]: falta.md\n",
         "<p>Ver [x][a].</p>\n<p>[a]: <code>falta.md</code></p>", "fault"},
        {"faltas/definicion-doble.md", "Ver [x][a].\n\n[a]: https://e.org\n[a]: falta.md\n",
         "<p>Ver <a href=\"https://e.org\">x</a>.</p>\n<p>[a]: <code>falta.md</code></p>", "fault"},
        // A word joiner keeps an order to import a file text where the copy
        // puts one, in code too; anywhere else it is a fault.
        {"formas/orden.md", "```\n<<< x\n```\n\n<!--@include: y.md-->\n\n`<!-- @include: z -->`\n",
         "<pre><code>&lt;\u2060&lt;&lt; x\n</code></pre>\n<p><code>&lt;!--\u2060 @include: z --&gt;</code></p>",
         "intended"},
        {"faltas/invisible.md", "```\na <<< b\n```\n", "<pre><code>a &lt;\u2060&lt;&lt; b\n</code></pre>", "fault"},
        {"faltas/invisible-include.md", "`x @include: y`\n", "<p><code>x \u2060@include: y</code></p>", "fault"},
        // A link made text is the copy's form only where its target is dead:
        // a folder whose index is a published note is none, with or without
        // its trailing slash.
        {"formas/muerto.md", "Ver [x](falta).\n", "<p>Ver x (<code>falta</code>).</p>", "intended"},
        {"faltas/indice.md", "Ver [la guía](../enlaces/guia).\n",
         "<p>Ver la guía (<code>../enlaces/guia</code>).</p>", "fault"},
        {"faltas/indice-barra.md", "Ver [la guía](../enlaces/guia/).\n",
         "<p>Ver la guía (<code>../enlaces/guia/</code>).</p>", "fault"},
    };
    // clang-format on
    for (const auto& c : cases) {
        if (c.page.empty()) write_text(sb.repo / "knowledge" / c.note, c.text);
    }
    ASSERT_NO_FATAL_FAILURE(build_site_among_canaries(sb));
    for (const auto& c : cases) {
        if (c.page.empty()) continue;
        write_text(sb.repo / "knowledge" / c.note, c.text);
        write_text(sb.repo / "docs/wiki" / c.note, c.text);
        fs::path built = sb.repo / "docs/.vitepress/dist/wiki" / c.note;
        built.replace_extension(".html");
        write_text(built, "<!DOCTYPE html><html><body><div class=\"VPDoc\"><div class=\"vp-doc _wiki\"><div>" + c.page +
                              "</div></div></div></body></html>\n");
    }
    const std::map<std::string, Judged> judged = judge(sb);
    for (const auto& c : cases) {
        const auto it = judged.find(c.note);
        ASSERT_NE(it, judged.end()) << c.note;
        EXPECT_EQ(it->second.kind, c.kind) << c.note << "\n"
                                           << c.text << "shows: " << it->second.shown << "\n"
                                           << it->second.lines;
    }
    end_real_build(sb, began);
}

}  // namespace
}  // namespace zorv::testing
