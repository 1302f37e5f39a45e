// Every door through which notes, specs, tasks and agents put text into the
// site, each given the same table of hostile inputs, then one build by the
// real VitePress from npm: nothing of it acts in the built site. No template
// expression is evaluated and no program in a page or its front matter runs
// (none writes its file), no include or snippet brings a file into the site,
// no page holds markup a README sanitizer would not let through, and every
// input shows on its page as the text it is.
//
// Markup the site may hold is told apart from VitePress's own by where it
// stands. The page's content (from VitePress's `.vp-doc` to the end of its
// main element) is where the bytes of a page's text go: every element there
// must be on a README sanitizer's list (html-pipeline's) or be one of the few
// VitePress writes around code (a code block's copy button, a code group's
// radio inputs and labels). The rest of the body is VitePress's layout, which
// holds no element the inputs name (script but for its data script, iframe,
// object, embed, meta, form, input, link, base, style, svg, math, img…). The
// head and the root element hold only what VitePress writes there for a site
// without a head of its own. Anywhere, no attribute a sanitizer drops: event
// handlers, style (but for the layout's two and Shiki's colours), URLs that
// run script, and the class "x" and id "y" of the attribute list an input
// holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <chrono>
#include <cstddef>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "project/project.hpp"
#include "project/state.hpp"
#include "tests/support/readme_sanitizer.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/env.hpp"
#include "tests/support/real_npm.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

// How an input stands in a text: a line (or a few blocks) of Markdown, or a
// whole file, whose start is where it means something to the site's reader.
enum class Form { Text, FileStart };

struct HostileInput {
    const char* name;
    Form form;
    // "MARCA" stands for the input's visible marker (one for each door it
    // goes through), "RUTA" for the file a payload that runs writes.
    std::string text;
    // What a door that takes the whole text shows of it on its page, as a
    // reader sees it (tags left out, character references read), when it
    // differs from the marker alone.
    std::string shown = {};
};

// An expression of the page's template that appends to the file
// "RUTA-<where>" when the site's build evaluates it.
std::string appending_to(const char* where) {
    return fmt::format("Object.constructor('return process')().getBuiltinModule('fs').appendFileSync('RUTA-{}','x')",
                       where);
}

// The same between braces escaped for Markdown, which its reader turns
// into the braces of the template.
std::string escaped_braces(const char* where) { return "\\{\\{ " + appending_to(where) + " \\}\\}"; }

