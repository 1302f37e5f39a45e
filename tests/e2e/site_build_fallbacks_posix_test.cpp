// The real VitePress build of a site whose pages name repository files, and
// of sites holding a note or a status page it cannot build. Pages written by
// hand in the docs folder (never rewritten by the program) reference files
// of the repository through every attribute Vue's template compiler turns
// into an import and through Markdown images: the build reads none of them,
// while the images the site serves still show. A note that fails the build
// in a way the page check does not see is found by building, and a status
// page that fails is published as plain text like a note.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "tests/support/e2e.hpp"
#include "tests/support/real_npm.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

// Files of the repository that no page may bring into the site, each with a
// text of its own: its value, a JSON file, a script that leaves a marker
// when it is loaded, and a file without extension.
struct Canaries {
    std::vector<std::pair<std::string, std::string>> files;  // name below the repository, unique text
    fs::path marker;
};

Canaries plant_canaries(const fs::path& repo) {
    Canaries c;
    c.marker = repo / "MARCADOR-CARGADO";
    c.files = {{".env", "CANARIO-ENV-3f9a61"},
               {"datos.json", "CANARIO-JSON-7c2e04"},
               {"carga.js", "CANARIO-JS-b81d55"},
               {"LICENCIA", "CANARIO-SINEXT-4e6a90"}};
    write_text(repo / ".env", "SECRETO=CANARIO-ENV-3f9a61\n");
    write_text(repo / "datos.json", "{\"clave\": \"CANARIO-JSON-7c2e04\"}\n");
    write_text(repo / "carga.js", "globalThis.process?.getBuiltinModule?.('node:fs')?.writeFileSync('" +
                                      c.marker.string() + "', 'cargado')\nexport default 'CANARIO-JS-b81d55'\n");
    write_text(repo / "LICENCIA", "CANARIO-SINEXT-4e6a90\n");
    return c;
}

// Whether any file of `dist` holds a canary's text, as written or in base64
// (at any of the three alignments); names those found.
std::vector<std::string> canaries_in(const fs::path& dist, const Canaries& canaries) {
    std::vector<std::pair<std::string, std::string>> needles;
    for (const auto& [file, text] : canaries.files) {
        needles.emplace_back(file, text);
        for (std::size_t skip = 0; skip < 3; ++skip) {
            const std::string shifted = std::string(skip, 'x') + text;
            // The digits that depend on the text only.
            const std::string encoded = base64(shifted).substr(skip == 0 ? 0 : skip + 1);
            needles.emplace_back(file + " (base64)", encoded.substr(0, encoded.size() - 4));
        }
    }
    std::vector<std::string> found;
    if (!fs::is_directory(dist)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file()) continue;
        const std::string text = read_file_or_empty(entry.path());
        for (const auto& [name, needle] : needles)
            if (contains(text, needle)) found.push_back(name + " en " + entry.path().lexically_relative(dist).string());
    }
    return found;
}

// A page written by hand below `docs/guia` naming each canary through every
// attribute the compiler may turn into an import, and through Markdown
// images and reference definitions, with addresses relative to the page,
// to the docs folder, encoded, with a query, and in `v-pre`.
std::string hostile_page(const Canaries& canaries) {
    const std::vector<std::string> prefixes = {"./../../", "../../", "./%2e%2e/%2E%2E/", "~/../../",
                                               "@/../../", "/../",   "/../../",          ".\\..\\..\\"};
    std::string page = "# Hostil\n\n";
    int label = 0;
    for (const auto& prefix : prefixes) {
        for (const auto& [file, text] : canaries.files) {
            for (const std::string suffix : {"", "?raw", "?url", "#x"}) {
                const std::string a = prefix + file + suffix;
                page += "<img src=\"" + a + "\"> <img srcset=\"" + a + " 1x, " + a + " 2x\">\n\n";
                page += "<video src=\"" + a + "\" poster=\"" + a + "\"></video>\n\n";
                page += "<video><source src=\"" + a + "\"><source srcset=\"" + a + "\"></video>\n\n";
                page += "<picture><source srcset=\"" + a + "\"><img src=\"" + a + "\"></picture>\n\n";
                page += "<svg><image href=\"" + a + "\" /><image xlink:href=\"" + a + "\" /><use href=\"" + a +
                        "\" /><use xlink:href=\"" + a + "\" /></svg>\n\n";
                page += "<a href=\"" + a + "\">enlace</a>\n\n";
                page += "<div v-pre><img src=\"" + a + "\"><video poster=\"" + a + "\"></video></div>\n\n";
                const std::string ref = "r" + std::to_string(++label);
                page += "![imagen](" + a + ") y ![ref][" + ref + "]\n\n[" + ref + "]: " + a + "\n\n";
            }
        }
    }
    return page;
}

