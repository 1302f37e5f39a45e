// `zorv site sync` as a user runs it on fixture projects written by the test:
// a velmora-doc.toml, the site configuration that `init` makes, notes and an
// OpenSpec tree. No VitePress is needed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>

#include <fmt/format.h>

#include "platform/path_text.hpp"
#include "project/config.hpp"
#include "project/project.hpp"
#include "tests/e2e/registry_fixture.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/project_fixture.hpp"
#include "tests/support/special_files.hpp"
#include "tests/support/golden.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

// Every SiteProject is made with this project id, so each test starts from a project with the same
// identity and name, "Sitio Demo".
const char* const kSiteId = "517e5172-0000-4000-8000-000000000000";

// The whole of stderr when docs/wiki or docs/specs (with the folder name changed) holds files but
// no marker of ours. Most cases compare it exactly; the linked-docs case only checks that stderr
// ends with it, because a warning comes first.
const std::string kForeignWiki =
    "Error: docs/wiki ya existe y no lo generó velmora-doc; muévelo o renómbralo (el sitio lo regenera en cada "
    "`site sync`)\n";
const std::string kNoConfig = "Error: no hay docs/.vitepress/config.mts; ejecuta `zorv init` primero\n";
// Exact text of the marker file the sync writes in docs/wiki and docs/specs. Other tests compare
// it byte for byte, so changing the wording means changing it here as well.
const std::string kMarkerText = "Carpeta generada por velmora-doc: se borra y regenera en cada `site sync`.\n";

// A project with the site configuration and, unless `bare`, one note and one spec.
struct SiteProject {
    // Each SiteProject owns its own sandbox, so the refusal cases never see files left by another
    // case.
    Sandbox sb;
    // Working area of the project, outside the repository. Tasks, state.json and generated-docs
    // are written here, and configure resets it.
    fs::path workspace;

    // `edit` changes the configuration before it is saved. A bare project holds only config.mts,
    // which gives the "3 páginas (0 del vault, 0 specs)" summary. The default note and spec give
    // ok_summary's "5 páginas (1 del vault, 1 specs)".
    explicit SiteProject(const std::function<void(project::VelmoraConfig&)>& edit = {}, bool bare = false) {
        // The configuration is written before any file, because make_sandbox_project creates the
        // project that the later writes go into.
        configure(edit);
        write("docs/.vitepress/config.mts", "export default {}\n");
        if (bare) return;
        write("knowledge/modules/auth.md", "---\ntitle: Autenticación\n---\n# Auth\n");
        write("openspec/specs/auth/spec.md", "# Auth\n");
    }

    // Can be called again on a project that has already been synced, as the include_knowledge case
    // does, to change the configuration of the same repository between runs.
    void configure(const std::function<void(project::VelmoraConfig&)>& edit) {
        // The working area, found before the edit: a configuration the
        // test wants refused does not open.
        workspace = make_sandbox_project(sb, kSiteId, "Sitio Demo", edit);
    }

    void write(const std::string& rel, const std::string& text) const { write_text(sb.repo / rel, text); }
    std::string read(const std::string& rel) const { return read_text(sb.repo / rel); }
    // Uses symlink_status, so a link counts as present even when its target is missing, and the
    // link itself is judged, never what it points to.
    bool exists(const std::string& rel) const { return fs::exists(fs::symlink_status(sb.repo / rel)); }
    // Runs the CLI as a user would. Nothing is expected on stdout: the summary and warnings all go
    // to stderr.
    RunResult sync() const { return sb.zorv({"site", "sync"}); }
};

// Moves the file's time two days back and returns it as stored, so an exact comparison later tells
// an untouched file from one rewritten "now".
fs::file_time_type age(const fs::path& path) {
    auto old = fs::file_time_type::clock::now() - std::chrono::hours(48);
    fs::last_write_time(path, old);
    return fs::last_write_time(path);  // as the file system keeps it (Windows: to the second here)
}

// The front matter must end in its own newline, because the closing fence follows it directly. For
// example, site_note("title: X\n", "# X\n") gives "---\ntitle: X\n---\n# X\n".
std::string site_note(const std::string& frontmatter, const std::string& body) {
    return "---\n" + frontmatter + "---\n" + body;
}

