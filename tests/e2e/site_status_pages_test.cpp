// The links of the status pages that `zorv site sync` writes, on a first
// run: the site's own pages and the notes' pages stay links, wikilinks of a
// FAQ answer lead to the notes' pages as in the notes' copy, and links in the
// text of notes and agents stay only when they lead to a page the site
// serves. No VitePress is needed.
#include <gtest/gtest.h>

#include <string>

#include "project/config.hpp"
#include "project/project.hpp"
#include "project/state.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/project_fixture.hpp"
#include "tests/support/env.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

TEST(SiteStatusPages, LinksInOutsideTextAreJudgedLikeANotesOnAFirstRun) {
    Sandbox sb;
    make_project(sb.repo, "57a7e500-0000-4000-8000-000000000000", "Estados {{ x }}");
    write_text(sb.repo / "docs/.vitepress/config.mts", "export default { srcExclude: ['borrador.md'] }\n");
    write_text(sb.repo / "docs/guides/setup.md", "# Instalación\n");
    write_text(sb.repo / "docs/borrador.md", "# Borrador\n");
    write_text(sb.repo / "knowledge/modules/auth.md", "# Auth\n");
    write_text(sb.repo / "knowledge/faq/acceso.md",
               "---\ntype: faq\ntitle: ¿Cómo entro?\n---\nVer [[auth]], [[nada]], [guía](guides/setup.md), "
               "[borrador](borrador.md), [falta](falta.md) y [estado](/estado).\n");
    write_text(sb.repo / "knowledge/findings/f-001.md",
               "---\ntype: finding\ntitle: Fuga\nkind: risk\nseverity: high\nstate: open\n---\nTexto.\n");
    {
        ScopedConfigDir scoped(sb);
        const fs::path workspace = project::open_project_dir(sb.repo).workspace;
        write_text(workspace / "tasks/T-001.md",
                   "---\ntask_id: T-001\ntype: feature\nstatus: question\n---\n\n# Objetivo\n\nAlgo.\n");
        project::State state;
        state.questions["T-001"] = "¿Vale [la guía](/guides/setup) o [la vieja](/guides/vieja)?";
        project::save_state(state, workspace / "state.json");
    }
    auto sync = sb.zorv({"site", "sync"});
    ASSERT_EQ(sync.exit_code, 0) << sync.err;

    const std::string questions = read_text(sb.repo / "docs/preguntas.md");
    EXPECT_TRUE(contains(questions,
                         "Ver [auth](/wiki/modules/auth), nada, [guía](guides/setup.md), borrador (`borrador.md`), "
                         "falta (`falta.md`) y [estado](/estado).\n"))
        << questions;
    EXPECT_TRUE(contains(questions, "¿Vale [la guía](/guides/setup) o la vieja (`/guides/vieja`)?")) << questions;
    EXPECT_TRUE(contains(read_text(sb.repo / "docs/hallazgos.md"), "| [Fuga](/wiki/findings/f-001) | risk |"));
    // The index page the dashboard creates is rewritten too: the project's name holds "{{".
    const std::string index = read_text(sb.repo / "docs/index.md");
    EXPECT_TRUE(index.starts_with("::: v-pre\n\n# Estados &#123;&#123; x }}\n:::\n")) << index;
    EXPECT_TRUE(contains(index, "[Ver estado](/estado) · [Hallazgos](/hallazgos) · [Preguntas y FAQ](/preguntas)\n"))
        << index;
    EXPECT_TRUE(contains(read_text(sb.repo / "docs/estado.md"), "# Estado de Estados &#123;&#123; x }}\n"));
    // The unresolved wikilink is the note's to report, once.
    EXPECT_TRUE(contains(sync.err, "wikilinks sin destino (quedan como texto): nada\n")) << sync.err;
}

}  // namespace
}  // namespace zorv::testing