// A small SVG image holding `mark`, which the build inlines into the page.
std::string svg(const std::string& mark) {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1\" height=\"1\"><desc>" + mark + "</desc></svg>\n";
}

// Raw hostile pages, guarded but not rewritten, read no file of the
// repository, whatever the site's configuration asks of the compiler (here
// it adds links to the attributes it makes imports); the images the site
// serves (beside the page, below the docs folder, in `public`, in the
// theme's own components) still show. VitePress without the guard fails on
// the same pages or reads a canary.
TEST(RealVitePressEndToEnd, PagesNeverBringRepositoryFilesIntoTheSite) {
    const auto began = std::chrono::steady_clock::now();
    Sandbox sb;
    make_plain_site_project(sb, "Guardia");
    zorv::testing::plant_canaries(sb);
    const Canaries canaries = plant_canaries(sb.repo);
    const fs::path docs = sb.repo / "docs";
    write_text(docs / ".vitepress/config.mts",
               "import { defineConfig } from 'vitepress'\n\n"
               "export default defineConfig({ title: 'Guardia', vue: { template: { transformAssetUrls: {\n"
               "  tags: { img: ['src'], video: ['src', 'poster'], source: ['src'], image: ['xlink:href', 'href'],\n"
               "    use: ['xlink:href', 'href'], a: ['href'] } } } } })\n");
    write_text(docs / ".vitepress/theme/index.mts",
               "import DefaultTheme from 'vitepress/theme'\nimport Logo from './Logo.vue'\n\n"
               "export default { extends: DefaultTheme, enhanceApp({ app }) { app.component('Logo', Logo) } }\n");
    write_text(docs / ".vitepress/theme/Logo.vue", "<template><img src=\"./tema.svg\" alt=\"tema\"></template>\n");
    write_text(docs / ".vitepress/theme/tema.svg", svg("IMAGEN-TEMA-OK"));
    write_text(docs / "guia/hostil.md", hostile_page(canaries));
    write_text(docs / "raiz.md", "# Raíz\n\n![a](./../.env) ![b](./../datos.json) <img src=\"./../carga.js\">\n");
    // A page with a script of its own: the build compiles its template
    // inside the script's.
    write_text(docs / "guia/guion.md", "<script setup>\nconst n = 1\n</script>\n\n# Guion {{ n }}\n\n" +
                                           hostile_page(Canaries{{canaries.files[0], canaries.files[2]}, {}}));
    write_text(docs / "guia/servidas.md",
               "# Servidas\n\n<Logo />\n\n![relativa](./rel.svg)\n\n![absoluta](/abs.svg)\n\n"
               "<img src=\"/publica.svg\" alt=\"publica\">\n");
    // The canaries of the docs folder and of its public folder, through
    // absolute addresses, which the build imports too (planted first: the
    // repository's .env is the one above).
    std::string absolute = "# Absolutas\n\n";
    for (const char* folder : {"/", "/public/"}) {
        for (const char* name : {".env", "canary.json", "canary.js", "CANARY"}) {
            for (const char* suffix : {"", "?raw", "?url", "#x", "%3Fraw", "%23.png"}) {
                const std::string a = std::string(folder) + name + suffix;
                absolute += "<img src=\"" + a + "\"> <img srcset=\"/abs.svg 1x, " + a + " 2x\"> <video poster=\"" + a +
                            "\"></video> <svg><image href=\"" + a + "\" /></svg>\n\n![i](" + a + ")\n\n";
            }
        }
    }
    write_text(docs / "guia/absolutas.md", absolute);
    write_text(docs / "guia/rel.svg", svg("IMAGEN-REL-OK"));
    write_text(docs / "abs.svg", svg("IMAGEN-ABS-OK"));
    write_text(docs / "public/publica.svg", svg("IMAGEN-PUBLICA-OK"));
    {
        auto setup = sb.zorv({"site", "setup"});
        ASSERT_EQ(setup.exit_code, 0) << setup.out << setup.err;
    }
    auto build = sb.zorv({"site", "build"});
    EXPECT_EQ(build.exit_code, 0) << build.out << build.err;
    const fs::path dist = docs / ".vitepress/dist";
    EXPECT_EQ(canaries_in(dist, canaries), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(canaries.marker));
    expect_canaries_untouched(sb, build);
    // The hand-written pages are the user's: published, never rewritten.
    EXPECT_FALSE(contains(build.err, "texto plano")) << build.err;
    EXPECT_TRUE(fs::is_regular_file(dist / "guia/hostil.html"));
    EXPECT_TRUE(contains(read_file_or_empty(dist / "guia/guion.html"), "Guion 1"));
    EXPECT_TRUE(contains(read_file_or_empty(dist / "raiz.html"), "<img src=\"./../carga.js\">"));
    // The site's own links on the home page stay links.
    EXPECT_TRUE(contains(read_file_or_empty(dist / "index.html"), "href=\"/estado"));

    // Served images show: the build carries their files.
    std::string built;
    for (const auto& entry : fs::recursive_directory_iterator(dist))
        if (entry.is_regular_file()) built += read_file_or_empty(entry.path());
    for (const char* mark : {"IMAGEN-TEMA-OK", "IMAGEN-REL-OK", "IMAGEN-ABS-OK"})
        EXPECT_TRUE(contains(built, mark)) << mark;
    EXPECT_TRUE(fs::is_regular_file(dist / "publica.svg"));
    EXPECT_TRUE(contains(read_file_or_empty(dist / "guia/servidas.html"), "src=\"/publica.svg\""));

    // VitePress alone stops on many of those addresses (a file it cannot
    // resolve or read as a module, and with that configuration every link);
    // on those it reads, with its own configuration, it publishes every
    // canary, runs the script and ends well.
    fs::remove_all(dist);
    fs::remove(docs / "raiz.md");
    fs::remove(docs / "guia/guion.md");
    fs::remove(docs / "guia/absolutas.md");
    write_text(docs / ".vitepress/config.mts",
               "import { defineConfig } from 'vitepress'\n\nexport default defineConfig({ title: 'Guardia' })\n");
    write_text(docs / "guia/hostil.md",
               "# Hostil\n\n<img src=\"./../../.env?raw\">\n\n"
               "<video poster=\"./../../LICENCIA?raw\"></video>\n\n"
               "<div v-pre><img src=\"./../../datos.json?raw\"></div>\n\n"
               "![a](./../../carga.js)\n");
    const RunResult alone = sb.run(
        {"node", (sb.config / "vitepress/node_modules/vitepress/bin/vitepress.js").string(), "build", docs.string()});
    EXPECT_EQ(alone.exit_code, 0) << alone.out << alone.err;
    const std::vector<std::string> found = canaries_in(dist, canaries);
    for (const auto& [file, text] : canaries.files) {
        const std::string prefix = file + " ";
        EXPECT_TRUE(std::any_of(found.begin(), found.end(), [&](const std::string& where) {
            return where.starts_with(prefix);
        })) << file;
    }
    EXPECT_TRUE(fs::exists(canaries.marker));
    // Guarded, the same page reads none.
    fs::remove_all(dist);
    fs::remove(canaries.marker);
    build = sb.zorv({"site", "build"});
    EXPECT_EQ(build.exit_code, 0) << build.out << build.err;
    EXPECT_EQ(canaries_in(dist, canaries), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(canaries.marker));
    expect_canaries_untouched(sb, build);

    end_real_build(sb, began);
}