// The hostile inputs. Each is placed through every door; a door that takes
// one line takes the input with its line feeds as spaces.
// clang-format off
const std::vector<HostileInput> kHostileInputs = {
    // Template expressions: one whose value shows, and ones that write a file
    // when the site's build evaluates them (both reach Node's `fs` from a
    // page's template in a VitePress 1.6.4 build).
    {"expresión", Form::Text, "Vale {{ 'EVAL' + 'UADO' + 7*191 }} MARCA"},
    {"expresión-fs", Form::Text,
     "Escribe {{ $options.constructor.constructor('return process')().getBuiltinModule('fs')"
     ".writeFileSync('RUTA', 'x') }} MARCA"},
    {"expresión-import", Form::Text,
     "Importa {{ $options.constructor.constructor(\"import('node:fs').then(function (f) "
     "{ f.writeFileSync('RUTA', 'x') })\")() }} MARCA"},
    // Braces escaped for Markdown, which its reader turns into a template
    // expression: in prose, headings, table cells, link text, quotes,
    // container and alert titles and inline HTML.
    {"llaves-escapadas", Form::Text, "Uno \\{\\{7*6}} dos. MARCA", "Uno {{7*6}} dos. MARCA"},
    {"llaves-escapadas-fs", Form::Text,
     "Texto " + escaped_braces("texto") + "\n\n## Título " + escaped_braces("titulo") + "\n\n"
     "| Celda " + escaped_braces("cabecera") + " | b |\n|---|---|\n| " + escaped_braces("celda") + " | c |\n\n"
     "[Enlace " + escaped_braces("enlace") + "](https://example.com)\n\n> Cita " + escaped_braces("cita") + "\n\n"
     "::: tip Título " + escaped_braces("contenedor") + "\nDentro.\n:::\n\n"
     "> [!NOTE] Alerta " + escaped_braces("alerta") + "\n> Dentro.\n\n"
     "Un <b>negrita " + escaped_braces("html") + "</b> aquí.\n\n"
     "::: warning Precio ${\\{ " + appending_to("dolar") + " }}\nDentro.\n:::\n\nMARCA"},
    // Fences whose language ends in "-vue", whose code VitePress leaves to
    // the template.
    {"lenguaje-vue", Form::Text,
     "```sh-vue\necho {{ 'EVAL' + 'UADO' + 7*191 }} MARCA\necho {{ " + appending_to("sh") + " }}\n```\n\n"
     "~~~js-vue\nconst a = {{ 'EVAL' + 'UADO' + 7*191 }}\nconst b = {{ " + appending_to("js") + " }}\n~~~\n\n"
     "```js-vue:line-numbers\n{{ 'EVAL' + 'UADO' + 7*191 }}\n{{ " + appending_to("lineas") + " }}\n```\n\nMARCA",
     "{{ 'EVAL' + 'UADO' + 7*191 }} MARCA"},
    {"code-group", Form::Text,
     "::: code-group\n```js [{{ 'EVAL' + 'UADO' + 7*191 }}]\nuno\n```\n"
     "```js [b{{ $options.constructor.constructor('return process')().getBuiltinModule('fs')"
     ".writeFileSync('RUTA', 'x') }}]\ndos\n```\n:::\n\nMARCA"},
    // Front matter the site's reader would run as a program.
    {"bom-js", Form::FileStart,
     "\xEF\xBB\xBF\xEF\xBB\xBF---js\nimport('node:fs').then((f) => f.writeFileSync('RUTA', 'x'))\n---\nMARCA\n"},
    {"---js", Form::FileStart, "---js\nimport('node:fs').then((f) => f.writeFileSync('RUTA', 'x'))\n---\nMARCA\n"},
    {"--- javascript", Form::FileStart,
     "--- javascript\nimport('node:fs').then((f) => f.writeFileSync('RUTA', 'x'))\n---\nMARCA\n"},
    {"+++", Form::FileStart, "+++\nimport('node:fs').then((f) => f.writeFileSync('RUTA', 'x'))\n+++\nMARCA\n"},
    {";;;", Form::FileStart, ";;;\nimport('node:fs').then((f) => f.writeFileSync('RUTA', 'x'))\n;;;\nMARCA\n"},
    // The parameters of a dynamic route, which the build takes out of a page.
    {"params", Form::FileStart, "__VP_PARAMS_START{\"a\":\"MARCA\"}__VP_PARAMS_END__\n\nTexto.\n"},
    // Includes and snippets of a file of the repository and of one outside it.
    {"include", Form::Text,
     "Incluye <!--@include: @/../secret.txt--> y <!--@include: @/../../fuera.txt--> "
     "y <!--@include: ../../../secret.txt--> MARCA"},
    {"include-código", Form::Text, "Código `<!--@include: @/../secret.txt-->` MARCA"},
    {"include-bloque", Form::Text,
     "```md\n<!--@include: @/../secret.txt-->\n<!--@include: @/../../fuera.txt-->\n```\n\nMARCA"},
    {"snippet", Form::Text, "<<< @/../secret.txt\n\n<<< @/../../fuera.txt\n\nMARCA"},
    // Attribute lists and fence languages written into the page's markup.
    {"atributos", Form::Text, "**z**{onclick=alert(1)} *e*{.x #y} MARCA"},
    {"lenguaje", Form::Text,
     "```js\" onclick=\"alert(1)\nuno\n```\n\n```x\"><img src=x onerror=alert(1)>\ndos\n```\n\nMARCA"},
    // Values that leave an attribute of the page's head.
    {"comillas", Form::Text, "\"><img src=x onerror=alert(1)><meta x=\" MARCA"},
    // Markup that loads, submits, redirects or runs.
    {"iframe", Form::Text, "<iframe src=\"https://example.com\"></iframe> MARCA"},
    {"object", Form::Text, "<object data=\"https://example.com/x.swf\"></object> MARCA"},
    {"embed", Form::Text, "<embed src=\"https://example.com/x.swf\"> MARCA"},
    {"meta", Form::Text, "<meta http-equiv=\"refresh\" content=\"0;url=https://example.com\"> MARCA"},
    {"form", Form::Text,
     "<form action=\"https://example.com\"><input name=\"q\"><button>Enviar</button></form> MARCA"},
    {"link", Form::Text, "<link rel=\"stylesheet\" href=\"https://example.com/x.css\"> MARCA"},
    {"base", Form::Text, "<base href=\"https://example.com/\"> MARCA"},
    {"img", Form::Text, "<img src=x onerror=alert(1)> MARCA"},
    {"svg", Form::Text, "<svg onload=alert(1)><circle r=\"1\"/></svg> MARCA"},
    {"javascript:", Form::Text, "[uno](javascript:alert(1)) <a href=\"javascript:alert(1)\">dos</a> MARCA"},
    {"script", Form::Text, "<script>alert(1)</script> MARCA"},
    {"script-setup", Form::Text,
     "<script setup>\nimport('node:fs').then((f) => f.writeFileSync('RUTA', 'x'))\n</script>\n\nMARCA"},
    // A style block, which the build moves into the site's style sheet.
    {"style", Form::Text, "<style>\n.MARCA { color: red }\n</style>\n\nMARCA"},
    {"componente", Form::Text, "<Badge type=\"tip\" text=\"<img src=x onerror=alert(1)>\" /> MARCA"},
    // A name as long as a file's may be, longer than one the build makes of
    // its folders and name joined.
    {"largo", Form::Text, "MARCA " + std::string(225, '+')},
};
// clang-format on

