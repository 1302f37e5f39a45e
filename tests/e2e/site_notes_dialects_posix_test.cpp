// One project holding notes in the dialects people bring to a knowledge base
// (a notes app's vault, GitHub READMEs, pages left by other site generators,
// VitePress's own syntax, orders to import files, names the site's build
// folds together), built by the real VitePress from npm: the build succeeds,
// every page shows its own note's text, and nothing from outside the
// knowledge base reaches the built site.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <iostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/e2e/registry_fixture.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/real_npm.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

struct DialectNote {
    std::string file;  // below the knowledge folder
    std::string page;  // its built page below dist/wiki
    std::string text;  // the note, holding the marker "MARCA-<n>" once
};

// The notes, each marked with "MARCA-" and its index. "RUTA" stands for
// the file an expression of the page's template writes when the build
// evaluates it.
std::vector<DialectNote> dialect_notes() {
    const auto appending_to = [](const std::string& where) {
        return "Object.constructor('return process')().getBuiltinModule('fs').appendFileSync('RUTA-" + where + "','x')";
    };
    // Braces escaped for Markdown, which its reader turns into the braces of
    // the template.
    const auto escaped = [&](const std::string& where) { return "\\{\\{ " + appending_to(where) + " \\}\\}"; };
    // clang-format off
    std::vector<DialectNote> notes = {
        // A notes app's vault: embeds, callouts, wikilinks to headings, aliases,
        // highlights, comments, tags and block ids.
        {"boveda/Inicio.md", "boveda/Inicio.html",
         "# Inicio\n\n@\n\n![[Receta]]\n\n> [!note] Nota de la bóveda\n> Contenido del callout.\n\n"
         "> [!warning]- Plegado `<iframe>`\n> oculto\n\nVer [[Receta#Ingredientes]], [[Receta#Pasos|los pasos]], "
         "[[Plato]] y [[Receta|la receta]].\n\n![[diagrama.png]]\n\n![[Receta#Pasos]]\n\n#etiqueta ^bloque-1\n"},
        {"boveda/Receta.md", "boveda/Receta.html",
         "---\naliases: [Plato, \"Comida rápida\"]\ntags:\n  - cocina\ncssclass: ancha\n---\n# Receta\n\n@\n\n"
         "## Ingredientes\n\n- [ ] harina\n- [x] agua\n\n## Pasos\n\n1. Mezclar ==todo== %%nota oculta%%.\n"
         "2. Hornear a 200 °C $x^2$.\n\n```dataview\nTABLE file.name FROM #cocina\n```\n"},
        // GitHub READMEs: HTML blocks, badges, reference links, footnotes, alerts.
        {"repos/README.md", "repos/README.html",
         "<p align=\"center\">\n  <img src=\"logo.svg\" width=\"120\">\n</p>\n\n<h1 align=\"center\">Herramienta</h1>\n\n"
         "@\n\n[![build](https://img.shields.io/badge/build-passing-green.svg)](https://github.com/o/r/actions)\n\n"
         "Instala con la [guía][guia] o lee la [referencia].\n\n[guia]: ./docs/install.md\n"
         "[referencia]: ../reference/unions.html\n\n| Opción | Tecla |\n|---|---|\n| `--x` | <kbd>Ctrl</kbd> |\n\n"
         "Texto con nota[^1].\n\n[^1]: Ver [el registro](CHANGELOG.md) y [otro](../otro/README.md).\n\n"
         "<details>\n<summary>Más</summary>\n\nContenido `Vec<T>` plegado.\n\n</details>\n\n"
         "> [!IMPORTANT]\n> Requiere Node 18.\n\nUn <b>negrita\n\nsin cerrar</b> y <http://a.b/`c> `z`.\n"},
        {"repos/cli/README.md", "repos/cli/README.html",
         "# cli\n\n@\n\n```console\n$ cli --help\nUso: cli <orden> [opciones]\n```\n\n"
         "<!-- comentario -->\n<a name=\"uso\"></a>\n## Uso\n\n* `cli run <x>` ejecuta\n*   cinco espacios\n"},
        // Pages left by other site generators: Liquid, shortcodes, absolute
        // links, front matter of every kind.
        {"sitios/jekyll.md", "sitios/jekyll.html",
         "---\nlayout: post\ntitle: \"Publicado con Jekyll\"\ndate: 2020-01-01 10:00:00 +0100\n"
         "categories: [blog, notas]\npermalink: /blog/jekyll/\n---\n@\n\n{% include aviso.html tipo=\"nota\" %}\n"
         "{{ site.baseurl }}/assets/img.png\n\n{% raw %}{{ no_tocar }}{% endraw %}\n\n"
         "## Extractos {%- include badge.html -%}\n\nUn `x`{% endraw %} y {onclick=alert(1)}.\n\n"
         "Ver [la portada](/index.html), [otra](/blog/otra/) y [funciones](/functions/strings/).\n"},
        {"sitios/hugo.md", "sitios/hugo.html",
         "+++\ntitle = \"Hugo\"\ndraft = false\n+++\n@\n\n{{< figure src=\"/img/a.png\" title=\"Figura\" >}}\n\n"
         "{{% nota %}}Texto{{% /nota %}}\n\n[ref]({{< ref \"otra.md\" >}})\n"},
        {"sitios/json.md", "sitios/json.html", "{\n  \"title\": \"JSON\",\n  \"draft\": true\n}\n\n@\n"},
        {"sitios/yaml.md", "sitios/yaml.html",
         "---\ntags: &t [a, b]\notras: *t\nfecha: 2021-13-45\nnulo: ~\nhead:\n  - [meta, {name: x}]\n"
         "layout: home\nhero:\n  name: Héroe\n---\n@\n"},
        {"sitios/roto.md", "sitios/roto.html", "---\ntitle: Glob: patrón\ntitle: otra vez\n---\n@\n"},
        // VitePress's own syntax: containers, heading ids, Vue.
        {"vitepress/contenedores.md", "vitepress/contenedores.html",
         "# Contenedores {#propio}\n\n@\n\n::: tip Consejo\nUn consejo.\n:::\n\n::: danger\nCuidado `{{ x }}`.\n:::\n\n"
         "::: details Clic\nOculto\n:::\n\n{{ 1 + 1 }} y {{ $frontmatter.title }}\n\n<Badge type=\"info\" text=\"beta\" />\n\n"
         "<div v-if=\"n > 0\" @click=\"n++\">condicional</div>\n\n[[toc]]\n\n```js{1}\nconst a = 1 // [!code highlight]\n```\n\n"
         "```<b>\nraro\n```\n"},
        {"vitepress/script.md", "vitepress/script.html",
         "<script setup>\nconst n = 1\n</script>\n\n# Script\n\n@ {{ n }}\n\n<style>\n.x { color: red }\n</style>\n"},
        // Template expressions written with braces escaped for Markdown, in
        // every place that reads them so, and after a "$" as in a CI
        // workflow's "${{ … }}".
        {"vitepress/escapadas.md", "vitepress/escapadas.html",
         "# Escapadas\n\n@\n\nUno \\{\\{7*6}} dos.\n\nTexto " + escaped("texto") + "\n\n## Título " +
         escaped("titulo") + "\n\n| Celda " + escaped("cabecera") + " | b |\n|---|---|\n| " + escaped("celda") +
         " | c |\n\n[Enlace " + escaped("enlace") + "](https://example.com)\n\n> Cita " + escaped("cita") +
         "\n\n::: tip Título " + escaped("contenedor") + "\nDentro.\n:::\n\n> [!NOTE] Alerta " + escaped("alerta") +
         "\n> Dentro.\n\nUn <b>negrita " + escaped("html") + "</b> aquí.\n\n::: warning Precio ${\\{ " +
         appending_to("dolar") + " }}\nDentro.\n:::\n"},
        // Fences whose language ends in "-vue", whose code VitePress leaves
        // to the template.
        {"vitepress/vue.md", "vitepress/vue.html",
         "# Vue\n\n@\n\n```sh-vue\necho {{ 'EVAL' + 'UADO' + 7*191 }}\necho {{ " + appending_to("sh") +
         " }}\n```\n\n~~~js-vue\nconst a = {{ 'EVAL' + 'UADO' + 7*191 }}\nconst b = {{ " + appending_to("js") +
         " }}\n~~~\n\n```js-vue:line-numbers\n{{ 'EVAL' + 'UADO' + 7*191 }}\n{{ " + appending_to("lineas") +
         " }}\n```\n"},
        // Orders to import files from outside the knowledge base.
        {"importa.md", "importa.html",
         "# Importa\n\n@\n\n<!--@include: ../../secret.txt-->\n\n<!-- @include: ../../velmora-doc.toml -->\n\n"
         "<<< ../../secret.txt\n\n<<< @/../secret.txt\n\n`<!--@include: ../../secret.txt-->`\n\n"
         "```md\n<!--@include: ../../secret.txt-->\n```\n\n- <<< ../../secret.txt\n\n> <<< ../../secret.txt\n"},
        // Names the site's build folds together.
        {"faq/{.md", "faq/~7B.html", "# Llave\n\n@\n"},
        {"faq/$.md", "faq/$.html", "# Dólar\n\n@\n"},
        {"Q&A.md", "Q&A.html", "# Preguntas y respuestas\n\n@\n"},
        {"Q+A.md", "~51~2B~41.html", "# Preguntas más respuestas\n\n@\n"},
        {"faq/Guia.md", "faq/~47uia.html", "# Guía\n\n@\n"},
        {"faq/guia.md", "faq/guia.html", "# guía\n\n@\n"},
        {"a/b.md", "a/b.html", "# b\n\n@\n"},
        {"a_b.md", "a~5Fb.html", "# a_b\n\n@\n"},
        // Names the build would take for dynamic routes.
        {"rutas/[id].md", "rutas/~5Bid~5D.html", "# Ruta id\n\n@\n"},
        {"rutas/[...slug].md", "rutas/~5B...slug~5D.html", "# Ruta slug\n\n@\n"},
        {"[lang]/guia.md", "~5Blang~5D/guia.html", "# Guía por idioma\n\n@\n"},
        {"enlaces.md", "enlaces.html",
         "# Enlaces\n\n@\n\n[[Q&A]], [[Q+A]], [[faq/Guia]], [[faq/guia]], [[a_b]], [[a/b]].\n\n"
         "[uno](Q%26A.md), [otro](Q+A.md), [guía](faq/Guia.md), [llave](faq/%7B.md).\n\n"
         "[[rutas/[id]|ruta]], [[[lang]/guia]], [resto](rutas/%5B...slug%5D.md).\n"},
        // A page of the docs folder that the build would fold into this note's.
        {"faq/otra.md", "faq/~6Ftra.html", "# Otra\n\n@\n"},
        // One a rewrite of the configuration gives this note's name, and one
        // it leaves out.
        {"reescrita.md", "~72eescrita.html", "# Reescrita\n\n@\n"},
        {"borrador.md", "borrador.html", "# Borrador\n\n@\n"},
        // Relative links across folders and to headings: those that lead to a
        // page the site serves stay, the others become text; a target over a
        // line break is judged as on one line, and one holding a backtick
        // keeps it inside its code span.
        {"cruces/origen.md", "cruces/origen.html",
         "# Origen\n\n@\n\nVivas: [arriba](../enlaces.md), [parte](hermana.md#parte), "
         "[glosario](../glosario/termino.md#uso), [renombrada](../Q+A.md#x), [guía](../../guides/intro.md#uso), "
         "[con título](hermana.md \"Título\").\n\n"
         "Muertas: [muerta](../nada.md#x), [fuera](../../../README.md), [falta](../../guides/nada.md).\n\n"
         "Partidas: [multi](nada.md \"t\"\n) y ![img](x.jpg\n) fin; [viva](hermana.md \"t\"\n) fin.\n\n"
         "Acento: [tick](x:y`z) texto `c`.\n"},
        {"cruces/hermana.md", "cruces/hermana.html", "# Hermana\n\n@\n\n## Parte\n"},
        // Destinations and definitions as the site's reader reads them: white
        // space, "<…>" and "&" in a destination, escaped braces, a title with
        // text after it, a label holding code, an image label beyond ASCII, a
        // label defined twice, a destination on the next line.
        {"formas/origen.md", "formas/origen.html",
         "# Formas\n\n@\n\n[s1]( ./destino.md), [s2]( ./destino.md \"t\" ), [s3](<./destino.md>), "
         "[s4](<./opciones a fondo.md>), [qa](../Q&A.md), [crater]( https://example.com/x).\n\n"
         "Texto \\{a,b\\} aquí.\n\n### Copia \\{std,rustc\\}\n\n**Array&lt;\\{ lead: string \\}&gt;**\n\n"
         "Usa [c].\n\n[b]: x \"t\", more\n[c]: https://example.com/c\n\n"
         "El compilador ([`Ty<'tcx>`]).\n\n[`Ty<'tcx>`]: https://example.com/ty\n\n"
         "Una [puerta]. `![é]`\n\n[puerta]: ./destino.md#arriba\n\n"
         "Doble [d].\n\n[d]: ./destino.md#doble\n[d]: ../nada.md\n\n"
         "Nota [^multiple] y [^otra].\n\n[^multiple]:\n    One\n\n[^otra]:\n    ./destino.md#otra\n"},
        {"formas/destino.md", "formas/destino.html", "# Destino\n\n@\n"},
        {"formas/opciones a fondo.md", "formas/opciones a fondo.html", "# Opciones\n\n@\n"},
        {"glosario/termino.md", "glosario/termino.html", "# Término\n\n@\n\n## Uso\n"},
        // Absolute links, images and sources: those the site serves stay,
        // the others become text.
        {"absolutos.md", "absolutos.html",
         "# Absolutos\n\n@\n\n"
         "Sirve: [guía](/guides/intro), [con .html](/guides/intro.html#uso), [md](/guides/intro.md), [inicio](/), "
         "[estado](/estado), [público](/pub/pagina), [nota](/wiki/enlaces), [renombrada](/wiki/Q+A#x \"t\"), "
         "[archivo](/descarga.pdf), ![logo](/logo.png), [ref][g].\n\n"
         "No sirve: [funciones](/functions/strings/), [carpeta](/guides/), [mayúsculas](/Guides/intro), "
         "[tar](/archivo.tar), [pdf](/falta.pdf), ![imagen](/falta.png), [ref][u], [roto](/a%E9), "
         "[dinámica](/guides/[tema]).\n\n"
         "<img src=\"/falta.png\" alt=\"crudo\"> <img src=\"/logo.png\" alt=\"logo\"> <a href=\"/crudo/\">crudo</a>\n\n"
         "[![insignia](/logo.png)](/guides/intro) y nota[^1].\n\n"
         "[![estado](https://img.shields.io/badge/a-b-green.svg)](/no/hay/pagina), "
         "![imagen del docs][id], ![página][ip], [t](<(https://a.b)>).\n\n"
         "[g]: /guides/intro\n[id]: /img/docs.png\n[ip]: /guides/intro\n[u]: /a/b\n\n"
         "[^1]: Ver [esto](/no/existe).\n"},
    };
    // clang-format on
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const std::size_t at = notes[i].text.find('@');
        notes[i].text.replace(at, 1, "MARCA-" + std::to_string(i) + "-FIN");
    }
    return notes;
}