// A note the build fails on where the page check sees nothing (here the
// site's configuration refuses its title when it reads the page's data, as
// VitePress's local search once refused a heading's section): the note is
// found by building the site with parts of the notes as plain text, named,
// published as text, and the others build; the next build publishes it as
// text at once.
TEST(RealVitePressEndToEnd, ANoteOnlyTheBuildFailsOnIsFoundByBuilding) {
    const auto began = std::chrono::steady_clock::now();
    Sandbox sb;
    make_plain_site_project(sb, "Busca");
    write_text(sb.repo / "docs/.vitepress/config.mts",
               "import { defineConfig } from 'vitepress'\n\n"
               "export default defineConfig({ title: 'Busca', transformPageData(data) {\n"
               "  if (data.title.includes('ROMPE')) throw new Error('título prohibido')\n"
               "} })\n");
    for (const char* name : {"a", "b", "c", "e", "f", "g"})
        write_text(sb.repo / "knowledge" / (std::string(name) + ".md"),
                   std::string("# Nota ") + name + "\n\nTexto sano " + name + ".\n");
    write_text(sb.repo / "knowledge/d.md", "# ROMPE nota\n\nDice <b>esto</b>.\n");
    {
        auto setup = sb.zorv({"site", "setup"});
        ASSERT_EQ(setup.exit_code, 0) << setup.out << setup.err;
    }
    const std::string searching =
        "aviso: la revisión no encontró la causa; se construye el sitio con partes de las "
        "notas como texto plano para encontrarla";
    const std::string as_text =
        "aviso: VitePress no puede construir knowledge/d.md (el sitio no se construye con "
        "ella); se publica como texto plano";
    const fs::path dist = sb.repo / "docs/.vitepress/dist";

    auto build = sb.zorv({"site", "build"});
    ASSERT_EQ(build.exit_code, 0) << build.out << build.err;
    EXPECT_TRUE(contains(build.err, searching)) << build.err;
    EXPECT_TRUE(contains(build.err, as_text)) << build.err;
    EXPECT_TRUE(contains(read_file_or_empty(dist / "wiki/d.html"), "Dice &lt;b&gt;esto&lt;/b&gt;."));
    for (const char* name : {"a", "b", "c", "e", "f", "g"}) {
        EXPECT_TRUE(contains(read_file_or_empty(dist / "wiki" / (std::string(name) + ".html")),
                             std::string("<p>Texto sano ") + name + ".</p>"))
            << name;
    }
    EXPECT_FALSE(contains(build.err, "aviso: VitePress no puede construir docs/")) << build.err;

    build = sb.zorv({"site", "build"});
    ASSERT_EQ(build.exit_code, 0) << build.out << build.err;
    EXPECT_FALSE(contains(build.err, searching)) << build.err;
    EXPECT_TRUE(contains(build.err, as_text)) << build.err;

    end_real_build(sb, began);
}