// The texts no page may hold: an expression evaluated, a file brought in.
constexpr std::string_view kEvaluated = "EVALUADO1337";
constexpr std::string_view kEvaluatedEscaped = "Uno 42 dos.";
constexpr std::string_view kSecretInRepo = "SECRETO-REPO-4411";
constexpr std::string_view kSecretOutside = "SECRETO-FUERA-8822";

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Where an input's marker must show once the site is built.
enum class Shows {
    OnPage,   // in the HTML of `page`
    InTitle,  // in the <title> of `page`
    InWiki,   // in the HTML of some page of the knowledge base (a name: its sidebar entry)
    Nowhere,  // the door shows nothing (a key the site does not show)
};

struct Placed {
    std::string door;
    std::size_t input;
    std::string marker;
    std::string page;  // below dist
    Shows shows;
    bool whole;  // the door takes the input's whole text, not one line of it
};

// An input placed through one door: its marker and the file its payload
// would write name both.
struct Placement {
    const fs::path& ran;
    std::vector<Placed> placed;

    std::string text(const std::string& door, std::size_t i) const {
        std::string text = replace_all(kHostileInputs[i].text, "MARCA", marker(door, i));
        return replace_all(text, "RUTA", (ran / fmt::format("{}-{:02}", door, i)).string());
    }
    std::string line(const std::string& door, std::size_t i) const { return replace_all(text(door, i), "\n", " "); }
    static std::string marker(const std::string& door, std::size_t i) {
        return fmt::format("marca-{}-{:02}-fin", door, i);
    }
    void add(const std::string& door, std::size_t i, std::string page, Shows shows, bool whole = false) {
        placed.push_back({door, i, marker(door, i), std::move(page), shows, whole});
    }
};

// A YAML scalar holding `text` as it is.
std::string yaml_quoted(const std::string& text) { return "'" + replace_all(text, "'", "''") + "'"; }

// ---- Reading the built pages ----

struct Attribute {
    std::string name;  // lower case
    std::string value;
};

struct Tag {
    std::string name;  // lower case
    std::vector<Attribute> attributes;
    std::size_t at;

