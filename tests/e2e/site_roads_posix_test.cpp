// The real VitePress build of repositories whose files could reach the site
// by roads other than the notes' and specs' texts: specs, open questions and
// task files that are links, the repository's own PostCSS configuration, and
// pages of the user's that fail the build.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "project/project.hpp"
#include "tests/e2e/registry_fixture.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/real_npm.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

// Every text of the built site, its files joined.
std::string built_site(const fs::path& docs) {
    std::string all;
    const fs::path dist = docs / ".vitepress/dist";
    if (!fs::is_directory(dist)) return all;
    for (const auto& entry : fs::recursive_directory_iterator(dist))
        if (entry.is_regular_file()) all += read_file_or_empty(entry.path());
    return all;
}

// A PostCSS configuration that leaves `marker` when node loads it.
std::string postcss_config(const fs::path& marker) {
    return "require('node:fs').writeFileSync(" + ("'" + marker.string() + "'") + ", 'cargada')\n" +
           "module.exports = { plugins: [] }\n";
}

// Specs, the team's open questions and a task file that are symbolic links
// (to the canaries of the repository, to a folder of it, out of it) publish
// nothing of what they lead to, and the build loads no PostCSS
// configuration of the repository's (at its root, in the docs folder),
// while one the site's configuration gives is kept.
TEST(RealVitePressEndToEnd, NothingOfTheRepositoryReachesTheBuildByAnotherRoad) {
    const auto began = std::chrono::steady_clock::now();
    Sandbox sb;
    make_plain_site_project(sb, "Caminos");
    plant_canaries(sb);
    fs::path workspace;
    {
        ScopedConfigDir scoped(sb);
        workspace = project::open_project_dir(sb.repo).workspace;
    }
    const fs::path docs = sb.repo / "docs";
    write_text(sb.repo / "openspec/specs/real/spec.md", "# Real\n\nSPEC-PUBLICADA\n");
    write_text(sb.repo / "knowledge/nota.md", "# Nota\n\nNOTA-PUBLICADA\n");
    // Specs linked to the canaries of the repository's root, and a
    // capability's folder linked inside the repository.
    for (const auto& [capability, canary] :
         {std::pair{"fuga", ".env"}, {"datos", "canary.json"}, {"modulo", "canary.js"}, {"licencia", "CANARY"}}) {
        fs::create_directories(sb.repo / "openspec/specs" / capability);
        create_symlink_or_skip(fs::path("../../..") / canary, sb.repo / "openspec/specs" / capability / "spec.md");
    }
    write_text(sb.repo / "interno/spec.md", "# Interno\n\nSPEC-DE-CARPETA-ENLAZADA\n");
    create_directory_symlink_or_skip("../../interno", sb.repo / "openspec/specs/interno");
    // The open questions and a task file linked out of the repository.
    write_text(sb.root() / "preguntas.md", "- PREGUNTA-DE-FUERA\n");
    fs::create_directories(sb.repo / "knowledge/memory");
    create_symlink_or_skip(sb.root() / "preguntas.md", sb.repo / "knowledge/memory/open-questions.md");
    write_text(sb.root() / "tarea.md",
               "---\ntask_id: T-900\ntype: module\nmodule: MODULO-DE-FUERA\nstatus: todo\ndepends_on: []\n---\n\n"
               "# Objetivo\n\nx\n\n# Respuestas\n\nPregunta: ¿Y?\nRespuesta: RESPUESTA-DE-FUERA\n");
    fs::create_directories(workspace / "tasks");
    create_symlink_or_skip(sb.root() / "tarea.md", workspace / "tasks/T-900.md");
    // The repository's PostCSS configurations, made for its application.
    const fs::path root_marker = sb.root() / "postcss-raiz";
    const fs::path docs_marker = sb.root() / "postcss-docs";
    write_text(sb.repo / "postcss.config.cjs", postcss_config(root_marker));
    write_text(docs / "postcss.config.cjs", postcss_config(docs_marker));
    {
        auto setup = sb.zorv({"site", "setup"});
        ASSERT_EQ(setup.exit_code, 0) << setup.out << setup.err;
    }

    auto build = sb.zorv({"site", "build"});
    EXPECT_EQ(build.exit_code, 0) << build.out << build.err;
    expect_canaries_untouched(sb, build);
    const std::string site = built_site(docs);
    EXPECT_TRUE(contains(site, "SPEC-PUBLICADA"));
    EXPECT_TRUE(contains(site, "NOTA-PUBLICADA"));
    for (const char* hidden :
         {"SPEC-DE-CARPETA-ENLAZADA", "PREGUNTA-DE-FUERA", "MODULO-DE-FUERA", "RESPUESTA-DE-FUERA"})
        EXPECT_FALSE(contains(site, hidden)) << hidden;
    EXPECT_FALSE(fs::exists(root_marker));
    EXPECT_FALSE(fs::exists(docs_marker));

    // A PostCSS configuration the site's configuration gives is the site's:
    // it runs, and still none of the repository's.
    fs::remove(root_marker);
    fs::remove(docs_marker);
    const fs::path own_marker = sb.root() / "postcss-propia";
    write_text(docs / ".vitepress/config.mts",
               "import { writeFileSync } from 'node:fs'\n\n"
               "const own = { postcssPlugin: 'propio', Once() { writeFileSync('" +
                   own_marker.string() +
                   "', 'propia') } }\n\n"
                   "export default { title: 'Caminos', vite: { css: { postcss: { plugins: [own] } } } }\n");
    build = sb.zorv({"site", "build"});
    EXPECT_EQ(build.exit_code, 0) << build.out << build.err;
    expect_canaries_untouched(sb, build);
    EXPECT_TRUE(fs::exists(own_marker));
    EXPECT_FALSE(fs::exists(root_marker));
    EXPECT_FALSE(fs::exists(docs_marker));

    end_real_build(sb, began);
}

