// The status pages and the dashboard, read by the real VitePress, on a first
// build: what notes, tasks and agents wrote into the FAQ, the open questions,
// the findings and the agents' questions never acts (no include reaches a
// file of the repository or outside it, no attribute list is read, a fenced
// block's info string cannot fail the build), and shows as text. The site's
// own links stay links.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "agents/task_file.hpp"
#include "project/project.hpp"
#include "project/state.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/env.hpp"
#include "tests/support/real_npm.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

TEST(RealVitePressEndToEnd, OutsideTextOnStatusPagesNeverActs) {
    const auto began = std::chrono::steady_clock::now();
    Sandbox sb;
    make_plain_site_project(sb, "Estados");
    // A file of the repository and one outside it, which the status pages' includes name from `docs`.
    write_text(sb.repo / "repo-secret.txt", "SECRETO-REPO-4410\n");
    write_text(sb.repo.parent_path() / "secret.txt", "SECRETO-FUERA-5521\n");
    write_text(sb.repo / "knowledge/faq/incluir.md",
               "---\ntype: faq\ntitle: ¿Se incluye algo?\n---\n# ¿Se incluye algo?\n\n"
               "Respuesta-FAQ-visible `<!--@include: ../repo-secret.txt-->`\n\n"
               "```\n<!--@include: ../../secret.txt-->\n```\n\n"
               "```a\"b\ncodigo-fence-visible\n```\n");
    write_text(sb.repo / "knowledge/memory/open-questions.md",
               "---\ntype: memory\ntitle: Preguntas abiertas\n---\n# Preguntas abiertas\n\n"
               "- Pregunta-abierta-visible **z**{onclick=alert(1)} *e*{.x #y}\n"
               "- Otra-abierta-visible <!--@include: ../repo-secret.txt-->\n");
    write_text(sb.repo / "knowledge/findings/f-001.md",
               "---\nid: f-001\ntype: finding\ntitle: \"Hallazgo-visible *e*{.x #y} {{ x }}\"\nkind: risk\n"
               "severity: high\nstate: open\nsources:\n  - \"<!--@include: ../../secret.txt-->\"\n---\n"
               "Texto.\n");
    {
        ScopedConfigDir scoped(sb);
        const fs::path workspace = project::open_project_dir(sb.repo).workspace;
        std::string task =
            "---\ntask_id: T-003\ntype: feature\nmodule: \"m*e*{.x #y}\"\nstatus: question\n---\n\n# Objetivo\n\n"
            "Algo.\n\n# Produce\n\n- knowledge/x.md\n";
        task =
            agents::render_answer_entry(task, std::string("¿Pregunta-equipo?"),
                                        "Respuesta-equipo-visible `<!--@include: ../../secret.txt-->`", "2026-03-02");
        write_text(workspace / "tasks/T-003.md", task);
        project::State state;
        state.questions["T-003"] =
            "Pregunta-agente-visible **z**{onclick=alert(1)} <!--@include: ../repo-secret.txt-->";
        project::save_state(state, workspace / "state.json");
    }

    ASSERT_NO_FATAL_FAILURE(build_site_among_canaries(sb));

    const fs::path dist = sb.repo / "docs/.vitepress/dist";
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file()) continue;
        const std::string text = read_file_or_empty(entry.path());
        EXPECT_FALSE(contains(text, "SECRETO-REPO-4410")) << entry.path();
        EXPECT_FALSE(contains(text, "SECRETO-FUERA-5521")) << entry.path();
    }
    auto page = [&](const std::string& rel) {
        EXPECT_TRUE(fs::is_regular_file(dist / rel)) << rel;
        return read_file_or_empty(dist / rel);
    };
    const std::string questions = page("preguntas.html");
    for (const char* shown : {"Respuesta-FAQ-visible", "codigo-fence-visible", "Pregunta-abierta-visible",
                              "Otra-abierta-visible", "Pregunta-agente-visible", "Respuesta-equipo-visible",
                              "@include: ../repo-secret.txt", "@include: ../../secret.txt"}) {
        EXPECT_TRUE(contains(questions, shown)) << shown << "\n" << questions;
    }
    const std::string findings = page("hallazgos.html");
    EXPECT_TRUE(contains(findings, "Hallazgo-visible")) << findings;
    EXPECT_TRUE(contains(findings, "{{ x }}")) << findings;
    EXPECT_TRUE(contains(findings, "href=\"/wiki/findings/f-001")) << findings;
    const std::string status = page("estado.html");
    EXPECT_TRUE(contains(status, "T-003")) << status;
    for (const std::string* built : {&questions, &findings, &status}) {
        EXPECT_FALSE(contains(*built, "onclick=\"")) << *built;
        EXPECT_FALSE(contains(*built, "class=\"x\"")) << *built;
        EXPECT_FALSE(contains(*built, "id=\"y\"")) << *built;
    }
    const std::string home = page("index.html");
    for (const char* link : {"href=\"/estado", "href=\"/hallazgos", "href=\"/preguntas"})
        EXPECT_TRUE(contains(home, link)) << link << "\n" << home;

    expect_site_pages_compile_nothing(sb);
    end_real_build(sb, began);
}

}  // namespace
}  // namespace zorv::testing