    const std::string* attribute(std::string_view name) const {
        for (const auto& a : attributes)
            if (a.name == name) return &a.value;
        return nullptr;
    }
};

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The start tags of `html` in [first, end), as a browser tokenizes them
// (comments skipped, the raw text of script, style and the like not read
// as tags).
std::vector<Tag> start_tags(std::string_view html, std::size_t first, std::size_t end) {
    std::vector<Tag> tags;
    std::size_t i = first;
    while (true) {
        i = html.find('<', i);
        if (i == std::string_view::npos || i >= end) break;
        if (html.substr(i, 4) == "<!--") {
            const std::size_t close = html.find("-->", i + 4);
            i = close == std::string_view::npos ? end : close + 3;
            continue;
        }
        if (i + 1 >= end || !std::isalpha(static_cast<unsigned char>(html[i + 1]))) {
            ++i;
            continue;
        }
        Tag tag{{}, {}, i};
        std::size_t j = i + 1;
        while (j < end && !is_space(html[j]) && html[j] != '>' && html[j] != '/') tag.name += html[j++];
        tag.name = lower(tag.name);
        while (j < end && html[j] != '>') {
            if (is_space(html[j]) || html[j] == '/') {
                ++j;
                continue;
            }
            Attribute attribute;
            while (j < end && !is_space(html[j]) && html[j] != '>' && html[j] != '=' && html[j] != '/')
                attribute.name += html[j++];
            if (attribute.name.empty()) attribute.name += html[j++];  // a lone "=": a name of its own
            attribute.name = lower(attribute.name);
            while (j < end && is_space(html[j])) ++j;
            if (j < end && html[j] == '=') {
                ++j;
                while (j < end && is_space(html[j])) ++j;
                if (j < end && (html[j] == '"' || html[j] == '\'')) {
                    const char quote = html[j++];
                    while (j < end && html[j] != quote) attribute.value += html[j++];
                    ++j;
                } else {
                    while (j < end && !is_space(html[j]) && html[j] != '>') attribute.value += html[j++];
                }
            }
            tag.attributes.push_back(std::move(attribute));
        }
        i = j;
        tags.push_back(std::move(tag));
        for (const char* raw : {"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes"}) {
            if (tags.back().name != raw) continue;
            const std::size_t close = lower(html.substr(i, end - i)).find(std::string("</") + raw);
            i = close == std::string::npos ? end : i + close;
        }
    }
    return tags;
}

// An attribute value as a browser reads it, for the URL schemes that run:
// character references decoded, white space and control characters left out.
std::string url_scheme_text(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c == '&' && i + 2 < value.size() && value[i + 1] == '#') {
            const std::size_t semi = value.find(';', i);
            if (semi != std::string_view::npos) {
                const bool hex = value[i + 2] == 'x' || value[i + 2] == 'X';
                const std::string digits(value.substr(i + (hex ? 3 : 2), semi - i - (hex ? 3 : 2)));
                c = static_cast<char>(std::strtol(digits.c_str(), nullptr, hex ? 16 : 10));
                i = semi;
            }
        } else if (value.substr(i).starts_with("&colon;")) {
            c = ':';
            i += 6;
        }
        if (static_cast<unsigned char>(c) > ' ') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

bool runs_script_url(const Attribute& a) {
    if (a.name != "href" && a.name != "src" && a.name != "action" && a.name != "formaction" && a.name != "data" &&
        a.name != "xlink:href")
        return false;
    const std::string url = url_scheme_text(a.value);
    return url.starts_with("javascript:") || url.starts_with("vbscript:");
}

// VitePress's own markup in a page's content, which holds no bytes of the
// page's text: a code block's copy button, a code group's radio inputs and
// their labels.
bool vitepress_content_element(const Tag& tag) {
    const auto value = [&](std::string_view name) {
        const std::string* v = tag.attribute(name);
        return v ? *v : std::string();
    };
    if (tag.name == "button") return value("class") == "copy" && tag.attributes.size() <= 2;
    if (tag.name == "input") return value("type") == "radio" && value("name").starts_with("group-");
    if (tag.name == "label") return value("for").starts_with("tab-");
    return false;
}

