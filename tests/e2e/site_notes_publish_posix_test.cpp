// Notes the real VitePress cannot build as they are written still reach the
// built site with their own text, and the other pages build with them: front
// matter that is not YAML, links to a missing note and to a local server,
// relative image and video sources, file names the site cannot serve, and
// links to headings with accents and punctuation; VitePress's marker of a
// dynamic route's parameters, names too long for the build's files, and
// names whose extension or opening the site reads apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "project/project.hpp"
#include "site/page_check.hpp"
#include "tests/e2e/registry_fixture.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/real_npm.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

TEST(RealVitePressEndToEnd, NotesThatCannotBuildAsWrittenStillPublish) {
    const auto began = std::chrono::steady_clock::now();
    Sandbox sb;
    make_plain_site_project(sb, "Notas");
    write_text(sb.repo / "docs/guides/intro.md", "# Introducción\n\nTexto de la guía.\n");
    // An ordinary note, which must come out as it always did.
    write_text(sb.repo / "knowledge/notas/normal.md",
               "# Normal\n\nSi a < b, sigue.<br>\n\n<details><summary>Más</summary>dentro</details>\n\n"
               "Ver <https://example.com> y [[anclas|las anclas]].\n");
    // Front matter that is not YAML.
    write_text(sb.repo / "knowledge/notas/glob.md",
               "---\ntitle: Glob: patrón\n---\n# Glob\n\nUn patrón que no es YAML.\n");
    // Links to a missing note and to a local server; sources the site does not hold.
    write_text(sb.repo / "knowledge/notas/enlaces.md",
               "# Enlaces\n\nVer [otra](inexistente.md), la app en http://localhost:3000 y "
               "[la consola](http://localhost:8080/admin).\n\n"
               "<img src=\"diagrama.png\" alt=\"Diagrama del flujo\">\n\n"
               "Ver <img src=\"/nada.png\" alt=\"nada\"> aquí.\n\n"
               "<video src=\"demo.mp4\" controls></video>\n");
    // Names the site cannot serve as they are.
    for (const std::string name : {"¿Por qué falla?", "50% más", "C#"}) {
        write_text(sb.repo / "knowledge/notas" / (name + ".md"), "# " + name + "\n\nTexto de la nota " + name + ".\n");
    }
    write_text(sb.repo / "knowledge/notas/nombres.md",
               "# Nombres\n\nVer [[¿Por qué falla?]], [[50% más|la mitad]] y [C sostenido](C%23.md).\n");
    // Headings whose ids differ from their text: a list of one id, and
    // components' tags the copy shows as text, repeated.
    write_text(sb.repo / "knowledge/notas/anclas.md",
               "# Anclas\n\n## Cómo instalar\n\nInstala.\n\n## Paso 1.2_final\n\nTermina.\n\n"
               "## First Steps { #first-steps }\n\n## cache <CRoot />\n\n## cache <CRoot />\n\n## cache\n");
    write_text(sb.repo / "knowledge/notas/indice.md",
               "# Índice\n\n[[anclas#Cómo instalar]] y [[anclas#Paso 1.2_final|el último paso]], "
               "[[anclas#first-steps]], [[anclas#cache]].\n");

    // The build checks every link between pages: a link to a page the site
    // lacks would fail it.
    RunResult build;
    ASSERT_NO_FATAL_FAILURE(build_site_among_canaries(sb, build));
    EXPECT_FALSE(contains(build.out + build.err, "URIError")) << build.out << build.err;
    EXPECT_FALSE(contains(build.out + build.err, "ERR_MODULE_NOT_FOUND")) << build.out << build.err;

    const fs::path dist = sb.repo / "docs/.vitepress/dist";
    auto page = [&](const std::string& rel) {
        EXPECT_TRUE(fs::is_regular_file(dist / rel)) << rel;
        return read_file_or_empty(dist / rel);
    };
    EXPECT_TRUE(contains(page("guides/intro.html"), "Texto de la guía."));
    const std::string normal = page("wiki/notas/normal.html");
    EXPECT_TRUE(contains(normal, "Si a &lt; b, sigue.<br>")) << normal;
    EXPECT_TRUE(contains(normal, "<details><summary>Más</summary>dentro</details>")) << normal;
    EXPECT_TRUE(contains(normal, "href=\"https://example.com\"")) << normal;

    const std::string glob = page("wiki/notas/glob.html");
    EXPECT_TRUE(contains(glob, "Un patrón que no es YAML.")) << glob;

    const std::string links = page("wiki/notas/enlaces.html");
    EXPECT_TRUE(contains(links,
                         "Ver otra (<code>inexistente.md</code>), la app en <code>http://localhost:3000</code> "
                         "y la consola (<code>http://localhost:8080/admin</code>)."))
        << links;
    // An image without its file shows as a Markdown image of it, alone on
    // its line (an HTML block) and inside text.
    EXPECT_TRUE(contains(links, "<p>!Diagrama del flujo (diagrama.png)</p>")) << links;
    EXPECT_TRUE(contains(links, "Ver !nada (/nada.png) aquí.")) << links;
    // A video is no element a note keeps: it shows as its source, and its
    // file is never looked for.
    EXPECT_TRUE(contains(links, "&lt;video src=&quot;demo.mp4&quot; controls&gt;&lt;/video&gt;")) << links;

    // Each page is served under a name the site can serve, with its own text.
    EXPECT_TRUE(contains(page("wiki/notas/¿Por qué falla~3F.html"), "Texto de la nota ¿Por qué falla?."));
    EXPECT_TRUE(contains(page("wiki/notas/50~25 más.html"), "Texto de la nota 50% más."));
    EXPECT_TRUE(contains(page("wiki/notas/C~23.html"), "Texto de la nota C#."));
    const std::string sidebar = read_text(sb.repo / "docs/.vitepress/sidebar.generated.json");
    EXPECT_TRUE(contains(sidebar, "\"text\": \"C#\",\n")) << sidebar;
    EXPECT_TRUE(contains(sidebar, "\"link\": \"/wiki/notas/C~23\"")) << sidebar;

    // Links to headings land on the ids VitePress gave them.
    const std::string anchors = page("wiki/notas/anclas.html");
    EXPECT_TRUE(contains(anchors, "id=\"como-instalar\"")) << anchors;
    EXPECT_TRUE(contains(anchors, "id=\"paso-1-2-final\"")) << anchors;
    for (const char* id : {"first-steps", "cache", "cache-1", "cache-2"})
        EXPECT_TRUE(contains(anchors, std::string("id=\"") + id + "\"")) << id << "\n" << anchors;
    EXPECT_FALSE(contains(anchors, "#123;")) << anchors;
    EXPECT_TRUE(contains(anchors, ">First Steps <a class=\"header-anchor\" href=\"#first-steps\"")) << anchors;
    const std::string index = page("wiki/notas/indice.html");
    EXPECT_TRUE(contains(index, "anclas.html#como-instalar\"")) << index;
    EXPECT_TRUE(contains(index, "anclas.html#paso-1-2-final\"")) << index;
    EXPECT_TRUE(contains(index, "anclas.html#first-steps\"")) << index;
    EXPECT_TRUE(contains(index, "anclas.html#cache\"")) << index;

    expect_site_pages_compile_nothing(sb);
    end_real_build(sb, began);
}