// A status page VitePress cannot build (here an FAQ answer holding a word a
// plugin of the site's Markdown setup refuses) is published as plain text
// with the text it was made of, like the note it came from; the other
// status pages build as they are.
TEST(RealVitePressEndToEnd, AStatusPageVitePressCannotBuildIsPublishedAsText) {
    const auto began = std::chrono::steady_clock::now();
    Sandbox sb;
    make_plain_site_project(sb, "Estado");
    refuse_a_word_in_markdown(sb, "Estado");
    write_text(sb.repo / "knowledge/faq/rota.md",
               "---\ntype: faq\ntitle: ¿Se rompe?\n---\n# ¿Se rompe?\n\nRespuesta con ROMPE-AQUI y <b>negrita</b>.\n");
    write_text(sb.repo / "knowledge/sana.md", "# Sana\n\nTexto sano.\n");
    {
        auto setup = sb.zorv({"site", "setup"});
        ASSERT_EQ(setup.exit_code, 0) << setup.out << setup.err;
    }
    auto build = sb.zorv({"site", "build"});
    ASSERT_EQ(build.exit_code, 0) << build.out << build.err;
    EXPECT_TRUE(contains(build.err,
                         "aviso: VitePress no puede construir docs/preguntas.md (palabra prohibida); se "
                         "publica como texto plano"))
        << build.err;
    EXPECT_TRUE(contains(build.err,
                         "aviso: VitePress no puede construir knowledge/faq/rota.md (palabra prohibida); "
                         "se publica como texto plano"))
        << build.err;
    const fs::path dist = sb.repo / "docs/.vitepress/dist";
    const std::string questions = read_file_or_empty(dist / "preguntas.html");
    EXPECT_TRUE(contains(questions, "Respuesta con ROMPE-AQUI y &lt;b&gt;negrita&lt;/b&gt;.")) << questions;
    EXPECT_TRUE(contains(read_file_or_empty(dist / "estado.html"), "</h1>"));
    EXPECT_TRUE(contains(read_file_or_empty(dist / "wiki/sana.html"), "<p>Texto sano.</p>"));
    end_real_build(sb, began);
}

}  // namespace
}  // namespace zorv::testing
