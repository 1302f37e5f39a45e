/*
 * Checks the pure text builders for the agent context files, which touch no files: the project
 * region of AGENTS.md, the pointer file chosen for each adapter, the creation and context texts of
 * AGENTS.md, the skills and the trimming of the knowledge folder. Each test builds plain values
 * and compares the exact string that comes back. This pins separators, order, caps and trailing
 * newlines byte for byte.
 */
#include "site/agent_context.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace zorv::site {
namespace {

// knowledge_dir "kb//" is trimmed to "kb" before module links are built, giving
// `kb/modules/core.md`. Commands of any kind are listed, "run" included, in the given order.
TEST(AgentContextTest, ProjectRegionForSmallInventory) {
    ProjectRegionInputs in;
    in.commands = {{"build", "cargo build --workspace"}, {"run", "npm run dev"}};
    in.entrypoints = {"src/main.rs", "web/index.ts"};
    in.modules = {{"core", "crates/core", 12}, {"root", ".", 3}};
    in.knowledge_dir = "kb//";
    in.secrets_patterns = {".env*", "*.pem"};
    in.has_openspec = true;
    in.ci_files = {".github/workflows/ci.yml", ".gitlab-ci.yml"};
    // Sections are separated by one empty line and the text has no final newline. has_openspec
    // adds the openspec line between the secrets line and the CI line.
    EXPECT_EQ(agents_inventory_text(in),
              "## Proyecto (inventario de velmora-doc)\n"
              "\n"
              "### Comandos\n"
              "\n"
              "- build: `cargo build --workspace`\n"
              "- run: `npm run dev`\n"
              "\n"
              "### Puntos de entrada\n"
              "\n"
              "- `src/main.rs`\n"
              "- `web/index.ts`\n"
              "\n"
              "### Módulos\n"
              "\n"
              "- `crates/core` (12 archivos) — `kb/modules/core.md`\n"
              "- `.` (3 archivos) — `kb/modules/root.md`\n"
              "\n"
              "### Zonas sensibles\n"
              "\n"
              "- Nunca leas ni cites archivos de secretos: `.env*`, `*.pem`.\n"
              "- `openspec/specs/` es normativo y de solo lectura; propone cambios en "
              "`openspec/changes/`.\n"
              "- CI definido en: `.github/workflows/ci.yml`, `.gitlab-ci.yml`.");
}

// With empty inputs, Commands shows a placeholder line and the entrypoint and module sections are
// left out entirely. The secrets line is still written; with no patterns, nothing stands between
// ": " and ".". There is no openspec or CI line.
TEST(AgentContextTest, ProjectRegionWithoutCommandsAndEmptyLists) {
    ProjectRegionInputs in;
    in.knowledge_dir = "knowledge";
    EXPECT_EQ(agents_inventory_text(in),
              "## Proyecto (inventario de velmora-doc)\n"
              "\n"
              "### Comandos\n"
              "\n"
              "- (no se detectaron comandos de build/test; documéntalos aquí fuera de la "
              "región)\n"
              "\n"
              "### Zonas sensibles\n"
              "\n"
              "- Nunca leas ni cites archivos de secretos: .");
}

// Caps on the list lengths: with 16 entrypoints only the first 15 are listed, and with 30 modules
// only the first 25.
TEST(AgentContextTest, ProjectRegionKeepsFirst15EntrypointsAnd25Modules) {
    ProjectRegionInputs in;
    in.knowledge_dir = "knowledge";
    for (int i = 1; i <= 16; ++i) in.entrypoints.push_back(fmt::format("e{}.rs", i));
    for (int i = 1; i <= 30; ++i) {
        in.modules.push_back({fmt::format("m{}", i), fmt::format("p{}", i), 1});
    }
    auto text = agents_inventory_text(in);
    // e15 is listed and e16 appears nowhere, so the cut falls after exactly 15 entries; the
    // p25/p26 checks below do the same for 25 modules.
    EXPECT_NE(text.find("- `e15.rs`\n"), std::string::npos);
    EXPECT_EQ(text.find("e16.rs"), std::string::npos);
    EXPECT_NE(text.find("- `p25` (1 archivos) — `knowledge/modules/m25.md`\n"), std::string::npos);
    EXPECT_EQ(text.find("p26"), std::string::npos);
}

// The shared pointer sentence is one line. Claude puts "@AGENTS.md" and an empty line before it,
// and only cursor has a creation text, its front matter. Matching is exact, so a capitalized,
// unknown, empty or space-padded name selects nothing.
TEST(AgentContextTest, PointerFiles) {
    const std::string pointer =
        "Las instrucciones de este proyecto viven en `AGENTS.md` (contexto, comandos, memoria y "
        "reglas). Léelo completo antes de trabajar; no dupliques aquí su contenido.";
    EXPECT_EQ(std::string(AGENTS_POINTER_TEXT), pointer);
    EXPECT_EQ(AGENTS_POINTER_TEXT.find('\n'), std::string_view::npos);

    auto claude = pointer_file_for("claude");
    ASSERT_TRUE(claude);
    EXPECT_EQ(claude->relative_name, "CLAUDE.md");
    EXPECT_EQ(claude->creation_text, "");
    EXPECT_EQ(claude->region_content, "@AGENTS.md\n\n" + pointer);

    auto cursor = pointer_file_for("cursor");
    ASSERT_TRUE(cursor);
    EXPECT_EQ(cursor->relative_name, ".cursor/rules/velmora-doc.mdc");
    EXPECT_EQ(cursor->creation_text,
              "---\ndescription: Contexto del proyecto (velmora-doc)\nalwaysApply: true\n---\n\n");
    EXPECT_EQ(cursor->region_content, pointer);

    auto copilot = pointer_file_for("copilot");
    ASSERT_TRUE(copilot);
    EXPECT_EQ(copilot->relative_name, ".github/copilot-instructions.md");
    EXPECT_EQ(copilot->creation_text, "");
    EXPECT_EQ(copilot->region_content, pointer);

    for (const char* other : {"Claude", "aider", "", "copilot "}) {
        EXPECT_FALSE(pointer_file_for(other)) << other;
    }
}

// The creation text ends in exactly one newline. context_region_text removes the trailing "\n\n"
// but keeps the indentation inside the text.
TEST(AgentContextTest, AgentsMdCreationAndContextRegion) {
    EXPECT_EQ(agents_md_creation_text("demo"), "# demo\n\nContexto para agentes de IA.\n");
    EXPECT_EQ(context_region_text("## Contexto\n\n  solo velmora-doc las regenera.\n\n"),
              "## Contexto\n\n  solo velmora-doc las regenera.");
}

// "kb/" is trimmed to "kb" in every memory path of project-memory. The run-tests body keeps build,
// test and lint in their original order and drops format and run.
TEST(AgentContextTest, SkillsWithBuildCommands) {
    std::vector<BuildCommand> commands = {{"build", "cargo build --workspace"},
                                          {"format", "cargo fmt --all"},
                                          {"test", "npm test"},
                                          {"run", "npm start"},
                                          {"lint", "make lint"}};
    auto skills = agent_skills("kb/", commands);
    ASSERT_EQ(skills.size(), 2u);

    EXPECT_EQ(skills[0].name, "project-memory");
    EXPECT_EQ(skill_relative_name(skills[0].name), ".agents/skills/project-memory/SKILL.md");
    EXPECT_EQ(skill_header(skills[0]),
              "---\n"
              "name: project-memory\n"
              "description: Cómo leer y actualizar la memoria del proyecto (hechos, convenciones, "
              "decisiones y sesiones).\n"
              "---\n"
              "\n"
              "# project-memory\n");
    EXPECT_EQ(skills[0].body,
              "1. Al empezar, lee `kb/memory/facts.md`, `conventions.md`, `decisions.md` y "
              "`open-questions.md`.\n"
              "2. Al terminar, crea `kb/memory/sessions/<AAAA-MM-DD>-<tema>.md` con la plantilla "
              "`kb/_templates/session.md`.\n"
              "3. Promueve a la memoria estable solo lo verificado, con el formato "
              "`- AAAA-MM-DD · afirmación · fuente: ruta:línea`.\n"
              "4. Si algo contradice la memoria, regístralo en `open-questions.md` en vez de "
              "sobrescribir la entrada.");

    EXPECT_EQ(skills[1].name, "run-tests");
    EXPECT_EQ(skill_relative_name(skills[1].name), ".agents/skills/run-tests/SKILL.md");
    EXPECT_EQ(skill_header(skills[1]),
              "---\n"
              "name: run-tests\n"
              "description: Cómo compilar, ejecutar los tests y el linter de este proyecto.\n"
              "---\n"
              "\n"
              "# run-tests\n");
    EXPECT_EQ(skills[1].body,
              "Comandos detectados en los manifiestos del proyecto:\n"
              "\n"
              "- build: `cargo build --workspace`\n"
              "- test: `npm test`\n"
              "- lint: `make lint`\n"
              "\n"
              "Ejecuta primero el build, luego los tests. Si un test falla, cita el archivo y la "
              "línea del fallo en lugar de resumirlo.");
}

// Both an empty list and a list with only format and run give no run-tests body, so agent_skills
// returns just project-memory.
TEST(AgentContextTest, NoRunTestsSkillWithoutBuildTestOrLint) {
    for (const auto& commands :
         std::vector<std::vector<BuildCommand>>{{}, {{"format", "cargo fmt --all"}, {"run", "npm run dev"}}}) {
        EXPECT_FALSE(run_tests_skill_body(commands));
        auto skills = agent_skills("knowledge", commands);
        ASSERT_EQ(skills.size(), 1u);
        EXPECT_EQ(skills[0].name, "project-memory");
    }
}

// Only trailing slashes are removed and inner ones stay; "/" alone becomes the empty string.
TEST(AgentContextTest, TrimHelpers) {
    EXPECT_EQ(trim_knowledge_dir("kb//"), "kb");
    EXPECT_EQ(trim_knowledge_dir("a/b"), "a/b");
    EXPECT_EQ(trim_knowledge_dir("/"), "");
}

}  // namespace
}  // namespace zorv::site