// A note the site's own Markdown setup cannot read (here a plugin of the
// configuration that throws on a word) is found by the check with the real
// VitePress, published as plain text with the others built, and published
// as text at once by the next build.
TEST(RealVitePressEndToEnd, ANoteVitePressCannotBuildIsPublishedAsTextAndRemembered) {
    const auto began = std::chrono::steady_clock::now();
    Sandbox sb;
    make_plain_site_project(sb, "Rotas");
    refuse_a_word_in_markdown(sb, "Rotas");
    write_text(sb.repo / "knowledge/rota.md", "# Rota\n\nDice ROMPE-AQUI y <b>negrita</b>.\n");
    write_text(sb.repo / "knowledge/sana.md", "# Sana\n\nTexto sano.\n");
    // <Content> is the page itself: a page holding it would never end
    // rendering. The copy drops the "is" that would make the element one.
    write_text(sb.repo / "knowledge/recursiva.md", "# Recursiva\n\nAntes <div is=\"vue:Content\"></div> después.\n");
    {
        auto setup = sb.zorv({"site", "setup"});
        ASSERT_EQ(setup.exit_code, 0) << setup.out << setup.err;
    }
    const std::string looking = "aviso: el sitio no se construyó; se buscan las notas que VitePress no puede construir";
    const std::string as_text =
        "aviso: VitePress no puede construir knowledge/rota.md (palabra prohibida); se publica como texto plano";
    const fs::path dist = sb.repo / "docs/.vitepress/dist";
    auto timed_build = [&](const char* label) {
        const auto start = std::chrono::steady_clock::now();
        auto build = sb.zorv({"site", "build"});
        std::cout
            << "[ real VitePress ] " << label << ": "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()
            << " ms\n";
        return build;
    };

    plant_canaries(sb);
    auto build = timed_build("first build, the note failing");
    ASSERT_EQ(build.exit_code, 0) << build.out << build.err;
    expect_canaries_untouched(sb, build);
    EXPECT_TRUE(contains(build.err, looking)) << build.err;
    EXPECT_TRUE(contains(build.err, as_text)) << build.err;
    EXPECT_TRUE(contains(read_file_or_empty(dist / "wiki/rota.html"), "Dice ROMPE-AQUI y &lt;b&gt;negrita&lt;/b&gt;."));
    EXPECT_TRUE(contains(read_file_or_empty(dist / "wiki/sana.html"), "Texto sano."));
    EXPECT_FALSE(contains(build.err, "knowledge/recursiva.md")) << build.err;
    EXPECT_TRUE(contains(read_file_or_empty(dist / "wiki/recursiva.html"), "<p>Antes <div></div> después.</p>"))
        << read_file_or_empty(dist / "wiki/recursiva.html");
    // The page published as text, as the next builds read it.
    expect_site_pages_compile_nothing(sb);

    // Known to fail, the note is published as text before the one build.
    build = timed_build("second build, the note known to fail");
    ASSERT_EQ(build.exit_code, 0) << build.out << build.err;
    EXPECT_FALSE(contains(build.err, looking)) << build.err;
    EXPECT_TRUE(contains(build.err, as_text)) << build.err;

    // Changed and still failing, it is checked again on its own before the
    // build; mended, it is published as written.
    write_text(sb.repo / "knowledge/rota.md", "# Rota\n\nAún dice ROMPE-AQUI.\n");
    build = timed_build("third build, the note changed");
    ASSERT_EQ(build.exit_code, 0) << build.out << build.err;
    EXPECT_FALSE(contains(build.err, looking)) << build.err;
    EXPECT_TRUE(contains(build.err, as_text)) << build.err;
    write_text(sb.repo / "knowledge/rota.md", "# Rota\n\nYa no.\n");
    build = timed_build("fourth build, the note mended");
    ASSERT_EQ(build.exit_code, 0) << build.out << build.err;
    EXPECT_FALSE(contains(build.err, "aviso: VitePress no puede construir knowledge/rota.md")) << build.err;
    EXPECT_TRUE(contains(read_file_or_empty(dist / "wiki/rota.html"), "<p>Ya no.</p>"));

    end_real_build(sb, began);
}