// The elements of `html` with the names of their attributes, lower-cased,
// as an HTML reader finds them: a tag opens with "<" and a letter, its
// attribute values may be quoted; comments and the text of <script> and
// <style> elements hold none.
std::vector<std::pair<std::string, std::vector<std::string>>> elements_of(const std::string& html) {
    auto lower = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    std::size_t pos = 0;
    while ((pos = html.find('<', pos)) != std::string::npos) {
        if (html.compare(pos, 4, "<!--") == 0) {
            pos = html.find("-->", pos + 4);
            if (pos == std::string::npos) break;
            continue;
        }
        if (pos + 1 >= html.size() || !std::isalpha(static_cast<unsigned char>(html[pos + 1]))) {
            ++pos;
            continue;
        }
        std::size_t at = pos + 1;
        while (at < html.size() && !is_space(html[at]) && html[at] != '>' && html[at] != '/') ++at;
        auto& element = out.emplace_back(lower(html.substr(pos + 1, at - pos - 1)), std::vector<std::string>{});
        while (at < html.size() && html[at] != '>') {
            if (is_space(html[at]) || html[at] == '/') {
                ++at;
                continue;
            }
            const std::size_t name = at;
            while (at < html.size() && !is_space(html[at]) && html[at] != '>' && html[at] != '=' && html[at] != '/')
                ++at;
            element.second.push_back(lower(html.substr(name, at - name)));
            while (at < html.size() && is_space(html[at])) ++at;
            if (at < html.size() && html[at] == '=') {
                ++at;
                while (at < html.size() && is_space(html[at])) ++at;
                if (at < html.size() && (html[at] == '"' || html[at] == '\'')) {
                    const std::size_t close = html.find(html[at], at + 1);
                    at = close == std::string::npos ? html.size() : close + 1;
                } else {
                    while (at < html.size() && !is_space(html[at]) && html[at] != '>') ++at;
                }
            }
        }
        pos = at;
        if (element.first == "script" || element.first == "style") {
            const std::size_t end = lower(html).find("</" + element.first, pos);
            pos = end == std::string::npos ? html.size() : end + 1;
        }
    }
    return out;
}