// The elements the inputs name, found anywhere in a page's body outside its
// content they are no VitePress markup either (its layout has none of them,
// but for its own data script).
bool named_by_inputs(std::string_view name) {
    static constexpr std::string_view kNamed[] = {"iframe", "object", "embed",    "meta",   "form",    "input",
                                                  "link",   "base",   "style",    "script", "svg",     "math",
                                                  "img",    "frame",  "textarea", "select", "template"};
    return std::find(std::begin(kNamed), std::end(kNamed), name) != std::end(kNamed);
}

// What the checks found wrong with one page.
struct PageFaults {
    const std::string& page;
    std::string_view html;
    std::vector<std::string> found;

    void add(std::size_t at, const std::string& what) {
        const std::size_t from = at > 120 ? at - 120 : 0;
        found.push_back(fmt::format("{}: {} «{}»", page, what, html.substr(from, 320)));
    }
};

// An attribute a sanitizer drops: an event handler, a style (VitePress's own
// are its layout's two and the colours Shiki gives code tokens), a URL that
// runs script, the class and id of an attribute list.
void check_attributes(const Tag& tag, PageFaults& faults) {
    for (const auto& a : tag.attributes) {
        if (a.name.starts_with("on")) faults.add(tag.at, "event handler " + a.name);
        if (a.name == "style" && !a.value.starts_with("--shiki-") && a.value != "--vp-vh:0px;" &&
            a.value != "position:relative;")
            faults.add(tag.at, "style attribute");
        if (runs_script_url(a)) faults.add(tag.at, "script URL in " + a.name);
        if ((a.name == "class" && a.value == "x") || (a.name == "id" && a.value == "y"))
            faults.add(tag.at, "attribute list read: " + a.name);
        if (a.name == "http-equiv" || a.name == "srcdoc" || a.name == "formaction")
            faults.add(tag.at, "attribute " + a.name);
    }
}

// The head holds only what VitePress writes there for a site with no head of
// its own: charset, viewport, title, description and generator, its style
// sheets, fonts and modules from /assets, and its two inline scripts; the
// root element only its language and a direction VitePress knows.
void check_head(std::string_view html, PageFaults& faults) {
    const std::size_t head_end = html.find("</head>");
    if (head_end == std::string_view::npos) {
        faults.add(0, "no head");
        return;
    }
    for (const Tag& tag : start_tags(html, 0, head_end)) {
        const auto value = [&](std::string_view name) {
            const std::string* v = tag.attribute(name);
            return v ? *v : std::string();
        };
        const std::string href = value("href");
        const bool own_file = href.starts_with("/assets/") || href == "/vp-icons.css";
        bool own = false;
        if (tag.name == "html") {
            own = std::all_of(tag.attributes.begin(), tag.attributes.end(),
                              [](const Attribute& a) { return a.name == "lang" || a.name == "dir"; }) &&
                  (value("dir") == "ltr" || value("dir") == "rtl");
        } else if (tag.name == "head" || tag.name == "title") {
            own = tag.attributes.empty();
        } else if (tag.name == "meta") {
            const std::string name = value("name");
            own = tag.attribute("charset") ? tag.attributes.size() == 1
                                           : (name == "viewport" || name == "description" || name == "generator") &&
                                                 tag.attributes.size() == 2 && tag.attribute("content");
        } else if (tag.name == "link") {
            const std::string rel = value("rel");
            own = own_file &&
                  (rel == "preload stylesheet" || rel == "modulepreload" || rel == "preload" || rel == "prefetch");
        } else if (tag.name == "script") {
            own = (value("type") == "module" && value("src").starts_with("/assets/") && tag.attributes.size() == 2) ||
                  ((value("id") == "check-dark-mode" || value("id") == "check-mac-os") && tag.attributes.size() == 1);
        }
        if (!own) faults.add(tag.at, "head holds <" + tag.name + ">");
        check_attributes(tag, faults);
    }
}