// A note opening with VitePress's marker of a dynamic route's parameters
// (cut from the page and read as JSON), and notes whose pages' files the
// build could not write for their names' length (one of 240 bytes, one of
// non-ASCII letters, one deep below folders of long names): the site
// builds, the marker shows as the text it is, and the long-named notes are
// served under short names, linked from the sidebar and from other notes.
// The page check finds each kind on a page the copy did not make safe.
TEST(RealVitePressEndToEnd, ParamsMarkersAndLongNamesBuild) {
    const auto began = std::chrono::steady_clock::now();
    Sandbox sb;
    make_plain_site_project(sb, "Largos");
    write_text(sb.repo / "docs/guides/intro.md", "# Introducción\n\nTexto de la guía.\n");
    write_text(sb.repo / "knowledge/normal.md", "# Normal\n\nTexto normal.\n");
    write_text(sb.repo / "knowledge/marca.md",
               "__VP_PARAMS_START{\"a\":1}__VP_PARAMS_END__ marca\n\nTexto de la marca.\n");
    write_text(sb.repo / "knowledge/lead.md", "__VP_PARAMS_START[1]__VP_PARAMS_END__ lead\n");
    const std::string long_name(237, 'n');  // "nnn…n.md": 240 bytes
    std::string enes;
    for (int i = 0; i < 119; ++i) enes += "ñ";
    const std::string deep = std::string(100, 'a') + "/" + std::string(100, 'b') + "/" + std::string(60, 'c');
    write_text(sb.repo / "knowledge" / (long_name + ".md"), "# Larga\n\nTexto de la nota larga.\n");
    write_text(sb.repo / "knowledge" / (enes + ".md"), "# Eñes\n\nTexto de las eñes.\n");
    write_text(sb.repo / "knowledge" / (deep + ".md"), "# Honda\n\nTexto hondo; ver [[normal]].\n");
    write_text(sb.repo / "knowledge/enlaza.md", "# Enlaza\n\n[[" + long_name + "|larga]], [eñes](" + enes +
                                                    ".md) y [[" + std::string(60, 'c') + "|honda]].\n");
    // Names the site reads apart, each beside the names it would be taken
    // for: served under names of their own, the others as written.
    struct HardName {
        std::string note;  // below the knowledge folder, without ".md"
        std::string title;
        std::string served;  // below the wiki folder
    };
    // clang-format off
    const std::vector<HardName> hard_names = {
        {"x.html",             "Equis HTML",        "x~2Ehtml"},
        {"x",                  "Equis",             "x"},
        {"index.html",         "Índice HTML",       "index~2Ehtml"},
        {"carpeta/index.html", "Índice de carpeta", "carpeta/index~2Ehtml"},
        {"carpeta/index",      "Carpeta",           "carpeta/index"},
        {"mayus.HTML",         "Mayúsculas",        "mayus.HTML"},
        {"corto.htm",          "Corto",             "corto.htm"},
        {"doble.md",           "Doble",             "doble~2Emd"},
        {"Node.js",            "Node",              "Node~2Ejs"},
        {"index-md",           "Índice md",         "index~2Dmd"},
        {"x.html/dentro",      "Dentro",            "x~2Ehtml/dentro"},
    };
    // clang-format on
    std::string hard_links = "# Nombres\n\n";
    for (const auto& hard : hard_names) {
        write_text(sb.repo / "knowledge" / (hard.note + ".md"),
                   "# " + hard.title + "\n\nTexto de la nota " + hard.note + ".\n");
        hard_links += "[[" + hard.note + "|" + hard.title + "]]\n";
    }
    // Links to the notes' files, as an editor follows them.
    hard_links += "\n[archivo](x.html.md), [doble](doble.md.md#fin) y [dentro](x.html/dentro.md).\n";
    write_text(sb.repo / "knowledge/nombres.md", hard_links);
    RunResult build;
    ASSERT_NO_FATAL_FAILURE(build_site_among_canaries(sb, build));
    EXPECT_FALSE(contains(build.out + build.err, "ENAMETOOLONG")) << build.out << build.err;
    EXPECT_FALSE(contains(build.err, "texto plano")) << build.err;

    const fs::path dist = sb.repo / "docs/.vitepress/dist";
    auto page = [&](const std::string& rel) {
        EXPECT_TRUE(fs::is_regular_file(dist / rel)) << rel;
        return read_file_or_empty(dist / rel);
    };
    EXPECT_TRUE(contains(page("guides/intro.html"), "Texto de la guía."));
    EXPECT_TRUE(contains(page("wiki/normal.html"), "<p>Texto normal.</p>"));
    const std::string marker = page("wiki/marca.html");
    EXPECT_TRUE(contains(marker, "<p>__VP_PARAMS_START{&quot;a&quot;:1}")) << marker;
    EXPECT_TRUE(contains(marker, "marca</p><p>Texto de la marca.</p>")) << marker;
    const std::string lead = page("wiki/lead.html");
    EXPECT_TRUE(contains(lead, "<p>__VP_PARAMS_START[1]")) << lead;

    // Each long-named note from its sidebar entry, and from the note linking to it.
    const auto sidebar = nlohmann::json::parse(read_text(sb.repo / "docs/.vitepress/sidebar.generated.json"));
    auto link_of = [&](const std::string& title) {
        std::string found;
        auto walk = [&](const auto& self, const nlohmann::json& value) -> void {
            if (value.is_object() && value.value("text", "") == title && value.contains("link")) {
                found = value["link"].get<std::string>();
            }
            if (value.is_object() || value.is_array()) {
                for (const auto& item : value) self(self, item);
            }
        };
        walk(walk, sidebar);
        return found;
    };
    const std::string links = page("wiki/enlaza.html");
    for (const auto& [title, text] : {std::pair<std::string, std::string>{"Larga", "Texto de la nota larga."},
                                      {"Eñes", "Texto de las eñes."},
                                      {"Honda", "Texto hondo; ver <a href=\"/wiki/normal.html\">normal</a>."}}) {
        const std::string link = link_of(title);
        ASSERT_TRUE(link.starts_with("/wiki/")) << title << "\n" << sidebar.dump(1);
        EXPECT_TRUE(contains(link, "~~")) << link;
        EXPECT_TRUE(contains(page(link.substr(1) + ".html"), text)) << link;
        EXPECT_TRUE(contains(links, "href=\"" + link + "\"") || contains(links, "href=\"" + link + ".html\""))
            << link << "\n"
            << links;
    }

    // Each note with a hard name shows its own text on its page, reached
    // from its sidebar entry, its wikilink and links to its file.
    const std::string names_page = page("wiki/nombres.html");
    for (const auto& hard : hard_names) {
        EXPECT_TRUE(contains(page("wiki/" + hard.served + ".html"), "Texto de la nota " + hard.note + "."))
            << hard.served;
        std::string entry = "/wiki/" + hard.served;
        if (entry.ends_with("/index")) entry.resize(entry.size() - 5);
        EXPECT_EQ(link_of(hard.title), entry) << hard.note;
        EXPECT_TRUE(contains(names_page, "href=\"/wiki/" + hard.served + ".html\">" + hard.title + "</a>"))
            << hard.note << "\n"
            << names_page;
    }
    for (const std::string href :
         {"/wiki/x~2Ehtml.html\">archivo", "/wiki/doble~2Emd.html#fin\">doble", "/wiki/x~2Ehtml/dentro.html\">dentro"})
        EXPECT_TRUE(contains(names_page, "href=\"" + href)) << href << "\n" << names_page;
    // llms.txt lists each by its note, as it lists the long names.
    const std::string llms = read_text(sb.repo / "llms.txt");
    for (const auto& hard : hard_names) {
        EXPECT_TRUE(contains(llms, "- [" + hard.title + "](knowledge/" + hard.note + ".md)\n")) << hard.note << "\n"
                                                                                                << llms;
    }

    // The page check reads what the build reads: a page opening with the
    // marker of bad JSON, a page whose name is too long for the build's
    // files, and a fenced block whose info holds a quote, written as they
    // are (the copy never writes them so).
    write_text(sb.repo / "docs/guides/marca.md", "__VP_PARAMS_START{a}__VP_PARAMS_END__ x\n");
    write_text(sb.repo / "docs/guides" / (long_name + ".md"), "# Larga\n");
    write_text(sb.repo / "docs/guides/cerca.md", "# Cerca\n\n```a\"b\ncódigo\n```\n");
    const project::Project project = project::open_project_dir(sb.repo);
    const std::vector<site::PageFault> faults = site::find_failing_pages(
        project, sb.config / "vitepress/node_modules/vitepress",
        {"guides/intro.md", "guides/marca.md", "guides/" + long_name + ".md", "guides/cerca.md"});
    std::vector<std::string> found;
    for (const auto& fault : faults) {
        found.push_back(fault.page);
        EXPECT_EQ(fault.named, fault.page.size() > 200) << fault.page << ": " << fault.reason;
        if (fault.named) {
            EXPECT_TRUE(fault.reason.starts_with("ENAMETOOLONG: assets/guides_nnn")) << fault.reason;
        }
    }
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"guides/cerca.md", "guides/marca.md", "guides/" + long_name + ".md"}));
    EXPECT_FALSE(fs::exists(sb.repo / "docs/.vitepress/cache") &&
                 std::any_of(fs::directory_iterator(sb.repo / "docs/.vitepress/cache"), fs::directory_iterator{},
                             [](const auto& entry) {
                                 return entry.path().filename().string().starts_with("velmora-doc-") &&
                                        entry.is_directory();
                             }))
        << "the check's scratch folder stays";

    // A page of the user's too long for the build's files fails every
    // build: the error names it, and no note is looked at.
    build = sb.zorv({"site", "build"});
    EXPECT_EQ(build.exit_code, 1) << build.out << build.err;
    EXPECT_TRUE(contains(build.err, "VitePress no puede construir docs/guides/" + long_name +
                                        ".md: la ruta es demasiado larga para los nombres de los archivos que "
                                        "escribe; acórtala\n"))
        << build.err;
    EXPECT_FALSE(contains(build.err, "se buscan las notas")) << build.err;

    expect_site_pages_compile_nothing(sb);
    end_real_build(sb, began);
}