// The golden project: notes holding the rewrite cases, a finding whose title
// would be markup, a guide, specs, a task.
void write_golden_project(const SiteProject& p) {
    // Neither [[missing#x]] nor [[glossary]] has a note in this project, so both appear in
    // kGoldenSummary's list of unresolved wikilinks.
    p.write("knowledge/00-overview.md", site_note("id: overview\ntype: overview\ntitle: Visión general\n",
                                                  "# Visión\n\nVer [[missing#x]] y [[glossary]].\n"));
    p.write("knowledge/modules/auth.md",
            site_note("id: auth\ntype: module\ntitle: Autenticación\n", "# Auth\n\n## Set up the Token\n\nPasos.\n"));
    // One note gathers every rewrite case: wikilink forms, anchors and aliases, unresolved
    // targets, relative and absolute links, a CRLF line, template braces, generics, raw HTML, code
    // spans and a fenced block, and no final newline. The result is pinned by wiki-rewrites.md.
    p.write("knowledge/modules/rewrites.md",
            site_note(
                "title: Reescrituras\nup: [[auth]]\ntags: [\"{{ no }}\", \"<T>\"]\n",
                "# Reescrituras\n"
                "\n"
                "- Nombre: [[auth]], con extensión [[auth.md]], ruta [[modules/auth]].\n"
                "- Ancla: [[modules/auth#Set up the Token|token]]; inicio: [[00-overview|inicio]].\n"
                "- Sin destino: [[missing#x|see]], [[Modules/Auth]] y otra vez [[missing#x]].\n"
                "- Enlaces: [code](../src/main.rs), [parte](auth.md#part), [auth](auth.md), [arriba](#top),\r\n"
                "  [guía](/guides/setup), [web](https://example.com/a), [correo](mailto:team), ![logo](img/logo.png).\n"
                "- Plantilla: {{ value }} y `{{ code }}`; tres {{{ llaves.\n"
                "- Genéricos: Vec<T> y List<int>; <br> queda, <details><summary>Más</summary>x</details>.\n"
                "- Código: `[[auth]]`, `Vec<T>` y <https://example.com/x>.\n"
                "\n"
                "```ts\n"
                "const x = [[auth]]; // {{ y }} <T> [a](../b.rs)\n"
                "```\n"
                "Sin salto final [[auth]]"));
    // The title holds `<T>`. The test checks below that it reaches hallazgos.md escaped, inside
    // its link.
    p.write(
        "knowledge/findings/f-001.md",
        site_note("id: f-001\ntype: finding\ntitle: Uso de Vec<T> sin límite\nkind: bug\nseverity: high\nstate: open\n"
                  "sources:\n  - src/main.rs:3\n",
                  "Texto.\n"));
    // Together with the next lines, these files cover what is not published: the templates, an
    // image, a note whose extension is upper case, a spec folder without spec.md, a loose file and
    // a second file beside a spec. The absent list checks each of them.
    p.write("knowledge/memory/sessions/s1.md", "# Sesión uno\n");
    p.write("knowledge/_templates/module.md", "# {{ name }}\n");
    p.write("knowledge/images/logo.png", "png");
    p.write("knowledge/NOTE.MD", "# no es md\n");
    p.write("docs/guides/setup.md", "# Instalación\n");
    p.write("openspec/specs/auth/spec.md", "# Auth spec\n\nVer [README](../../README.md) y {{ x }} con Map<K, V>.\n");
    p.write("openspec/specs/auth/notes.md", "# Notas de auth\n");
    p.write("openspec/specs/billing/README.md", "sin spec.md\n");
    p.write("openspec/specs/loose.md", "un archivo suelto\n");
    // The task goes into the working area, not the repository, and its module value holds a `|`.
    write_text(p.workspace / "tasks/T-001.md",
               "---\ntask_id: T-001\ntype: module\nmodule: auth|core\nstatus: done\ndepends_on: []\n---\n\n"
               "# Objetivo\n\nx\n\n# Produce\n\n- knowledge/modules/auth.md\n");
}

// Compares a file of the project with tests/e2e/testdata/site_sync/<golden>;
// with ZORV_UPDATE_GOLDEN set, rewrites the golden file instead.
void expect_golden(const SiteProject& p, const std::string& rel, const std::string& golden) {
    // The golden path is relative, so it is resolved from wherever the test binary runs.
    EXPECT_TRUE(matches_golden(p.read(rel), fs::path("tests/e2e/testdata/site_sync") / golden)) << rel;
}

// The five vault pages are overview, auth, rewrites, f-001 and the session note. [[missing#x]]
// occurs three times but is listed once, in order of first appearance.
const char* const kGoldenSummary =
    "sitio: 10 páginas en el sidebar (5 del vault, 1 specs)\n"
    "aviso: wikilinks sin destino (quedan como texto): missing#x, glossary, Modules/Auth\n";