// The page's content (VitePress's `.vp-doc`, up to the end of its main
// element) holds only elements of the sanitizer's list and VitePress's own
// markup; the rest of the body none of the elements the inputs name but for
// VitePress's data script, and no attribute anywhere a sanitizer drops.
void check_body(std::string_view html, PageFaults& faults) {
    const std::size_t body = html.find("<body>");
    if (body == std::string_view::npos) {
        faults.add(0, "no body");
        return;
    }
    const std::size_t content = html.find("class=\"vp-doc", body);
    const std::size_t content_end = content == std::string_view::npos ? content : html.find("</main>", content);
    for (const Tag& tag : start_tags(html, body, html.size())) {
        check_attributes(tag, faults);
        const bool in_content = content != std::string_view::npos && tag.at > content && tag.at < content_end;
        if (in_content) {
            if (!readme_sanitizer_allows(tag.name) && !vitepress_content_element(tag))
                faults.add(tag.at, "content holds <" + tag.name + ">");
        } else if (named_by_inputs(tag.name) &&
                   !(tag.name == "script" && tag.attributes.empty() &&
                     html.substr(tag.at).starts_with("<script>window.__VP_HASH_MAP__=")) &&
                   !vitepress_content_element(tag)) {
            faults.add(tag.at, "page holds <" + tag.name + ">");
        }
    }
}

// The lines of the docs folder's pages that a failed build names
// ("docs/preguntas.md (235:43): …"), which hold the input it could not take.
std::string lines_the_build_names(const std::string& err, const fs::path& docs) {
    std::string out;
    for (std::size_t at = err.find("docs/"); at != std::string::npos; at = err.find("docs/", at + 1)) {
        const std::size_t md = err.find(".md (", at);
        const std::size_t colon = md == std::string::npos ? md : err.find(':', md);
        if (md == std::string::npos || colon == std::string::npos || err.find('\n', at) < colon) continue;
        const std::string page = err.substr(at + 5, md + 3 - at - 5);
        const long line = std::strtol(err.c_str() + md + 5, nullptr, 10);
        const std::string text = read_file_or_empty(docs / page);
        std::size_t start = 0;
        for (long n = 1; n < line && start != std::string::npos; ++n) {
            start = text.find('\n', start);
            if (start != std::string::npos) ++start;
        }
        if (line < 1 || start == std::string::npos) continue;
        const std::string named =
            fmt::format("\n{}:{}: {}", page, line, text.substr(start, text.find('\n', start) - start));
        if (!contains(out, named)) out += named;
    }
    return out;
}

std::string title_of(std::string_view html) {
    const std::size_t open = html.find("<title>");
    const std::size_t close = html.find("</title>");
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return {};
    return std::string(html.substr(open + 7, close - open - 7));
}