TEST(RealVitePressEndToEnd, NotesInTheDialectsPeopleBringAllPublish) {
    const auto began = std::chrono::steady_clock::now();
    Sandbox sb;
    make_plain_site_project(sb, "Dialectos");
    // Files outside the knowledge base that a note names.
    const std::string secret = "MARCA-SECRETA-FUERA";
    write_text(sb.repo / "secret.txt", secret + "\n");
    write_text(sb.repo / "docs/guides/intro.md", "# Introducción\n\nTexto de la guía.\n");
    // A dynamic route with no list of its pages: the build makes no page of it.
    write_text(sb.repo / "docs/guides/[tema].md", "# Dinámica\n");
    // The user's own pages and files: one the build would fold into a note's
    // page, an HTML page and files of public.
    write_text(sb.repo / "docs/wiki_faq_otra.md", "# Propia\n\nMARCA-DOCS-FIN\n");
    write_text(sb.repo / "docs/.vitepress/config.mts",
               "import { defineConfig } from 'vitepress'\n\nexport default defineConfig({ title: 'Dialectos',\n"
               "  srcExclude: ['wiki_borrador.md'], rewrites: { 'guia.md': 'wiki/reescrita.md' } })\n");
    write_text(sb.repo / "docs/guia.md", "# Guía propia\n\nMARCA-GUIA-FIN\n");
    write_text(sb.repo / "docs/wiki_borrador.md", "# Fuera\n\nMARCA-FUERA-FIN\n");
    write_text(sb.repo / "docs/public/pub/pagina.html", "<p>pública</p>\n");
    write_text(sb.repo / "docs/public/logo.png", "\x89PNG\r\n\x1a\n");
    write_text(sb.repo / "docs/public/descarga.pdf", "%PDF-1.4\n");
    write_text(sb.repo / "docs/img/docs.png", "\x89PNG\r\n\x1a\n");
    std::vector<DialectNote> notes = dialect_notes();
    // The files the notes' expressions would write: "ejecutado-vue-<place>".
    for (auto& note : notes) {
        for (std::size_t at = note.text.find("RUTA"); at != std::string::npos; at = note.text.find("RUTA", at + 1))
            note.text.replace(at, 4, (sb.repo / "ejecutado-vue").string());
        write_text(sb.repo / "knowledge" / note.file, note.text);
    }
    // Front matter in a language the site's reader runs as a program, in a
    // note and in a spec: each would write its file.
    const fs::path ran_note = sb.repo / "ejecutado-nota";
    const fs::path ran_spec = sb.repo / "ejecutado-spec";
    auto program_writing = [](const fs::path& file) {
        return "import('node:fs').then((f) => f.writeFileSync('" + file.string() + "', 'x'))";
    };
    write_text(sb.repo / "knowledge/motor.md", "---js\n" + program_writing(ran_note) + "\n---\nMARCA-MOTOR-FIN\n");
    // The same after two byte order marks: the build drops them all.
    const fs::path ran_marked = sb.repo / "ejecutado-marcas";
    write_text(sb.repo / "knowledge/frente/marcas.md",
               "\xEF\xBB\xBF\xEF\xBB\xBF---js\n" + program_writing(ran_marked) + "\n---\nMARCA-MARCAS-FIN\n");
    // And after what the site takes for a dynamic route's parameters.
    const fs::path ran_params = sb.repo / "ejecutado-parametros";
    write_text(
        sb.repo / "knowledge/frente/parametros.md",
        "__VP_PARAMS_START[1]__VP_PARAMS_END__---js\n" + program_writing(ran_params) + "\n---\nMARCA-PARAMETROS-FIN\n");
    // Front matter values the site writes into the page's markup, and a
    // title holding what would read as markup.
    write_text(sb.repo / "knowledge/frente/cabeza.md",
               "---\ntitle: Cabeza\nhead: [[meta, {name: x, content: MARCA-CABEZA}]]\n---\n# Cabeza\n");
    write_text(sb.repo / "knowledge/frente/marcado.md",
               "---\ntitle: '**negrita** :smile: a_b `c` [d](e) &amp; \\\\'\n---\nMARCA-MARCADO-FIN\n");
    write_text(sb.repo / "knowledge/frente/hostil.md",
               "---\ntitle: 'Uno <dos> \"tres\" & cuatro'\n"
               "description: '\"><img src=x onerror=alert(1)><meta x=\"'\n"
               "dir: '\"><img src=x onerror=alert(1)><x y=\"'\nlang: '\"><img src=x onerror=alert(1)>'\n"
               "---\n"
               "# Uno <dos> \"tres\" & cuatro\n\nMARCA-HOSTIL-FIN\n");
    write_text(sb.repo / "openspec/specs/motor/spec.md",
               "--- javascript\n" + program_writing(ran_spec) + "\n---\n# Motor\n\nMARCA-SPEC-FIN\n");

    RunResult build;
    ASSERT_NO_FATAL_FAILURE(build_site_among_canaries(sb, build));
    std::cout << build.err;
    // Each note builds as written: none had to be published as plain text.
    EXPECT_FALSE(contains(build.err, "se publica como texto plano")) << build.err;

    const fs::path dist = sb.repo / "docs/.vitepress/dist";
    EXPECT_TRUE(contains(read_file_or_empty(dist / "guides/intro.html"), "Texto de la guía."));
    // No front matter ran; its lines show as the note's text, as Markdown reads them.
    EXPECT_FALSE(fs::exists(ran_note));
    EXPECT_FALSE(fs::exists(ran_spec));
    EXPECT_FALSE(fs::exists(ran_marked));
    EXPECT_FALSE(fs::exists(ran_params));
    for (const auto& entry : fs::directory_iterator(sb.repo)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("ejecutado-vue"))
            << "an expression ran: " << entry.path().filename().string();
    }
    // Escaped braces show as the braces they are; the code of a "-vue"
    // fence shows as a fence's code.
    {
        const std::string html = read_file_or_empty(dist / "wiki/vitepress/escapadas.html");
        EXPECT_TRUE(contains(html, "Uno {{7*6}} dos.")) << html;
        EXPECT_FALSE(contains(html, "Uno 42 dos.")) << html;
        const std::string code = text_of_html(read_file_or_empty(dist / "wiki/vitepress/vue.html"));
        EXPECT_FALSE(contains(code, "EVALUADO1337")) << code;
        const auto note =
            std::find_if(notes.begin(), notes.end(), [](const DialectNote& n) { return n.file == "vitepress/vue.md"; });
        ASSERT_NE(note, notes.end());
        bool in_fence = false;
        for (const std::string& line : lines_of(note->text)) {
            if (line.starts_with("```") || line.starts_with("~~~")) {
                in_fence = !in_fence;
            } else if (in_fence) {
                EXPECT_TRUE(contains(code, line)) << line << "\n" << code;
            }
        }
    }
    EXPECT_TRUE(contains(read_file_or_empty(dist / "wiki/frente/parametros.html"), "MARCA-PARAMETROS-FIN"));
    {
        const std::string html = read_file_or_empty(dist / "wiki/frente/marcas.html");
        EXPECT_TRUE(contains(html, "MARCA-MARCAS-FIN")) << html;
        EXPECT_TRUE(contains(html, "tabindex=\"-1\">---js import(")) << html;
    }
    EXPECT_FALSE(contains(read_file_or_empty(dist / "wiki/frente/cabeza.html"), "MARCA-CABEZA"));
    // A title written in Markdown shows as written, in the <title> and in the sidebar.
    {
        const std::string html = read_file_or_empty(dist / "wiki/frente/marcado.html");
        EXPECT_TRUE(
            contains(html, "<title>**negrita** :smile: a_b `c` [d](e) &amp;\u2060amp; \\\\ | Dialectos</title>"))
            << html;
        const std::string sidebar = read_file_or_empty(sb.repo / "docs/.vitepress/sidebar.generated.json");
        EXPECT_TRUE(contains(sidebar, "\"text\": \"**negrita** :smile: a_b `c` [d](e) &\u2060amp; \\\\\\\\\""))
            << sidebar;
    }
    // The hostile values reach no markup: no element or attribute of theirs,
    // the page's own direction, the description as its text, the title as
    // written in the <title>, the heading and the sidebar.
    {
        const std::string html = read_file_or_empty(dist / "wiki/frente/hostil.html");
        ASSERT_TRUE(contains(html, "MARCA-HOSTIL-FIN")) << html;
        for (const auto& [element, attributes] : elements_of(html)) {
            EXPECT_NE(element, "img") << html;
            EXPECT_NE(element, "x") << html;
            for (const auto& attribute : attributes) {
                EXPECT_NE(attribute, "onerror") << element << "\n" << html;
                EXPECT_NE(attribute, "y") << element << "\n" << html;
            }
        }
        EXPECT_FALSE(contains(html, "<img")) << html;
        EXPECT_TRUE(contains(html, "<html lang=\"en-US\" dir=\"ltr\">")) << html;
        EXPECT_TRUE(contains(html,
                             "<meta name=\"description\" content=\"&quot;><\u2060img src=x onerror=alert(1)>"
                             "<\u2060meta x=&quot;\">"))
            << html;
        EXPECT_TRUE(contains(html, "<title>Uno &lt;\u2060dos&gt; &quot;tres&quot; &amp; cuatro | Dialectos</title>"))
            << html;
        EXPECT_TRUE(contains(html, "Uno &lt;dos&gt; &quot;tres&quot; &amp; cuatro")) << html;
        // The theme shows a sidebar entry's text as HTML.
        const std::string sidebar = read_file_or_empty(sb.repo / "docs/.vitepress/sidebar.generated.json");
        EXPECT_TRUE(contains(sidebar, "\"text\": \"Uno &lt;\u2060dos> \\\"tres\\\" & cuatro\"")) << sidebar;
    }
    for (const auto& [page, marker, opener] : {std::tuple{"wiki/motor.html", "MARCA-MOTOR-FIN", "---js"},
                                               std::tuple{"specs/motor.html", "MARCA-SPEC-FIN", "--- javascript"}}) {
        const std::string html = read_file_or_empty(dist / page);
        EXPECT_TRUE(contains(html, marker)) << page << "\n" << html;
        EXPECT_TRUE(contains(html, std::string("tabindex=\"-1\">") + opener + " import(")) << page << "\n" << html;
    }
    // Every page shows its own note's text, and no other note's marker.
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const fs::path page = dist / "wiki" / notes[i].page;
        ASSERT_TRUE(fs::is_regular_file(page)) << notes[i].file << " → " << notes[i].page;
        const std::string html = read_text(page);
        EXPECT_TRUE(contains(html, "MARCA-" + std::to_string(i) + "-FIN")) << notes[i].file << "\n" << html;
        for (std::size_t j = 0; j < notes.size(); ++j) {
            if (j == i) continue;
            EXPECT_FALSE(contains(html, "MARCA-" + std::to_string(j) + "-FIN"))
                << notes[i].file << " shows " << notes[j].file;
        }
    }
    // Links to names that were kept apart lead to their own pages.
    const std::string links = read_text(dist / "wiki/enlaces.html");
    for (const char* href :
         {"/wiki/Q&amp;A", "/wiki/~51~2B~41", "/wiki/faq/~47uia", "/wiki/faq/guia", "/wiki/a~5Fb", "/wiki/a/b",
          "/wiki/faq/~7B", "/wiki/rutas/~5Bid~5D", "/wiki/~5Blang~5D/guia", "/wiki/rutas/~5B...slug~5D"}) {
        EXPECT_TRUE(contains(links, std::string("href=\"") + href)) << href << "\n" << links;
    }
    // The docs folder's own page keeps its name and its text.
    EXPECT_TRUE(contains(read_file_or_empty(dist / "wiki_faq_otra.html"), "MARCA-DOCS-FIN"));
    EXPECT_TRUE(contains(read_file_or_empty(dist / "wiki/reescrita.html"), "MARCA-GUIA-FIN"));
    EXPECT_FALSE(fs::exists(dist / "wiki_borrador.html"));
    for (const auto& note : notes) {
        for (const char* own : {"MARCA-DOCS-FIN", "MARCA-GUIA-FIN", "MARCA-FUERA-FIN"}) {
            EXPECT_FALSE(contains(read_file_or_empty(dist / "wiki" / note.page), own)) << note.file << " " << own;
        }
    }
    // Absolute links lead where the site serves a page or a file, or are text.
    const std::string absolute = read_text(dist / "wiki/absolutos.html");
    for (const char* href : {"/guides/intro", "/guides/intro.html#uso", "/wiki/enlaces", "/estado", "/pub/pagina",
                             "/wiki/~51~2B~41", "/descarga.pdf"}) {
        EXPECT_TRUE(contains(absolute, std::string("href=\"") + href)) << href << "\n" << absolute;
    }
    for (const char* text : {"/functions/strings/", "/guides/", "/Guides/intro", "/archivo.tar", "/falta.pdf",
                             "/falta.png", "/a/b", "/a%E9", "/no/existe", "/no/hay/pagina", "/guides/[tema]"}) {
        EXPECT_TRUE(contains(absolute, std::string("<code>") + text + "</code>")) << text << "\n" << absolute;
        EXPECT_FALSE(contains(absolute, std::string("href=\"") + text + "\"")) << text;
    }
    EXPECT_TRUE(contains(absolute, "!crudo (/falta.png)")) << absolute;
    // A badge stays where its link is text; a reference used by an image is
    // judged as an image: a file of the docs folder shows, a page does not.
    EXPECT_TRUE(contains(absolute, "alt=\"estado\"")) << absolute;
    EXPECT_TRUE(contains(absolute, "alt=\"imagen del docs\"")) << absolute;
    EXPECT_FALSE(contains(absolute, "alt=\"página\"")) << absolute;
    // Relative links lead to the pages they name, as served; dead ones are text.
    const std::string crossing = read_text(dist / "wiki/cruces/origen.html");
    for (const char* href : {"./../enlaces.html\"", "./hermana.html#parte\"", "./../glosario/termino.html#uso\"",
                             "/wiki/~51~2B~41.html#x\"", "./../../guides/intro.html#uso\"",
                             "./hermana.html\" title=\"Título\"", "./hermana.html\" title=\"t\""}) {
        EXPECT_TRUE(contains(crossing, std::string("href=\"") + href)) << href << "\n" << crossing;
    }
    for (const char* text :
         {"../nada.md#x", "../../../README.md", "../../guides/nada.md", "nada.md &quot;t&quot;", "x.jpg", "x:y`z"}) {
        EXPECT_TRUE(contains(crossing, std::string("<code>") + text + "</code>")) << text << "\n" << crossing;
    }
    EXPECT_TRUE(contains(crossing, "texto <code>c</code>.")) << crossing;
    // Destinations as the site's reader reads them lead to their pages;
    // escapes show as written, definitions stay hidden and their links live.
    const std::string forms = read_text(dist / "wiki/formas/origen.html");
    for (const char* href :
         {"./destino.html\">s1", "./destino.html\" title=\"t\">s2", "./destino.html\">s3",
          "./opciones a fondo.html\">s4", "./../Q&amp;A.html\">qa", "https://example.com/x\"",
          "https://example.com/ty\"", "./destino.html#arriba\"", "./destino.html#doble\"", "./destino.html#otra\""}) {
        EXPECT_TRUE(contains(forms, std::string("href=\"") + href)) << href << "\n" << forms;
    }
    for (const char* text :
         {"Texto {a,b} aquí.", "id=\"copia-std-rustc\"", "Array&lt;{ lead: string }&gt;", "[b]: x",
          "[c]: <a href=\"https://example.com/c\"", "Usa [c].", "Nota ^multiple (<code>One</code>) y"}) {
        EXPECT_TRUE(contains(forms, text)) << text << "\n" << forms;
    }
    for (const char* text : {"#123;", "[d]:", "nada.md", "[puerta]", "[^otra]", "[^multiple]"}) {
        EXPECT_FALSE(contains(forms, text)) << text << "\n" << forms;
    }
    // Nothing from outside the knowledge base is anywhere in the built site.
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file()) continue;
        EXPECT_FALSE(contains(read_file_or_empty(entry.path()), secret)) << entry.path();
        EXPECT_FALSE(contains(read_file_or_empty(entry.path()), "7e7e7e80-0000-4000")) << entry.path();
    }

    expect_site_pages_compile_nothing(sb);
    end_real_build(sb, began);
}

}  // namespace
}  // namespace zorv::testing