TEST(SiteSyncEndToEnd, GoldenSiteAndQuietSecondRun) {
    SiteProject p;
    write_golden_project(p);
    auto r = p.sync();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Everything the command says goes to stderr; stdout stays empty.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kGoldenSummary);

    expect_golden(p, "docs/.vitepress/sidebar.generated.json", "sidebar.generated.json");
    expect_golden(p, "llms.txt", "llms.txt");
    expect_golden(p, "docs/wiki/modules/rewrites.md", "wiki-rewrites.md");
    expect_golden(p, "docs/specs/auth.md", "specs-auth.md");
    expect_golden(p, "docs/estado.md", "estado.md");
    expect_golden(p, "docs/hallazgos.md", "hallazgos.md");
    expect_golden(p, "docs/preguntas.md", "preguntas.md");
    expect_golden(p, "docs/index.md", "index.md");

    // The copies: every note but the templates, markers, nothing else.
    EXPECT_EQ(p.read("docs/wiki/.generated-by-velmora-doc"), kMarkerText);
    EXPECT_EQ(p.read("docs/specs/.generated-by-velmora-doc"), kMarkerText);
    // The copy is the note's whole text with a "::: v-pre" line and a blank line in front, and
    // nothing added at the end.
    EXPECT_EQ(p.read("docs/wiki/memory/sessions/s1.md"), "::: v-pre\n\n# Sesión uno\n");
    // None of the unpublished sources from write_golden_project may leave a copy. Spec pages are
    // single files, so a spec folder must not be copied as a folder either.
    for (const char* absent : {"docs/wiki/_templates", "docs/wiki/images", "docs/wiki/NOTE.MD", "docs/specs/billing.md",
                               "docs/specs/loose.md.md", "docs/specs/auth"}) {
        EXPECT_FALSE(p.exists(absent)) << absent;
    }
    // The finding's title reaches the site as text, not as an element.
    EXPECT_NE(p.read("docs/hallazgos.md").find("[Uso de Vec&lt;T> sin límite](/wiki/findings/f-001)"),
              std::string::npos);

    // Second run: same summary; pages, index, sidebar and llms.txt untouched.
    const char* const kept[] = {"docs/estado.md",
                                "docs/hallazgos.md",
                                "docs/preguntas.md",
                                "docs/index.md",
                                "docs/.vitepress/sidebar.generated.json",
                                "llms.txt"};
    // Records the aged time of each generated page, so the second run can be checked for leaving
    // them untouched.
    std::map<std::string, fs::file_time_type> times;
    // Aging first matters: without it, a rewrite during the second run could land in the same
    // clock tick and go unnoticed.
    for (const char* rel : kept) times[rel] = age(p.sb.repo / rel);
    // A file that no note produces. It must be gone after the next run.
    write_text(p.sb.repo / "docs/wiki/stale.md", "de una copia anterior\n");
    auto again = p.sync();
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.err, kGoldenSummary);
    // Equal times mean the second run found identical content and did not rewrite the file.
    for (const char* rel : kept) EXPECT_EQ(fs::last_write_time(p.sb.repo / rel), times[rel]) << rel;
    EXPECT_FALSE(p.exists("docs/wiki/stale.md"));  // the copies are rebuilt whole
    expect_golden(p, "docs/wiki/modules/rewrites.md", "wiki-rewrites.md");
}

// The copy keeps its pages apart from the site's own pages as the site's
// build names them: a page the configuration leaves out names nothing, a
// rewritten page is named after its new name. The findings page links to
// the names the copy gives.
TEST(SiteSyncEndToEnd, TheConfigurationDecidesWhichNamesTheCopyAvoids) {
    // The project is bare, so only the three findings written below are notes. Each would
    // otherwise be copied to docs/wiki/<id>.md.
    SiteProject p({}, true);
    // guia.md is rewritten to wiki/a.md, so the site already serves that name. wiki_b.md is
    // excluded, so it names nothing.
    p.write("docs/.vitepress/config.mts",
            "export default { srcExclude: ['wiki_b.md'], rewrites: { 'guia.md': 'wiki/a.md' } }\n");
    for (const char* page : {"docs/wiki_b.md", "docs/guia.md", "docs/wiki_c.md"}) p.write(page, "# Propia\n");
    for (const char* note : {"a", "b", "c"}) {
        p.write(std::string("knowledge/") + note + ".md",
                site_note(std::string("id: ") + note + "\ntype: finding\ntitle: Hallazgo " + note +
                              "\nkind: bug\nseverity: high\nstate: open\n",
                          "Texto.\n"));
    }
    auto r = p.sync();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // a and c take names beginning with "~", because a site page holds their plain names; b keeps
    // its plain name because its rival is excluded.
    for (const char* page : {"docs/wiki/~61.md", "docs/wiki/b.md", "docs/wiki/~63.md"})
        EXPECT_TRUE(p.exists(page)) << page;
    const std::string findings = p.read("docs/hallazgos.md");
    // The findings page links to the names actually given to the copies, not to the ids.
    for (const char* link : {"[Hallazgo a](/wiki/~61)", "[Hallazgo b](/wiki/b)", "[Hallazgo c](/wiki/~63)"}) {
        EXPECT_TRUE(contains(findings, link)) << link << "\n" << findings;
    }
}