// A page of the user's whose name holds a backslash fails every build (Node
// refuses its module's name): the error names it and says why, and no note
// is looked at.
TEST(RealVitePressEndToEnd, AUserPageNamedWithABackslashIsNamedWhenTheBuildFails) {
    const auto began = std::chrono::steady_clock::now();
    Sandbox sb;
    make_plain_site_project(sb, "Barras");
    write_text(sb.repo / "docs/guides/a\\b.md", "# Barra\n\nTexto.\n");
    write_text(sb.repo / "knowledge/nota.md", "# Nota\n\nTexto.\n");
    {
        auto setup = sb.zorv({"site", "setup"});
        ASSERT_EQ(setup.exit_code, 0) << setup.out << setup.err;
    }
    plant_canaries(sb);
    auto build = sb.zorv({"site", "build"});
    EXPECT_EQ(build.exit_code, 1) << build.out << build.err;
    expect_canaries_untouched(sb, build, false);
    EXPECT_TRUE(contains(build.err,
                         "Error: vitepress build falló con exit code: 1\n\nCaused by:\n    VitePress no "
                         "puede construir docs/guides/a\\b.md: una barra invertida (\\) en el nombre; "
                         "cámbiale el nombre\n"))
        << build.err;
    EXPECT_FALSE(contains(build.err, "se buscan las notas")) << build.err;

    expect_site_pages_compile_nothing(sb);
    end_real_build(sb, began);
}

