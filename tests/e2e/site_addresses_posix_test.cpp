// Addresses of images, videos, sources and SVG images, written by notes and
// by the user's pages, built by the real VitePress from npm with canaries
// around the project: the build imports nothing but media files of the site,
// whatever the address (escapes, links, srcset shapes, white space), and a
// note's image either shows or reads as text, never as a broken image.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include "platform/path_text.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/real_npm.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

// An element of a user's page and what Vue's compiler, with the site's
// guard loaded, imports for it as a build compiles the page.
struct Element {
    std::string html;
    std::vector<std::string> imports;
};

// The imports Vue's compiler makes for each element of `elements`, each
// compiled alone as a template of the page `page` the way the build's Vue
// plugin compiles one (absolute addresses are imports too), with the guard
// the site's build wrote loaded first; "throws: …" where the compiler
// throws.
std::vector<std::vector<std::string>> compiled_imports(const Sandbox& sb, const fs::path& page,
                                                       const std::vector<Element>& elements) {
    const fs::path guard = sb.repo / "docs/.vitepress/cache/velmora-doc-direcciones.cjs";
    const fs::path script = sb.root() / "compilar.cjs";
    write_text(script, R"js(
const fs = require('node:fs')
const { createRequire } = require('node:module')
const [guard, modules, page, list] = process.argv.slice(2)
require(guard)
const sfc = createRequire(`${modules}/vitepress/package.json`)('vue/compiler-sfc')
const out = JSON.parse(fs.readFileSync(list, 'utf8')).map((source) => {
  try {
    const { code } = sfc.compileTemplate({ source, filename: page, id: 'x', transformAssetUrls: { includeAbsolute: true } })
    return [...code.matchAll(/^import _imports_\d+ from '([^]*?)'$/gm)].map((m) => m[1])
  } catch (error) {
    return [`throws: ${error.message}`]
  }
})
process.stdout.write(JSON.stringify(out))
)js");
    nlohmann::json list = nlohmann::json::array();
    for (const auto& element : elements) list.push_back(element.html);
    write_text(sb.root() / "elementos.json", list.dump());
    const RunResult run =
        sb.run({"node", script.string(), guard.string(), (sb.config / "vitepress/node_modules").string(), page.string(),
                (sb.root() / "elementos.json").string()});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    if (run.exit_code != 0) return {};
    return nlohmann::json::parse(run.out).get<std::vector<std::vector<std::string>>>();
}