TEST(SiteSyncEndToEnd, UserTextOfIndexAndLlmsTxtIsKept) {
    SiteProject p;
    // The user's front matter and CRLF line must survive, with the dashboard region appended after
    // them.
    p.write("docs/index.md", "---\nlayout: home\n---\n\nBienvenida\r\n");
    // The markers use an older prefix. The sync replaces that region with its own markers and
    // keeps the text around it, down to the missing final newline after "Después".
    p.write("llms.txt",
            "# Mío\n\nAntes\n<!-- tarnel-doc:begin index -->\nviejo\n<!-- tarnel-doc:end index -->\nDespués");
    auto r = p.sync();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string index = p.read("docs/index.md");
    EXPECT_TRUE(index.starts_with(
        "---\nlayout: home\n---\n\nBienvenida\r\n\n<!-- velmora-doc:begin dashboard -->\n::: v-pre\n\n## Estado"))
        << index;
    EXPECT_TRUE(index.ends_with("[Preguntas y FAQ](/preguntas)\n:::\n<!-- velmora-doc:end dashboard -->\n")) << index;
    EXPECT_EQ(p.read("llms.txt"),
              "# Mío\n\nAntes\n<!-- velmora-doc:begin index -->\n## Conocimiento\n\n"
              "- [Autenticación](knowledge/modules/auth.md)\n\n## Especificaciones\n\n"
              "- [Auth](openspec/specs/auth/spec.md)\n<!-- velmora-doc:end index -->\nDespués");
}