// A note whose page fails to render (here the site's Markdown setup adds to
// it an expression that throws when the page is rendered): VitePress prints
// the error and ends the build well, with the page empty. The build counts
// as failed, the note is published as text and the site built again.
TEST(RealVitePressEndToEnd, ANoteThatFailsToRenderIsPublishedAsText) {
    const auto began = std::chrono::steady_clock::now();
    Sandbox sb;
    make_plain_site_project(sb, "Pintar");
    write_text(sb.repo / "docs/.vitepress/config.mts",
               "import { defineConfig } from 'vitepress'\n\n"
               "export default defineConfig({ title: 'Pintar', markdown: { config(md) {\n"
               "  md.core.ruler.push('falla', (state) => {\n"
               "    if (!state.src.includes('FALLA-AL-PINTAR') || state.src.startsWith('<pre v-pre>')) return\n"
               "    const token = new state.Token('html_block', '', 0)\n"
               "    token.content = '<p>{{ $params.a.b }}</p>\\n'\n"
               "    state.tokens.push(token)\n"
               "  })\n"
               "} } })\n");
    write_text(sb.repo / "knowledge/pinta.md", "# Pinta\n\nDice FALLA-AL-PINTAR.\n");
    write_text(sb.repo / "knowledge/sana.md", "# Sana\n\nTexto sano.\n");
    RunResult build;
    ASSERT_NO_FATAL_FAILURE(build_site_among_canaries(sb, build));
    EXPECT_TRUE(contains(build.err, "aviso: VitePress mostró errores al generar las páginas")) << build.err;
    EXPECT_TRUE(contains(build.err,
                         "aviso: VitePress no puede construir knowledge/pinta.md (Cannot read properties "
                         "of undefined (reading 'b')); se publica como texto plano"))
        << build.err;
    const fs::path dist = sb.repo / "docs/.vitepress/dist";
    EXPECT_TRUE(contains(read_file_or_empty(dist / "wiki/pinta.html"), "Dice FALLA-AL-PINTAR."))
        << read_file_or_empty(dist / "wiki/pinta.html");
    EXPECT_TRUE(contains(read_file_or_empty(dist / "wiki/sana.html"), "Texto sano."));
    EXPECT_TRUE(contains(read_file_or_empty(dist / "index.html"), "Pintar"));

    expect_site_pages_compile_nothing(sb);
    end_real_build(sb, began);
}

}  // namespace
}  // namespace zorv::testing
