// Writing the agent context files into a small project in a temp folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "site/agent_context.hpp"
#include "platform/file_status.hpp"
#include "project/error.hpp"
#include "project/project.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/env.hpp"
#include "tests/support/special_files.hpp"

namespace zorv::site {
namespace {

namespace fs = std::filesystem;
using zorv::testing::read_text;
using zorv::testing::TempDir;
using zorv::testing::write_text;
using Names = std::vector<std::string>;

const std::string kPointer =
    "Las instrucciones de este proyecto viven en `AGENTS.md` (contexto, comandos, memoria y "
    "reglas). Léelo completo antes de trabajar; no dupliques aquí su contenido.";

// Each test gets a fresh temp folder: "repo" under it is the project root, and env_ points the
// config and home folders into the same temp tree, so no run touches the real user folders.
class AgentContextIoTest : public ::testing::Test {
protected:
    // env_ reads tmp_.path() in its initializer, which works only because tmp_ is declared before
    // env_: members are built in declaration order, whatever the initializer list says.
    AgentContextIoTest() : env_((tmp_.path() / "cfg").string(), (tmp_.path() / "home").string()) {
        root_ = tmp_.path() / "repo";
        fs::create_directories(root_);
    }

    // Saves a velmora-doc.toml with a fixed id, the name "Demo", the given adapters and the skills
    // flag, then opens the project from root_; "Demo" is what later appears as "# Demo" at the top
    // of a created AGENTS.md.
    project::Project open(const std::vector<std::string>& adapters, bool skills = true) {
        auto cfg = project::new_project_config();
        cfg.project.id = "1a2b3c4d-0000-4000-8000-000000000000";
        cfg.project.name = "Demo";
        cfg.context.adapters = adapters;
        cfg.context.skills = skills;
        project::save_config(cfg, root_ / "velmora-doc.toml");
        return project::open_project_dir(root_);
    }

    // Fixed inventory: one entrypoint, module core at src/core with 4 files, and one CI file; the
    // project-region checks below expect exactly these values. The commands are not in the
    // inventory: they come from the manifest each test writes into root_.
    static scan::Inventory inventory() {
        scan::Inventory inv;
        inv.entrypoints = {"src/main.rs"};
        scan::ModuleInfo m;
        m.name = "core";
        m.path = "src/core";
        m.files = 4;
        inv.modules = {m};
        inv.ci_files = {".github/workflows/ci.yml"};
        return inv;
    }

    // Modification time in nanoseconds, read without following links. Comparing it before and
    // after a second call shows that a file was not rewritten at all, not just left out of the
    // returned list.
    static std::int64_t mtime_ns(const fs::path& p) {
        const auto st = platform::file_status_or_missing(p, platform::Links::no_follow);
        EXPECT_TRUE(st.exists()) << p;
        return st.modified_seconds * 1000000000 + st.modified_nanoseconds;
    }

    // Returns the message of the CoreError thrown by f and checks that its kind is Validation;
    // when f returns normally it records a failure and returns an empty string.
    static std::string validation_message(const std::function<void()>& f) {
        try {
            f();
        } catch (const project::CoreError& e) {
            EXPECT_EQ(e.kind(), project::CoreErrorKind::Validation);
            return e.message();
        }
        ADD_FAILURE() << "no error";
        return {};
    }