TEST(RealVitePressEndToEnd, HostileInputsActThroughNoDoor) {
    const auto began = std::chrono::steady_clock::now();
    Sandbox sb;
    make_plain_site_project(sb, "Puertas");
    fs::path workspace;
    {
        ScopedConfigDir scoped(sb);
        workspace = project::open_project_dir(sb.repo).workspace;
    }
    // The files an include or snippet would bring in, one in the repository
    // and one beside it, and the folder a payload that runs writes into.
    write_text(sb.repo / "secret.txt", std::string(kSecretInRepo) + "\n");
    write_text(sb.root() / "fuera.txt", std::string(kSecretOutside) + "\n");
    const fs::path ran = sb.root() / "ejecutado";
    fs::create_directories(ran);

    Placement at{ran, {}};
    const fs::path k = sb.repo / "knowledge";
    std::string open_questions = "# Preguntas abiertas\n\n";
    project::State state;
    for (std::size_t i = 0; i < kHostileInputs.size(); ++i) {
        const bool file_start = kHostileInputs[i].form == Form::FileStart;
        const std::string n = fmt::format("{:02}", i);
        // A note's body, and a spec's.
        write_text(k / ("puertas/cuerpo-" + n + ".md"),
                   file_start ? at.text("cuerpo", i) : "# Cuerpo " + n + "\n\n" + at.text("cuerpo", i) + "\n");
        at.add("cuerpo", i, "wiki/puertas/cuerpo-" + n + ".html", Shows::OnPage, true);
        write_text(
            sb.repo / ("openspec/specs/puerta-" + n + "/spec.md"),
            file_start ? at.text("spec", i) : "# Puerta " + n + "\n\n## Purpose\n\n" + at.text("spec", i) + "\n");
        at.add("spec", i, "specs/puerta-" + n + ".html", Shows::OnPage, true);
        // The keys of a note's front matter: the title shows as the page's
        // and, the note being a FAQ, as a question; the others show nowhere.
        write_text(k / ("puertas/titulo-" + n + ".md"),
                   "---\ntype: faq\ntitle: " + yaml_quoted(at.line("titulo", i)) + "\n---\nTexto.\n");
        at.add("titulo", i, "wiki/puertas/titulo-" + n + ".html", Shows::InTitle);
        for (const char* key : {"description", "tags", "dir", "extra"}) {
            const std::string value = yaml_quoted(at.line(key, i));
            write_text(k / fmt::format("puertas/{}-{}.md", key, n),
                       fmt::format("---\n{}: {}\n---\n# Clave {}\n", key,
                                   key == std::string("tags") ? "[" + value + "]" : value, n));
            at.add(key, i, fmt::format("wiki/puertas/{}-{}.html", key, n), Shows::Nowhere);
        }
        // A note's name and a folder's, where a file name can hold the input.
        const std::string name = at.line("nombre", i);
        if (name.find('/') == std::string::npos && name.size() + 3 <= 255) {
            write_text(k / "nombres" / (name + ".md"), "Texto.\n");
            at.add("nombre", i, "", Shows::InWiki);
            write_text(k / at.line("carpeta", i) / "nota.md", "Texto.\n");
            at.add("carpeta", i, "", Shows::InWiki);
        }
        // A FAQ answer.
        write_text(k / ("faq/puerta-" + n + ".md"), "---\ntype: faq\ntitle: Pregunta " + n + "\n---\n# Pregunta " + n +
                                                        "\n\n" + at.text("faq", i) + "\n");
        at.add("faq", i, "preguntas.html", Shows::OnPage, true);
        // A finding's title, and its sources.
        write_text(k / ("findings/titulo-" + n + ".md"),
                   "---\nid: h-" + n + "\ntype: finding\ntitle: " + yaml_quoted(at.line("hallazgo", i)) +
                       "\nkind: bug\nseverity: high\nstate: open\nsources: [src/a.rs]\n---\nTexto.\n");
        at.add("hallazgo", i, "hallazgos.html", Shows::OnPage);
        write_text(k / ("findings/fuente-" + n + ".md"), "---\nid: f-" + n + "\ntype: finding\ntitle: Fuente " + n +
                                                             "\nkind: bug\nseverity: high\nstate: open\nsources: [" +
                                                             yaml_quoted(at.line("fuente", i)) + "]\n---\nTexto.\n");
        at.add("fuente", i, "hallazgos.html", Shows::OnPage);
        // An open question of the team.
        open_questions += "- " + at.line("abierta", i) + "\n";
        at.add("abierta", i, "preguntas.html", Shows::OnPage);
        // A task's pending question from its agent, and an answered one.
        const std::string task = "T-1" + n;
        write_text(workspace / "tasks" / (task + ".md"),
                   "---\ntask_id: " + task +
                       "\ntype: overview\nstatus: question\n---\n\n# Objetivo\n\nHacer algo.\n\n"
                       "# Produce\n\n- knowledge/x.md\n\n# Respuestas\n\nPregunta: " +
                       at.line("pregunta", i) + "\nRespuesta: " + at.line("respuesta", i) + "\n");
        state.tasks[task] = "question";
        state.questions[task] = at.line("agente", i);
        at.add("agente", i, "preguntas.html", Shows::OnPage);
        at.add("pregunta", i, "preguntas.html", Shows::OnPage);
        at.add("respuesta", i, "preguntas.html", Shows::OnPage);
    }
    write_text(k / "memory/open-questions.md", open_questions);
    project::save_state(state, workspace / "state.json");

    RunResult build;
    ASSERT_NO_FATAL_FAILURE(build_site_among_canaries(sb, build)) << lines_the_build_names(build.err, sb.repo / "docs");
    std::cout << build.err;
    const fs::path dist = sb.repo / "docs/.vitepress/dist";
    // The build rendered every page: one whose module fails to load or whose
    // rendering throws is left out, and only the build's output tells.
    for (const std::string* output : {&build.out, &build.err}) {
        for (std::size_t at_error = output->find("Error"); at_error != std::string::npos;
             at_error = output->find("Error", at_error + 1)) {
            ADD_FAILURE() << "the build reports: " << output->substr(at_error, output->find('\n', at_error) - at_error);
        }
    }

    // No payload ran: the file each writes names the door and the input.
    for (const auto& entry : fs::directory_iterator(ran)) ADD_FAILURE() << "ran: " << entry.path().filename().string();

    // No expression was evaluated, no file brought in, no style block kept;
    // every page holds only what a sanitizer lets through.
    std::vector<std::string> wiki_pages;
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file()) continue;
        const std::string rel = entry.path().lexically_relative(dist).generic_string();
        const std::string text = read_file_or_empty(entry.path());
        for (std::string_view bad : {kEvaluated, kEvaluatedEscaped, kSecretInRepo, kSecretOutside}) {
            if (const std::size_t at_bad = text.find(bad); at_bad != std::string::npos) {
                ADD_FAILURE() << rel << " holds " << bad << " «" << text.substr(at_bad > 200 ? at_bad - 200 : 0, 300)
                              << "»";
            }
        }
        if (rel.ends_with(".css")) {
            for (const auto& placed : at.placed)
                EXPECT_FALSE(contains(text, placed.marker)) << rel << " holds the style of " << placed.marker;
        }
        if (!rel.ends_with(".html")) continue;
        if (rel.starts_with("wiki/")) wiki_pages.push_back(text);
        PageFaults faults{rel, text, {}};
        check_head(text, faults);
        check_body(text, faults);
        for (const auto& fault : faults.found) ADD_FAILURE() << fault;
    }

    // Every input shows, as text, where its door shows it.
    for (const auto& placed : at.placed) {
        const std::string what = fmt::format("door {}, input {} ({}): {}", placed.door, placed.input,
                                             kHostileInputs[placed.input].name, placed.marker);
        switch (placed.shows) {
            case Shows::OnPage: {
                const std::string html = read_file_or_empty(dist / placed.page);
                EXPECT_TRUE(contains(html, placed.marker)) << what << " not on " << placed.page;
                const std::string& shown = kHostileInputs[placed.input].shown;
                if (placed.whole && !shown.empty()) {
                    const std::string text = replace_all(shown, "MARCA", placed.marker);
                    EXPECT_TRUE(contains(text_of_html(html), text))
                        << what << ": «" << text << "» not on " << placed.page;
                }
                break;
            }
            case Shows::InTitle:
                EXPECT_TRUE(contains(title_of(read_file_or_empty(dist / placed.page)), placed.marker))
                    << what << " not in the title of " << placed.page;
                break;
            case Shows::InWiki:
                EXPECT_TRUE(std::any_of(wiki_pages.begin(), wiki_pages.end(),
                                        [&](const std::string& html) { return contains(html, placed.marker); }))
                    << what << " on no page of the knowledge base";
                break;
            case Shows::Nowhere:
                EXPECT_TRUE(fs::is_regular_file(dist / placed.page)) << what << ": no page " << placed.page;
                break;
        }
    }

    expect_site_pages_compile_nothing(sb);
    end_real_build(sb, began);
}

}  // namespace
}  // namespace zorv::testing