// A title that would close its link and open another stays inside its one
// link in the section index, in the site's copy of it and in llms.txt.
TEST(SiteSyncEndToEnd, TitlesStayInsideTheirLinks) {
    SiteProject p;
    // This title would close the wikilink early and open another, and its `|` would end the alias.
    p.write("knowledge/modules/b.md", "---\ntitle: \"B]] [[x|y]] | z\"\n---\n# B\n");
    // scan writes the section index, where `]` and `[` become character entities so the link stays
    // whole.
    auto r = p.sb.zorv({"scan"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(p.read("knowledge/modules/index.md").find("- [[modules/b|B&#93;&#93; &#91;&#91;x|y&#93;&#93; | z]]\n"),
              std::string::npos)
        << p.read("knowledge/modules/index.md");
    r = p.sync();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // No unresolved-link warning is printed: the escaped brackets in the title form no wikilink.
    EXPECT_FALSE(contains(r.out + r.err, "sin destino")) << r.out << r.err;
    EXPECT_TRUE(contains(p.read("docs/wiki/modules/index.md"), "- [B&#93;&#93; &#91;&#91;x|y&#93;&#93; | z]("))
        << p.read("docs/wiki/modules/index.md");
    // llms.txt is plain Markdown, so the brackets there are escaped with backslashes instead of
    // entities.
    EXPECT_TRUE(contains(p.read("llms.txt"), "- [B\\]\\] \\[\\[x|y\\]\\] | z](knowledge/modules/b.md)\n"))
        << p.read("llms.txt");
}

// Refusals and edge cases, each on a fresh project.
TEST(SiteSyncEndToEnd, RefusalsAndEdgeCases) {
    using Edit = std::function<void(project::VelmoraConfig&)>;
    // One refusal or edge case. Every case runs on a new SiteProject built with `edit`.
    struct Case {
        std::string name;
        Edit edit;
        // Runs after construction and before the sync. It may run a sync of its own or reconfigure
        // the project.
        std::function<void(SiteProject&)> before;
        int exit_code;
        std::string err;  // the whole of stderr; empty: not compared
        // Gets the project and the sync result, for checks of files and of stderr beyond the exact
        // comparison.
        std::function<void(SiteProject&, const RunResult&)> after;
    };
    // The summary of the default project: one note and one spec.
    const std::string ok_summary = "sitio: 5 páginas en el sidebar (1 del vault, 1 specs)\n";
    // A file in docs/wiki with no marker beside it, so the folder is not ours.
    auto hand_made_wiki = [](SiteProject& p) { p.write("docs/wiki/mine.md", "mío\n"); };
    // clang-format off
    const Case cases[] = {
        {"hand-made wiki is refused and kept", {}, hand_made_wiki, 1, kForeignWiki,
         [](SiteProject& p, const RunResult&) {
             EXPECT_EQ(p.read("docs/wiki/mine.md"), "mío\n");
             EXPECT_TRUE(p.exists("docs/estado.md"));  // the pages before it stay written
             // The refusal of the wiki stops the run before the specs folder is made.
             EXPECT_FALSE(p.exists("docs/specs"));
         }},
        {"legacy marker: rebuilt", {},
         [](SiteProject& p) {
             // A folder marked with the older marker name still counts as ours: it is cleared and
             // rebuilt under the current marker.
             p.write("docs/wiki/old.md", "x");
             p.write("docs/wiki/.generated-by-tarnel-doc", "x");
             // Links inside are removed, never followed.
             write_text(p.sb.root() / "outside/keep.md", "k");
             // Links inside an old wiki are removed as links. Their targets outside the repository
             // must keep their contents.
             create_directory_symlink_or_skip(p.sb.root() / "outside", p.sb.repo / "docs/wiki/linked");
             create_symlink_or_skip(p.sb.root() / "outside/keep.md", p.sb.repo / "docs/wiki/keep.md");
         },
         0, ok_summary,
         [&](SiteProject& p, const RunResult&) {
             EXPECT_EQ(read_text(p.sb.root() / "outside/keep.md"), "k");
             EXPECT_FALSE(p.exists("docs/wiki/linked"));
             EXPECT_FALSE(p.exists("docs/wiki/old.md"));
             EXPECT_FALSE(p.exists("docs/wiki/.generated-by-tarnel-doc"));
             EXPECT_EQ(p.read("docs/wiki/.generated-by-velmora-doc"), kMarkerText);
             EXPECT_TRUE(p.exists("docs/wiki/modules/auth.md"));
         }},
        {"links where the new pages go are replaced, never written through", {},
         [](SiteProject& p) {
             p.write("knowledge/top.md", "# Arriba\n");
             // The wiki is marked as ours, but its modules folder and one page are links to a
             // folder outside the repository.
             p.write("docs/wiki/.generated-by-velmora-doc", kMarkerText);
             write_text(p.sb.root() / "outside/auth.md", "k");
             write_text(p.sb.root() / "outside/top.md", "k");
             create_directory_symlink_or_skip(p.sb.root() / "outside", p.sb.repo / "docs/wiki/modules");
             create_symlink_or_skip(p.sb.root() / "outside/top.md", p.sb.repo / "docs/wiki/top.md");
         },
         0, "",
         [](SiteProject& p, const RunResult&) {
             EXPECT_EQ(read_text(p.sb.root() / "outside/auth.md"), "k");
             EXPECT_EQ(read_text(p.sb.root() / "outside/top.md"), "k");
             // The links are replaced by real files and folders, so nothing outside the repository
             // is written.
             EXPECT_FALSE(fs::is_symlink(p.sb.repo / "docs/wiki/modules"));
             EXPECT_FALSE(fs::is_symlink(p.sb.repo / "docs/wiki/top.md"));
             EXPECT_EQ(p.read("docs/wiki/top.md"), "::: v-pre\n\n# Arriba\n");
             EXPECT_TRUE(contains(p.read("docs/wiki/modules/auth.md"), "# Auth"));
         }},
        {"marker that is a folder does not count", {},
         [](SiteProject& p) { fs::create_directories(p.sb.repo / "docs/wiki/.generated-by-velmora-doc"); }, 1,
         kForeignWiki, [](SiteProject& p, const RunResult&) { EXPECT_TRUE(p.exists("docs/wiki/.generated-by-velmora-doc")); }},
        {"generated-docs in the working area makes the folder ours", {},
         [&](SiteProject& p) {
             // With generated-docs in the working area, the whole docs folder counts as made by
             // init, and a hand-made wiki page is removed without a marker.
             hand_made_wiki(p);
             write_text(p.workspace / "generated-docs", "docs/ creado por zorv init\n");
         },
         0, ok_summary, [](SiteProject& p, const RunResult&) { EXPECT_FALSE(p.exists("docs/wiki/mine.md")); }},
        {"linked wiki is refused and its target untouched", {},
         [](SiteProject& p) {
             // The link's target even carries our marker. A wiki that is a link is refused all the
             // same, and nothing is removed through it.
             write_text(p.sb.root() / "elsewhere/.generated-by-velmora-doc", "x");
             write_text(p.sb.root() / "elsewhere/keep.md", "k");
             fs::create_directories(p.sb.repo / "docs");
             create_directory_symlink_or_skip(p.sb.root() / "elsewhere", p.sb.repo / "docs/wiki");
         },
         1, kForeignWiki,
         [](SiteProject& p, const RunResult&) {
             EXPECT_EQ(read_text(p.sb.root() / "elsewhere/keep.md"), "k");
             EXPECT_TRUE(fs::is_symlink(p.sb.repo / "docs/wiki"));
         }},
        {"linked docs folder is refused, nothing written through it", {},
         [](SiteProject& p) {
             // The real folder is kept inside the repository; the comment beside this line gives
             // the reason.
             const fs::path real = p.sb.repo / "real-docs";  // a link that leaves the project is refused on opening
             write_text(real / ".vitepress/config.mts", "export default {}\n");
             write_text(real / "wiki/.generated-by-velmora-doc", "x");
             write_text(real / "wiki/keep.md", "k");
             fs::remove_all(p.sb.repo / "docs");
             create_directory_symlink_or_skip(real, p.sb.repo / "docs");
         },
         1, "",
         [](SiteProject& p, const RunResult& r) {
             // Status pages are skipped with a warning. The wiki step then refuses, which is why
             // stderr ends with the refusal.
             EXPECT_TRUE(contains(r.err, "aviso: se omite docs/estado.md: la carpeta docs es un enlace simbólico\n"));
             EXPECT_TRUE(r.err.ends_with(kForeignWiki)) << r.err;
             EXPECT_EQ(p.read("real-docs/wiki/keep.md"), "k");
             EXPECT_FALSE(p.exists("real-docs/estado.md"));
             EXPECT_FALSE(p.exists("real-docs/index.md"));
         }},
        {"refused specs leaves the new wiki", {}, [](SiteProject& p) { p.write("docs/specs/mine.md", "mío\n"); }, 1,
         "Error: docs/specs ya existe y no lo generó velmora-doc; muévelo o renómbralo (el sitio lo regenera en cada "
         "`site sync`)\n",
         [](SiteProject& p, const RunResult&) {
             // The wiki was already rebuilt when the specs were refused, so the wiki is written
             // before the specs. The sidebar and llms.txt come after the specs and are never
             // reached.
             EXPECT_EQ(p.read("docs/wiki/.generated-by-velmora-doc"), kMarkerText);
             EXPECT_EQ(p.read("docs/specs/mine.md"), "mío\n");
             EXPECT_FALSE(p.exists("docs/.vitepress/sidebar.generated.json"));
             EXPECT_FALSE(p.exists("llms.txt"));
         }},
        {"knowledge in docs", [](project::VelmoraConfig& c) { c.paths.knowledge = "docs"; }, {}, 1,
         "Error: paths.knowledge (docs) se solapa con docs/wiki, que el sitio regenera\n", {}},
        {"knowledge is docs/wiki", [](project::VelmoraConfig& c) { c.paths.knowledge = "docs/wiki"; },
         [](SiteProject& p) {
             // Even with generated-docs present, the overlap check refuses first, and the user's
             // note inside docs/wiki is kept.
             p.write("docs/wiki/nota.md", "# Mía\n");
             write_text(p.workspace / "generated-docs", "x");
         },
         1, "Error: paths.knowledge (docs/wiki) se solapa con docs/wiki, que el sitio regenera\n",
         [](SiteProject& p, const RunResult&) { EXPECT_EQ(p.read("docs/wiki/nota.md"), "# Mía\n"); }},
        {"openspec in docs", [](project::VelmoraConfig& c) { c.openspec.path = "docs"; }, {}, 1,
         "Error: openspec.path (docs) se solapa con docs/wiki, que el sitio regenera\n", {}},
        {"config.ts only is accepted", {},
         [](SiteProject& p) {
             // Only config.ts remains, and a project with only config.ts syncs normally.
             fs::remove(p.sb.repo / "docs/.vitepress/config.mts");
             p.write("docs/.vitepress/config.ts", "export default {}\n");
         },
         0, ok_summary, {}},
        {"config.mts as a folder is refused before anything", {},
         [](SiteProject& p) {
             // A folder named config.mts is not taken for a configuration.
             fs::remove(p.sb.repo / "docs/.vitepress/config.mts");
             fs::create_directories(p.sb.repo / "docs/.vitepress/config.mts");
         },
         1, kNoConfig, [](SiteProject& p, const RunResult&) { EXPECT_FALSE(p.exists("docs/estado.md")); }},
        {"UTF-16 index.md stops before the sync", {},
         [](SiteProject& p) { p.write("docs/index.md", std::string("\xff\xfe#\0 \0", 6)); }, 1, "",
         [](SiteProject& p, const RunResult& r) {
             // The error names the full path and says the file was left as it was.
             EXPECT_EQ(r.err, fmt::format("Error: {} no es UTF-8 válido; conviértelo a UTF-8 para que velmora-doc lo "
                                          "actualice (no se modificó)\n",
                                          (p.sb.repo / "docs/index.md").string()));
             EXPECT_EQ(p.read("docs/index.md"), std::string("\xff\xfe#\0 \0", 6));
             // docs/estado.md exists and no wiki does, so index.md is checked after the status
             // pages and before the wiki copy.
             EXPECT_TRUE(p.exists("docs/estado.md"));
             EXPECT_FALSE(p.exists("docs/wiki"));
         }},
        {"locked index.md is left alone", {},
         [](SiteProject& p) { p.write("docs/index.md", "---\nlocked: true\n---\n# Mío\n"); }, 0, ok_summary,
         [](SiteProject& p, const RunResult&) {
             // Front matter with locked set to true makes the sync leave index.md byte for byte,
             // while the rest of the site is still written.
             EXPECT_EQ(p.read("docs/index.md"), "---\nlocked: true\n---\n# Mío\n");
             EXPECT_TRUE(p.exists("docs/estado.md"));
             EXPECT_TRUE(p.exists("docs/wiki/modules/auth.md"));
         }},
        {"missing index.md is created", {}, {}, 0, ok_summary,
         [](SiteProject& p, const RunResult&) {
             // A new index.md starts with a v-pre block holding the project's name, followed by
             // the dashboard region between velmora-doc markers.
             std::string index = p.read("docs/index.md");
             EXPECT_TRUE(index.starts_with(
                 "::: v-pre\n\n# Sitio Demo\n:::\n\n<!-- velmora-doc:begin dashboard -->\n::: v-pre\n\n## Estado del proyecto\n"))
                 << index;
             EXPECT_TRUE(index.ends_with("(/preguntas)\n:::\n<!-- velmora-doc:end dashboard -->\n")) << index;
         }},
        {"include_knowledge off removes the old copy", {},
         [](SiteProject& p) {
             // A first sync makes the wiki. The finding is added afterwards, and the configuration
             // is then rewritten to switch the copy off.
             ASSERT_EQ(p.sync().exit_code, 0);
             p.write("knowledge/findings/f-1.md",
                     site_note("type: finding\ntitle: Fallo\nseverity: high\nstate: open\n", "x\n"));
             p.configure([](project::VelmoraConfig& c) { c.site.include_knowledge = false; });
         },
         0, "sitio: 4 páginas en el sidebar (0 del vault, 1 specs)\n",
         [](SiteProject& p, const RunResult&) {
             EXPECT_FALSE(p.exists("docs/wiki"));
             EXPECT_FALSE(contains(p.read("docs/.vitepress/sidebar.generated.json"), "Base de conocimiento"));
             // Without the wiki there is no page to link to, so the finding's title is plain text
             // in its table cell.
             EXPECT_TRUE(contains(p.read("docs/hallazgos.md"), "| Fallo |"));  // no link without the wiki
             EXPECT_TRUE(contains(p.read("llms.txt"), "knowledge/modules/auth.md"));  // still listed
         }},
        {"include_specs off", [](project::VelmoraConfig& c) { c.site.include_specs = false; }, {}, 0,
         "sitio: 4 páginas en el sidebar (1 del vault, 0 specs)\n",
         [](SiteProject& p, const RunResult&) { EXPECT_FALSE(p.exists("docs/specs")); }},
        {"language en-GB gives English titles", [](project::VelmoraConfig& c) { c.project.language = "en-GB"; }, {}, 0,
         ok_summary,
         [](SiteProject& p, const RunResult&) {
             // The configured language "en-GB" gives English section titles in the sidebar.
             std::string sidebar = p.read("docs/.vitepress/sidebar.generated.json");
             EXPECT_TRUE(contains(sidebar, "\"text\": \"Overview\"") && contains(sidebar, "\"text\": \"Knowledge base\""))
                 << sidebar;
         }},
        {"language EN keeps Spanish titles", [](project::VelmoraConfig& c) { c.project.language = "EN"; }, {}, 0,
         ok_summary,
         [](SiteProject& p, const RunResult&) {
             // The configured language "EN" gives Spanish titles, the same as the default.
             EXPECT_TRUE(contains(p.read("docs/.vitepress/sidebar.generated.json"), "\"text\": \"Resumen\""));
         }},
        {"a failed copy leaves a marked wiki that the next run rebuilds", {},
         [](SiteProject& p) { p.write("knowledge/zz.md", "# Z \xe1\n"); }, 1,
         "Error: no se pudo leer knowledge/zz.md\n\nCaused by:\n    stream did not contain valid UTF-8\n",
         [](SiteProject& p, const RunResult&) {
             // The copy fails on a note that is not valid UTF-8. The pages copied before it and
             // the marker remain, so the next run sees a wiki that is ours.
             EXPECT_TRUE(p.exists("docs/wiki/modules/auth.md"));
             EXPECT_EQ(p.read("docs/wiki/.generated-by-velmora-doc"), kMarkerText);
             p.write("knowledge/zz.md", "# Z\n");
             auto again = p.sync();
             EXPECT_EQ(again.exit_code, 0) << again.err;
             EXPECT_EQ(p.read("docs/wiki/zz.md"), "::: v-pre\n\n# Z\n");
         }},
        {"links at the written names are skipped, their targets untouched", {},
         [](SiteProject& p) {
             // A link sits at each path the sync writes outside the copies. The order of the
             // warnings is the order in which those files are written.
             write_text(p.sb.root() / "outside.txt", "ajeno\n");
             for (const char* rel : {"docs/estado.md", "docs/hallazgos.md", "docs/preguntas.md", "docs/index.md",
                                     "docs/.vitepress/sidebar.generated.json", "llms.txt"}) {
                 fs::create_directories((p.sb.repo / rel).parent_path());
                 create_symlink_or_skip(p.sb.root() / "outside.txt", p.sb.repo / rel);
             }
         },
         0,
         "aviso: se omite docs/estado.md: es un enlace simbólico\n"
         "aviso: se omite docs/hallazgos.md: es un enlace simbólico\n"
         "aviso: se omite docs/preguntas.md: es un enlace simbólico\n"
         "aviso: se omite docs/index.md: es un enlace simbólico\n"
         "aviso: se omite docs/.vitepress/sidebar.generated.json: es un enlace simbólico\n"
         "aviso: se omite llms.txt: es un enlace simbólico\n" +
             ok_summary,
         [](SiteProject& p, const RunResult&) { EXPECT_EQ(read_text(p.sb.root() / "outside.txt"), "ajeno\n"); }},
        {"specs and notes that are links are not published, wherever they lead", {},
         [](SiteProject& p) {
             // Links to spec folders, to a spec file, and to a note are never published, whether
             // they lead outside the repository or to a spec inside it. The counts stay at one
             // note and one spec.
             write_text(p.sb.root() / "ext/spec.md", "# Secreto\n");
             write_text(p.sb.root() / "ext-note.md", "# Secreto\n");
             create_directory_symlink_or_skip(p.sb.root() / "ext", p.sb.repo / "openspec/specs/ext");
             create_symlink_or_skip(p.sb.root() / "ext/spec.md", p.sb.repo / "openspec/specs/auth2");
             fs::create_directories(p.sb.repo / "openspec/specs/inner");
             create_symlink_or_skip(p.sb.repo / "openspec/specs/auth/spec.md", p.sb.repo / "openspec/specs/inner/spec.md");
             create_symlink_or_skip(p.sb.root() / "ext-note.md", p.sb.repo / "knowledge/ext.md");
         },
         0, "sitio: 5 páginas en el sidebar (1 del vault, 1 specs)\n",
         [](SiteProject& p, const RunResult&) {
             EXPECT_FALSE(p.exists("docs/specs/ext.md"));
             EXPECT_FALSE(p.exists("docs/wiki/ext.md"));
             EXPECT_FALSE(p.exists("docs/specs/inner.md"));  // a link that stays inside, too
         }},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's edit is applied while the project is built, before `before` runs.
        SiteProject p(c.edit);
        // `before` may itself sync or reconfigure; the sync below is the one the case checks.
        if (c.before) c.before(p);
        auto r = p.sync();
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_EQ(r.out, "");
        // An empty `err` leaves stderr to `after`, for output that holds paths or varies between
        // platforms.
        if (!c.err.empty()) {
            EXPECT_EQ(r.err, c.err);
        }
        if (c.after) c.after(p, r);
    }
}

TEST(SiteSyncEndToEnd, EmptyProjectGivesEmptyRegionAndNoCopies) {
    // No notes and no specs: the sync must make neither copy folder, yet it still writes the
    // status pages and llms.txt.
    SiteProject p({}, /*bare=*/true);
    auto r = p.sync();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "sitio: 3 páginas en el sidebar (0 del vault, 0 specs)\n");
    EXPECT_FALSE(p.exists("docs/wiki"));
    EXPECT_FALSE(p.exists("docs/specs"));
    // A new llms.txt gets a heading with the project's name, a line pointing to AGENTS.md, and an
    // index region with nothing between its markers.
    EXPECT_EQ(p.read("llms.txt"),
              "# Sitio Demo\n\n> Índice para LLMs generado por velmora-doc. Empieza por AGENTS.md.\n\n"
              "<!-- velmora-doc:begin index -->\n\n<!-- velmora-doc:end index -->\n");
}

// A page the system will not let us replace (read-only on Windows; on Linux
// the folder decides, and a read-only page is replaced): the error names it.
TEST(SiteSyncEndToEnd, APageThatCannotBeWrittenIsNamed) {
    SiteProject p;
    // Where a read-only file can be replaced anyway, nothing here could make the write fail, so
    // the test is skipped.
    if (read_only_files_are_replaced(p.sb.root())) skip_test(kReadOnlyReplaced);
    // A first sync makes the copy that will then be made read-only.
    ASSERT_EQ(p.sync().exit_code, 0);
    const fs::path page = p.sb.repo / "docs" / "wiki" / "modules" / "auth.md";
    ASSERT_TRUE(fs::is_regular_file(page));
    p.write("knowledge/modules/auth.md", "---\ntitle: Autenticación\n---\n# Auth\n\nMás.\n");
    // Write permission is removed for owner, group and others, so the next sync cannot replace the
    // page.
    fs::permissions(page, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    auto r = p.sync();
    // Write permission comes back right after the run, before any check, so the page is writable
    // again whatever the checks find.
    fs::permissions(page, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(r.exit_code, 1);
    // The message names the page by its path as UTF-8 text, which is also how the expected text is
    // built here.
    EXPECT_NE(r.err.find("no se pudo escribir " + platform::utf8_of(page)), std::string::npos) << r.err;
}

}  // namespace
}  // namespace zorv::testing