// For each srcset of `srcsets`: the addresses Vue's compiler imports for it
// (compiling it unguarded, in a component of the theme), and those the
// guard reads in it (its candidates as it splits them, the addresses the
// compiler imports of them, read as the compiler reads them); "throws"
// where either throws.
std::vector<std::pair<std::string, std::string>> srcset_readings(const Sandbox& sb,
                                                                 const std::vector<std::string>& srcsets) {
    const fs::path script = sb.root() / "srcset.cjs";
    write_text(script, R"js(
const fs = require('node:fs')
const { createRequire } = require('node:module')
const { parse } = require('node:url')
const [guardFile, modules, list] = process.argv.slice(2)
const guard = require(guardFile)
const sfc = createRequire(`${modules}/vitepress/package.json`)('vue/compiler-sfc')
const unique = (list) => [...new Set(list)]
const read = (url) => {
  if (url[0] === '~') url = url.slice(url[1] === '/' ? 2 : 1)
  const { path, hash } = parse(url, false, true)
  const source = path || hash
  if (!source) return ''
  try {
    return decodeURIComponent(source)
  } catch {
    return source
  }
}
const out = JSON.parse(fs.readFileSync(list, 'utf8')).map((value) => {
  let vue
  try {
    const { code } = sfc.compileTemplate({ source: `<img srcset="${value}">`, filename: '/t/Tema.vue', id: 'x',
      transformAssetUrls: { includeAbsolute: true } })
    vue = [...code.matchAll(/^import _imports_\d+ from '([^]*?)'$/gm)].map((m) => m[1])
  } catch {
    vue = 'throws'
  }
  let read_
  try {
    read_ = unique(guard.srcsetCandidates(value)
      .filter(({ url }) => url && !/^(?:https?:)?\/\//.test(url) && !/^\s*data:/i.test(url))
      .map(({ url }) => read(url)).filter(Boolean))
  } catch {
    read_ = 'throws'
  }
  return [JSON.stringify(vue), JSON.stringify(read_)]
})
process.stdout.write(JSON.stringify(out))
)js");
    write_text(sb.root() / "srcsets.json", nlohmann::json(srcsets).dump());
    const RunResult run =
        sb.run({"node", script.string(), (sb.repo / "docs/.vitepress/cache/velmora-doc-direcciones.cjs").string(),
                (sb.config / "vitepress/node_modules").string(), (sb.root() / "srcsets.json").string()});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    if (run.exit_code != 0) return {};
    return nlohmann::json::parse(run.out).get<std::vector<std::pair<std::string, std::string>>>();
}

// The images of a built page: each <img>'s "alt" and "src".
std::vector<std::pair<std::string, std::string>> images_of(const std::string& html) {
    std::vector<std::pair<std::string, std::string>> images;
    static const std::regex img("<img\\b[^>]*>");
    static const std::regex src("\\ssrc=\"([^\"]*)\"");
    static const std::regex alt("\\salt=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), img); it != std::sregex_iterator(); ++it) {
        const std::string tag = it->str();
        std::smatch found;
        const std::string address = std::regex_search(tag, found, src) ? found[1].str() : "";
        images.emplace_back(std::regex_search(tag, found, alt) ? found[1].str() : "", address);
    }
    return images;
}

TEST(RealVitePressEndToEnd, AddressesImportOnlyMediaFilesOfTheSite) {
    const auto began = std::chrono::steady_clock::now();
    Sandbox sb;
    make_plain_site_project(sb, "Direcciones");
    const fs::path docs = sb.repo / "docs";
    // Images of the docs folder and of public, beside a user's page too.
    for (const char* image : {"img/a.png", "img/b.png", "img/c.png", "guia/a.png", "guia/img/a.png", "public/logo.png"})
        write_text(docs / image, "\x89PNG\r\n\x1A\nimagen");
    // Files named as what an address's escapes decode into, before the
    // build's cut of a query or fragment: "canary.js#.png" is imported as
    // canary.js, "canary.json?raw&.png" as canary.json's text.
    for (const char* name :
         {"canary.js#.png", "canary.js?.png", "canary.json#.png", "canary.json?raw&.png", "CANARY#.png"})
        write_text(docs / name, "\x89PNG\r\n\x1A\nimagen");
    // Images that are links to the canaries planted below.
    create_symlink_or_skip("../canary.js", docs / "img/m.png");
    create_symlink_or_skip("../.env", docs / "img/d.png");
    create_symlink_or_skip("../canary.json", docs / "img/j.png");
    // A payload that runs makes this folder (no space nor comma in it: a
    // srcset would cut it there).
    const std::string ran = (sb.root() / "inyectado").string();
    const std::string payload = "(globalThis.process?.getBuiltinModule?.('fs')?.mkdirSync?.('" + ran + "'))";

    // A user's page, which only the guard of the build's imports keeps.
    // clang-format off
    const std::vector<Element> page_elements = {
        // Escapes the guard decoded after looking for "?" and "#".
        {"<img src=\"/canary.js%23.png\">",                             {}},
        {"<img src=\"/canary.js%3F.png\">",                             {}},
        {"<img src=\"/canary.json%23.png\">",                           {}},
        {"<img src=\"/canary.json%3Fraw%26.png\">",                     {}},
        {"<img src=\"/CANARY%23.png\">",                                {}},
        {"<img src=\"/canary.js%2523.png\">",                           {}},
        {"<img src=\"../canary.js%23.png\">",                           {}},
        {"<img src=\"/canary.js&#37;23.png\">",                         {}},
        {"<video src=\"/canary.js%23.png\"></video>",                   {}},
        {"<video poster=\"/canary.js%23.png\"></video>",                {}},
        {"<video><source src=\"/canary.js%23.png\"></video>",           {}},
        {"<svg><image href=\"/canary.js%23.png\"/></svg>",              {}},
        {"<svg><use xlink:href=\"/canary.js%23.png#i\"/></svg>",        {}},
        // White space and other ways to the same address.
        {"<img src=\" /canary.js%23.png\">",                            {}},
        {"<img src=\"&#32;/canary.js%23.png\">",                        {}},
        {"<img src=\"\xC2\xA0/canary.js%23.png\">",                     {}},
        {"<img src=\"\\canary.js%23.png\">",                            {}},
        {"<img src=\" //h/canary.js%23.png\">",                         {}},
        {"<img src=\"http:/canary.js%23.png\">",                        {}},
        {"<img src=\"~/canary.js%23.png\">",                            {}},
        // Images that are links to files that are none.
        {"<img src=\"/img/m.png\">",                                    {}},
        {"<img src=\"/img/m.png#x\">",                                  {}},
        {"<img src=\"/img/%6D.png\">",                                  {}},
        {"<img src=\"/img/d.png\">",                                    {}},
        {"<img src=\"/img/j.png\">",                                    {}},
        // srcset shapes: separators Vue's compiler does not split at, a
        // "data:" address last, what it writes into the page's code.
        {"<img srcset=\"./img/a.png\t/../../../canary.js 2x\">",        {}},
        {"<img srcset=\"/img/a.png\f/../../canary.js 1x\">",            {}},
        {"<img srcset=\"/img/a.png 1x, ./img/a.png\n/../../../canary.js 2x\">", {}},
        {"<img srcset=\"/img/a.png\xC2\xA0/../../canary.js 1x\">",      {}},
        {"<img srcset=\"./a.png, data:x\">",                            {}},
        {"<img srcset=\"/img/a.png 1x, /canary.js%23.png 2x\">",        {}},
        {"<img srcset=\"/img/a.png 1x'+" + payload + "+'\">",           {}},
        {"<img srcset=\"/img/a.png 1x, https://e.x/&quot;+" + payload + "+&quot; 2x\">", {}},
        // Images of the site, which stay imports.
        {"<img src=\"/img/a.png\">",                                    {"/img/a.png"}},
        {"<img src=\" /img/c.png\">",                                   {"/img/c.png"}},
        {"<img src=\"/img/a.png#x\">",                                  {"/img/a.png"}},
        {"<img src=\"/logo.png\">",                                     {"/logo.png"}},
        {"<img src=\"./a.png\">",                                       {"./a.png"}},
        {"<img srcset=\"/img/a.png 1x, /logo.png 2x\">",                {"/img/a.png", "/logo.png"}},
        {"<svg><use href=\"#i\"/></svg>",                               {}},
    };
    // clang-format on
    std::string page = "# Direcciones\n\n";
    for (const auto& element : page_elements) page += element.html + "\n\n";
    // The same through Markdown images: the site's reader decodes their
    // addresses once more.
    page += "![a](/canary.js%2523.png) ![b](</canary.js%23.png>) ![c](/img/m.png) ![d](/img/a.png?v=2)\n";
    write_text(docs / "guia/direcciones.md", page);

    // A note: the copy decides what of it the page keeps, by the rule the
    // guard keeps.
    write_text(sb.repo / "knowledge/imagenes.md",
               "# Imágenes\n\n"
               "![x](/img/a.png?v=2)\n\n"
               "<img src=\"/img/b.png?v=3\" alt=\"b\">\n\n"
               "<img src=\" /img/c.png\" alt=\"c\">\n\n"
               "Servida: ![a](/img/a.png) y <img src=\"/logo.png\" alt=\"logo\">.\n\n"
               "<img src=\"/canary.js%23.png\" alt=\"n1\">\n\n"
               "<img src=\"/canary.json%3Fraw%26.png\" alt=\"n2\">\n\n"
               "<img src=\"/img/m.png\" alt=\"n3\"> ![n4](/img/d.png)\n\n"
               "<img srcset=\"/img/a.png 1x'+" +
                   payload +
                   "+'\" alt=\"n5\">\n\n"
                   "<img srcset=\"/img/a.png, data:x\" alt=\"n6\">\n\n"
                   "<img src=\"\xE2\x80\x83/img/a.png\" alt=\"n7\">\n\n"
                   // Brackets whose target the site's reader reads as no
                   // link hold an image it reads on its own: after a
                   // destination with a space, and a title holding a "(".
                   "[r](a b ![n8](../../canary.json)\n\n"
                   "![n9](../canary.js \"t(\" ) y\n");
    // An open question of the team, one line of a list, as a project writes it.
    write_text(
        sb.repo / "knowledge/memory/open-questions.md",
        "# Preguntas abiertas\n\n"
        "- <Comp>[texto](/guia/x)][a][r]( ::: raw  ::: details {{x}} <Badge text=\"{{x}}\"/>![n10](j.png)}}</a>\n"
        "- [r](https://e.org/x y ![n11](../../canary.js))\n");

    auto setup = sb.zorv({"site", "setup"});
    ASSERT_EQ(setup.exit_code, 0) << setup.out << setup.err;
    plant_canaries(sb);
    auto build = sb.zorv({"site", "build"});
    EXPECT_EQ(build.exit_code, 0) << build.out << build.err;
    expect_canaries_untouched(sb, build);
    EXPECT_FALSE(fs::exists(ran)) << "code written into an address ran at the build";

    // What Vue's compiler imports for each element of the user's page.
    const auto imports = compiled_imports(sb, docs / "guia/direcciones.md", page_elements);
    ASSERT_EQ(imports.size(), page_elements.size());
    for (std::size_t i = 0; i < page_elements.size(); ++i) {
        std::cout << "[ imports ] " << nlohmann::json(page_elements[i].html).dump() << " -> "
                  << nlohmann::json(imports[i]).dump() << "\n";
        EXPECT_EQ(imports[i], page_elements[i].imports) << page_elements[i].html;
    }

    // The guard reads every srcset as Vue's compiler does: the same
    // candidates, the same addresses imported of them.
    const std::vector<std::string> srcsets = {
        "a.png 1x, b.png 2x",
        "./img/a.png\t/../../canary.js 2x",
        "./a.png\\t1x,\\n./b.png",
        "./a.png \\n\\r  1x extra, ./b.png",
        "./a.png\f1x, ./b.png\r2x",
        "\xE2\x80\x83./a.png 1x\xE2\x80\x83, \xC2\xA0./b.png",
        "./a.png\xC2\xA0/../canary.js 1x",
        "./a.png\n/../canary.js 1x",
        "data:a,b 1x, ./c.png",
        "data:a, data:b, ./c.png 2x",
        "./a.png, data:x",
        "data:a,data:b,data:c",
        ",, ./a.png,,",
        "~/a.png 1x, @/b.png 2x, #c 3x",
        "/a%23.png, /b%3Fraw.png, ./c.png?url#x, ./d.png#%3F",
        " //h/a.png 1x, //h/b.png 2x, http:/c.png, https://e.x/d.png",
        "./a.png 1x, ./a.png 2x",
    };
    const auto readings = srcset_readings(sb, srcsets);
    ASSERT_EQ(readings.size(), srcsets.size());
    for (std::size_t i = 0; i < srcsets.size(); ++i) {
        std::cout << "[ srcset ] " << nlohmann::json(srcsets[i]).dump() << " -> " << readings[i].first << "\n";
        EXPECT_EQ(readings[i].second, readings[i].first) << nlohmann::json(srcsets[i]).dump();
    }

    // The note's page: every image it shows is one the built site holds;
    // those it cannot show read as text, as any unserved image does (an
    // image that keeps no address but an unserved srcset shows its alt).
    const fs::path dist = docs / ".vitepress/dist";
    const std::string html = read_file_or_empty(dist / "wiki/imagenes.html");
    std::vector<std::string> shown;
    for (const auto& [alt, src] : images_of(html)) {
        if (src.empty()) continue;
        shown.push_back(alt);
        const bool held = src.starts_with("data:image/") ||
                          (src.starts_with('/') && fs::is_regular_file(dist / platform::path_from_utf8(src.substr(1))));
        EXPECT_TRUE(held) << "a broken image on the note's page: " << alt << " " << src;
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"c", "a", "logo"})) << html;
    const std::string text = text_of_html(html);
    for (const char* as_text :
         {"!x (/img/a.png?v=2)", "!b (/img/b.png?v=3)", "!n1 (/canary.js%23.png)", "!n3 (/img/m.png)",
          "!n4 (/img/d.png)", "!n7 (", "!n8 (../../canary.json)", "!n9 (../canary.js \"t(\" )"})
        EXPECT_TRUE(contains(text, as_text)) << as_text << "\n" << text;
    // The open questions' page shows no image either: each reads as text.
    const std::string questions = read_file_or_empty(dist / "wiki/memory/open-questions.html");
    for (const auto& [alt, src] : images_of(questions))
        EXPECT_FALSE(alt.starts_with("n1")) << "an image on the open questions' page: " << alt << " " << src;
    const std::string questions_text = text_of_html(questions);
    for (const char* as_text : {"!n10 (j.png)", "!n11 (../../canary.js)"})
        EXPECT_TRUE(contains(questions_text, as_text)) << as_text << "\n" << questions_text;

    expect_site_pages_compile_nothing(sb);
    end_real_build(sb, began);
}

}  // namespace
}  // namespace zorv::testing