    // Order matters here: env_ and root_ are derived from tmp_.path(), so tmp_ must come first.
    TempDir tmp_;
    zorv::testing::ScopedConfigDir env_;
    fs::path root_;
};

// Full run with all three adapters and an inventory. The six files come back in writing order:
// AGENTS.md, then the pointer files, then project-memory before run-tests. A second call with the
// same inputs must change nothing.
TEST_F(AgentContextIoTest, CreatesEveryFileThenRewritesNothing) {
    // Cargo.toml is the manifest that yields the cargo build, test and lint commands expected in
    // the project region and in the run-tests skill.
    write_text(root_ / "Cargo.toml", "[package]\nname = \"demo\"\n");
    project::Project project = open({"claude", "cursor", "copilot"});
    const scan::Inventory inv = inventory();

    const Names written = update_agent_context(project, &inv);
    EXPECT_EQ(written,
              (Names{"AGENTS.md", "CLAUDE.md", ".cursor/rules/velmora-doc.mdc", ".github/copilot-instructions.md",
                     ".agents/skills/project-memory/SKILL.md", ".agents/skills/run-tests/SKILL.md"}));

    // The creation text is followed by one empty line before the context region; `knowledge/`
    // comes from the default config, since open() never sets a knowledge folder.
    const std::string agents = read_text(root_ / "AGENTS.md");
    EXPECT_TRUE(
        agents.starts_with("# Demo\n\nContexto para agentes de IA.\n\n"
                           "<!-- velmora-doc:begin context -->\n"
                           "## Contexto para agentes (velmora-doc)\n\n"
                           "Este proyecto está documentado con **velmora-doc**. El conocimiento vive en\n"
                           "`knowledge/` (vault Markdown compatible con Obsidian).\n"))
        << agents;
    EXPECT_NE(agents.find("  `<!-- velmora-doc:begin ... -->`: solo velmora-doc las regenera.\n"
                          "<!-- velmora-doc:end context -->\n\n"
                          "<!-- velmora-doc:begin project -->\n"
                          "## Proyecto (inventario de velmora-doc)\n\n### Comandos\n\n"
                          "- build: `cargo build --workspace`\n"),
              std::string::npos)
        << agents;
    EXPECT_NE(agents.find("- `src/core` (4 archivos) — `knowledge/modules/core.md`\n"), std::string::npos);
    EXPECT_TRUE(agents.ends_with("- CI definido en: `.github/workflows/ci.yml`.\n<!-- velmora-doc:end project -->\n"))
        << agents;

    // CLAUDE.md and the copilot file have an empty creation text, so a new file begins directly
    // with the begin marker.
    EXPECT_EQ(read_text(root_ / "CLAUDE.md"),
              "<!-- velmora-doc:begin pointer -->\n@AGENTS.md\n\n" + kPointer + "\n<!-- velmora-doc:end pointer -->\n");
    EXPECT_EQ(read_text(root_ / ".github/copilot-instructions.md"),
              "<!-- velmora-doc:begin pointer -->\n" + kPointer + "\n<!-- velmora-doc:end pointer -->\n");
    // The cursor creation text ends in "---\n\n", and one more "\n" separates it from the region,
    // giving three newlines. AGENTS.md shows the same single added separator after its creation
    // text.
    EXPECT_EQ(read_text(root_ / ".cursor/rules/velmora-doc.mdc"),
              "---\ndescription: Contexto del proyecto (velmora-doc)\nalwaysApply: true\n---\n\n\n"
              "<!-- velmora-doc:begin pointer -->\n" +
                  kPointer + "\n<!-- velmora-doc:end pointer -->\n");
    // The run-tests body lists build, test and lint in detection order, all three taken here from
    // Cargo.toml, followed by the fixed instruction sentence.
    EXPECT_EQ(read_text(root_ / ".agents/skills/run-tests/SKILL.md"),
              "---\nname: run-tests\ndescription: Cómo compilar, ejecutar los tests y el linter de este proyecto.\n"
              "---\n\n# run-tests\n\n<!-- velmora-doc:begin skill -->\n"
              "Comandos detectados en los manifiestos del proyecto:\n\n"
              "- build: `cargo build --workspace`\n- test: `cargo test --workspace`\n"
              "- lint: `cargo clippy --workspace --all-targets -- -D warnings`\n\n"
              "Ejecuta primero el build, luego los tests. Si un test falla, cita el archivo y la línea del fallo "
              "en lugar de resumirlo.\n<!-- velmora-doc:end skill -->\n");
    EXPECT_TRUE(read_text(root_ / ".agents/skills/project-memory/SKILL.md")
                    .starts_with("---\nname: project-memory\ndescription: Cómo leer y actualizar la memoria del "
                                 "proyecto (hechos, convenciones, decisiones y sesiones).\n---\n\n# project-memory\n\n"
                                 "<!-- velmora-doc:begin skill -->\n1. Al empezar, lee `knowledge/memory/facts.md`"));

    // Records every mtime first; an empty result plus equal mtimes proves that no file whose text
    // is already current gets written.
    std::vector<std::int64_t> before;
    for (const auto& name : written) before.push_back(mtime_ns(root_ / name));
    EXPECT_TRUE(update_agent_context(project, &inv).empty());
    for (std::size_t i = 0; i < written.size(); ++i) EXPECT_EQ(mtime_ns(root_ / written[i]), before[i]) << written[i];
}

TEST_F(AgentContextIoTest, RunTestsSkillOnlyWhenAManifestGivesBuildTestOrLint) {
    struct Case {
        const char* file;
        const char* text;
        bool run_tests;
    };
    const Case cases[] = {
        {"Cargo.toml", "[package]\n", true},
        {"package.json", R"({"scripts": {"test": "jest"}})", true},
        {"Makefile", "test:\n\techo ok\n", true},
        {"package.json", R"({"scripts": {"dev": "vite", "format": "prettier"}})", false},
        {"README.md", "hola\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.text);
        // Each case starts from an empty root, so a manifest from an earlier case cannot add
        // commands; open() then writes a fresh config.
        fs::remove_all(root_);
        fs::create_directories(root_);
        write_text(root_ / c.file, c.text);
        project::Project project = open({});
        const scan::Inventory inv = inventory();
        Names expected{"AGENTS.md", ".agents/skills/project-memory/SKILL.md"};
        if (c.run_tests) expected.push_back(".agents/skills/run-tests/SKILL.md");
        EXPECT_EQ(update_agent_context(project, &inv), expected);
        // Also checks the folder, so a skipped run-tests skill leaves no empty directory behind.
        EXPECT_EQ(fs::exists(root_ / ".agents/skills/run-tests"), c.run_tests);
    }
}

// With no inventory only the context region and the pointer files are written, and no skills even
// though skills is true; the project region and .agents stay absent.
TEST_F(AgentContextIoTest, WithoutInventoryOnlyContextRegionAndPointers) {
    write_text(root_ / "Cargo.toml", "[package]\n");
    project::Project project = open({"claude"}, /*skills=*/true);

    EXPECT_EQ(update_agent_context(project, nullptr), (Names{"AGENTS.md", "CLAUDE.md"}));
    const std::string first = read_text(root_ / "AGENTS.md");
    EXPECT_TRUE(first.ends_with("las regenera.\n<!-- velmora-doc:end context -->\n")) << first;
    EXPECT_EQ(first.find("begin project"), std::string::npos);
    EXPECT_FALSE(fs::exists(root_ / ".agents"));

    // A later call with an inventory appends the project region after one empty line.
    const scan::Inventory inv = inventory();
    // Passing an inventory later adds the project region and both skills; CLAUDE.md is already
    // current, so it is neither rewritten nor listed.
    EXPECT_EQ(update_agent_context(project, &inv),
              (Names{"AGENTS.md", ".agents/skills/project-memory/SKILL.md", ".agents/skills/run-tests/SKILL.md"}));
    const std::string second = read_text(root_ / "AGENTS.md");
    EXPECT_TRUE(second.starts_with(first + "\n<!-- velmora-doc:begin project -->\n")) << second;
}

// Existing files are edited in place. In AGENTS.md only the region content is replaced. The
// copilot file, which has no region yet, gets it appended after one empty line while its own text
// stays first.
TEST_F(AgentContextIoTest, KeepsEveryByteOutsideTheRegion) {
    project::Project project = open({"copilot"});
    // The CRLF right after the begin marker belongs to the old region content and comes back as
    // LF. The text after the end marker, its leading CRLF and the missing final newline included,
    // is kept as it was.
    const std::string before = "Intro del usuario\r\n\r\n<!-- velmora-doc:begin context -->\r\nviejo\r\n";
    const std::string after = "\r\nNotas finales\r\nsin salto final";
    write_text(root_ / "AGENTS.md", before + "<!-- velmora-doc:end context -->" + after);
    write_text(root_ / ".github/copilot-instructions.md", "Reglas propias\n");

    EXPECT_EQ(update_agent_context(project, nullptr), (Names{"AGENTS.md", ".github/copilot-instructions.md"}));
    const std::string agents = read_text(root_ / "AGENTS.md");
    EXPECT_TRUE(agents.starts_with("Intro del usuario\r\n\r\n<!-- velmora-doc:begin context -->\n## Contexto"))
        << agents;
    EXPECT_TRUE(agents.ends_with("las regenera.\n<!-- velmora-doc:end context -->" + after)) << agents;
    EXPECT_EQ(
        read_text(root_ / ".github/copilot-instructions.md"),
        "Reglas propias\n\n<!-- velmora-doc:begin pointer -->\n" + kPointer + "\n<!-- velmora-doc:end pointer -->\n");
}

// Two Validation failures, each leaving AGENTS.md byte for byte as it was: a duplicated begin
// marker, which the message counts as 2 begin and 1 end, and non-UTF-8 bytes. CLAUDE.md is never
// created, because the error on AGENTS.md ends the call first.
TEST_F(AgentContextIoTest, RefusesBrokenFilesAndLeavesThemUntouched) {
    project::Project project = open({"claude"});
    const std::string broken =
        "<!-- velmora-doc:begin context -->\n<!-- velmora-doc:begin context -->\nx\n<!-- velmora-doc:end context -->\n";
    write_text(root_ / "AGENTS.md", broken);
    EXPECT_EQ(validation_message([&] { update_agent_context(project, nullptr); }),
              "marcadores de la región 'context' desbalanceados o duplicados (2 begin, 1 end): corrige el archivo a "
              "mano; no se modificó");
    EXPECT_EQ(read_text(root_ / "AGENTS.md"), broken);
    EXPECT_FALSE(fs::exists(root_ / "CLAUDE.md"));

    // A lone "\xe9" followed by a newline is not a valid UTF-8 sequence, so the whole file is
    // refused.
    const std::string latin1 = "Caf\xe9\n";
    write_text(root_ / "AGENTS.md", latin1);
    // This message names the full path of the file, while the marker message above names only the
    // region.
    EXPECT_EQ(validation_message([&] { update_agent_context(project, nullptr); }),
              (project.root / "AGENTS.md").string() +
                  " no es UTF-8 válido; conviértelo a UTF-8 para que velmora-doc lo actualice (no se modificó)");
    EXPECT_EQ(read_text(root_ / "AGENTS.md"), latin1);
    EXPECT_FALSE(fs::exists(root_ / "CLAUDE.md"));
}

// AGENTS.md is a link to a file outside the root and .github is a link to an outside folder. Both
// targets are skipped, and only CLAUDE.md is written. The test is skipped where the system cannot
// create links.
TEST_F(AgentContextIoTest, NeverWritesThroughASymbolicLink) {
    project::Project project = open({"claude", "copilot"});
    const fs::path outside = tmp_.path() / "outside";
    write_text(outside / "AGENTS.md", "ajeno\n");
    if (!testing::make_symlink(outside / "AGENTS.md", root_ / "AGENTS.md")) GTEST_SKIP() << testing::kNoSymlinks;
    if (!testing::make_directory_symlink(outside, root_ / ".github")) GTEST_SKIP() << testing::kNoSymlinks;

    ::testing::internal::CaptureStderr();
    const Names written = update_agent_context(project, nullptr);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Skipped files do not appear in the result. The notice is checked only for AGENTS.md; for the
    // copilot file the test checks that nothing landed in the linked folder.
    EXPECT_EQ(written, (Names{"CLAUDE.md"}));
    EXPECT_NE(err.find("aviso: se omite AGENTS.md"), std::string::npos) << err;
    EXPECT_TRUE(fs::is_symlink(root_ / "AGENTS.md"));
    EXPECT_EQ(read_text(outside / "AGENTS.md"), "ajeno\n");
    EXPECT_FALSE(fs::exists(outside / "copilot-instructions.md"));
}

// With only the legacy rule present, tarnel-doc.mdc is moved to velmora-doc.mdc. tarnel-doc
// markers in both files become velmora-doc markers, their region content is replaced, and the text
// around each region stays.
TEST_F(AgentContextIoTest, MovesTheLegacyCursorRuleAndRewritesLegacyMarkers) {
    project::Project project = open({"cursor"});
    write_text(root_ / ".cursor/rules/tarnel-doc.mdc",
               "Mis reglas\n<!-- tarnel-doc:begin pointer -->\nviejo\n<!-- tarnel-doc:end pointer -->\nfin\n");
    write_text(root_ / "AGENTS.md",
               "# Demo\n<!-- tarnel-doc:begin context -->\nviejo\n<!-- tarnel-doc:end context -->\nfin\n");

    EXPECT_EQ(update_agent_context(project, nullptr), (Names{"AGENTS.md", ".cursor/rules/velmora-doc.mdc"}));
    EXPECT_FALSE(fs::exists(root_ / ".cursor/rules/tarnel-doc.mdc"));
    EXPECT_EQ(
        read_text(root_ / ".cursor/rules/velmora-doc.mdc"),
        "Mis reglas\n<!-- velmora-doc:begin pointer -->\n" + kPointer + "\n<!-- velmora-doc:end pointer -->\nfin\n");
    const std::string agents = read_text(root_ / "AGENTS.md");
    EXPECT_EQ(agents.find("tarnel-doc"), std::string::npos);
    // The first and the last "begin context" are at the same position, so the legacy region was
    // rewritten in place instead of a second region being added.
    EXPECT_EQ(agents.find("begin context"), agents.rfind("begin context"));
    EXPECT_TRUE(agents.starts_with("# Demo\n<!-- velmora-doc:begin context -->\n## Contexto")) << agents;
    EXPECT_TRUE(agents.ends_with("<!-- velmora-doc:end context -->\nfin\n")) << agents;

    // With both rules present the legacy one stays where it is.
    write_text(root_ / ".cursor/rules/tarnel-doc.mdc", "otra\n");
    EXPECT_TRUE(update_agent_context(project, nullptr).empty());
    EXPECT_EQ(read_text(root_ / ".cursor/rules/tarnel-doc.mdc"), "otra\n");
}

// Adapter names are set on the opened project, not in the saved file. "Claude" differs in case and
// "aider" is unknown, so neither selects a pointer file.
TEST_F(AgentContextIoTest, OtherAdapterNamesSelectNoFile) {
    project::Project project = open({});
    project.config.context.adapters = {"Claude", "aider"};
    EXPECT_EQ(update_agent_context(project, nullptr), (Names{"AGENTS.md"}));
    EXPECT_FALSE(fs::exists(root_ / "CLAUDE.md"));
}

TEST_F(AgentContextIoTest, PrintsOneLinePerWrittenFile) {
    ::testing::internal::CaptureStderr();
    print_context_updates({"AGENTS.md", "CLAUDE.md"});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "actualizado AGENTS.md\nactualizado CLAUDE.md\n");
}

}  // namespace
}  // namespace zorv::site