// A build that fails in a file the program did not write (a page of the
// user's with a dead link, a page in another dialect that Vue cannot
// compile) fails at once, naming that file: no note of the program's can
// mend it, so none is searched for.
TEST(RealVitePressEndToEnd, AFailureInAFileOfTheUsersIsNamedWithoutASearch) {
    const auto began = std::chrono::steady_clock::now();
    Sandbox sb;
    make_plain_site_project(sb, "Fallos");
    plant_canaries(sb);
    for (const char* name : {"a", "b", "c", "d"})
        write_text(sb.repo / "knowledge" / (std::string(name) + ".md"), std::string("# Nota ") + name + "\n\nTexto.\n");
    {
        auto setup = sb.zorv({"site", "setup"});
        ASSERT_EQ(setup.exit_code, 0) << setup.out << setup.err;
    }
    struct Case {
        const char* page;
        const char* text;
        std::vector<std::string> named;  // parts of the error
    };
    const Case cases[] = {
        {"docs/guides/setup.md",
         "# Instalación\n\nVer [la otra](./no-existe).\n",
         {"VitePress falla en docs/guides/setup.md (enlace roto: ./no-existe), que no escribe velmora-doc: "
          "corrígelo ahí\n"}},
        {"docs/guides/myst.md",
         "# Guía MyST\n\n```{note}\nNota.\n```\n\nVersión {{ project version }}.\n",
         {"VitePress falla en docs/guides/myst.md (", ": Error parsing JavaScript expression",
          "), que no escribe velmora-doc: corrígelo ahí\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        fs::remove_all(sb.repo / "docs/guides");
        write_text(sb.repo / c.page, c.text);
        const RunResult build = sb.zorv({"site", "build"});
        EXPECT_EQ(build.exit_code, 1) << build.err;
        EXPECT_TRUE(contains(build.err, "Error: vitepress build falló con exit code: 1\n")) << build.err;
        for (const auto& part : c.named) EXPECT_TRUE(contains(build.err, part)) << build.err;
        EXPECT_FALSE(contains(build.err, "se buscan las notas")) << build.err;
        EXPECT_FALSE(contains(build.err, "texto plano")) << build.err;
        expect_canaries_untouched(sb, build, false);
    }
    end_real_build(sb, began);
}

}  // namespace
}  // namespace zorv::testing
