/*
 * Table tests for the three output rules. They pin which trailing line counts as a question, which
 * line becomes the warning note, and which changed paths fall outside the agent scope. The scope
 * cases cover trailing slashes, folder-name prefixes, case, and a "./" spelling.
 */
#include "agents/output_rules.hpp"

#include <gtest/gtest.h>

#include "project/config.hpp"

namespace zorv::agents {
namespace {

TEST(OutputRules, DetectAgentQuestion) {
    // 500 characters ending in "?"; the result is its first 400 "a", cut before the question mark.
    const std::string long_question = std::string(499, 'a') + "?";
    struct Case {
        const char* label;
        std::string output;
        std::optional<std::string> question;
    };
    // Boundary rows. "¿Listo?x" does not end in "?" and "abcdefg?" has 8 characters, so neither
    // qualifies. "¿ñandú?ñ?" has 9 characters though more bytes. Blank lines are not counted, so a
    // question six meaningful lines up is found and one seven up is not.
    const Case cases[] = {
        {"last line", "trabajo hecho\n¿Qué módulo documento?\n", "¿Qué módulo documento?"},
        {"log lines are looked past",
         "¿Cuál es el alcance?\n[validación] x.md: archivo esperado no encontrado\n"
         "=== intento 2/2 ===\n",
         "¿Cuál es el alcance?"},
        {"bold and code decoration, trailing space", "**`¿Sigo con el módulo core?`** \n", "¿Sigo con el módulo core?"},
        {"quote and italics", "> _Should I continue?_", "Should I continue?"},
        {"inner decoration stays", "* ¿Uso `foo` o `bar`? *", "¿Uso `foo` o `bar`?"},
        {"8 characters", "¿Listo?x\nabcdefg?\n", std::nullopt},
        {"9 characters", "abcdefgh?\n", "abcdefgh?"},
        {"characters, not bytes", "¿ñandú?ñ?\n", "¿ñandú?ñ?"},
        {"the nearest to the end wins", "¿Primera pregunta?\n¿Segunda pregunta?\nfin\n", "¿Segunda pregunta?"},
        {"sixth meaningful line from the end", "¿Pregunta lejana?\n2\n3\n\n\n4\n5\n6\n", "¿Pregunta lejana?"},
        {"seventh meaningful line from the end", "¿Pregunta lejana?\n2\n3\n\n4\n5\n6\n7\n", std::nullopt},
        {"question mark not at the end", "¿Qué hago? nada\n", std::nullopt},
        {"only decoration", "***?***\n", std::nullopt},
        {"Unicode white space trimmed", "\u00A0¿Es esto correcto?\u3000\r\n", "¿Es esto correcto?"},
        {"cut to 400 characters", long_question, std::string(400, 'a')},
        {"empty output", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(detect_agent_question(c.output), c.question);
    }
}

TEST(OutputRules, AgentNote) {
    struct Case {
        const char* label;
        std::string output;
        std::string note;
    };
    // Keywords match regardless of case and inside words. The note takes the first matching line
    // in its own case, so "Permission denied" after "Login required." is never reached. The Kelvin
    // sign lower-cases to "k", so "API KEY" matches while the note keeps the sign. The cut row is
    // 240 characters: "denied " (7) plus 233 x.
    const Case cases[] = {
        {"case kept", "intro\n  Login required.  \nPermission denied\n", " — el agente avisó: Login required."},
        {"inside a word", "missing permissions for write", " — el agente avisó: missing permissions for write"},
        {"Unicode lower-casing (Kelvin sign)", "API \u212AEY missing", " — el agente avisó: API \u212AEY missing"},
        {"several words", "the tool requires confirmation", " — el agente avisó: the tool requires confirmation"},
        {"api key", "Missing API Key", " — el agente avisó: Missing API Key"},
        {"quota", "Quota exceeded", " — el agente avisó: Quota exceeded"},
        {"nothing", "todo bien\nsin problemas\n", ""},
        {"cut to 240 characters", "denied " + std::string(300, 'x'),
         " — el agente avisó: denied " + std::string(233, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(agent_note(c.output), c.note);
    }
}

// Knowledge "kb/" and docs "site//" show that trailing slashes are dropped before "/" is added.
// "./openspec" is compared as written, so the proposal stays outside until the path is set to
// "openspec" below.
TEST(OutputRules, OutOfScopeChanges) {
    project::Project project;
    project.config = project::new_project_config();
    project.config.paths.knowledge = "kb/";
    project.config.paths.docs = "site//";
    project.config.openspec.path = "./openspec";
    const std::vector<std::string> changed = {
        "kb/notes/a.md",
        "kbase/a.md",
        "kb",
        "site/guide/AGENTS.md",
        "src/AGENTS.md",
        "AGENTS.md",
        "CLAUDE.md",
        "llms.txt",
        "docs/llms.txt",
        ".github/copilot-instructions.md",
        ".github/workflows/ci.yml",
        ".velmora-doc/x",
        ".velmora-doc",
        ".agents/skills/a.md",
        ".cursor/rules-old.txt",
        ".cursor/settings.json",
        "openspec/changes/add-x/proposal.md",
        "Kb/notes/a.md",
        "src/main.cpp",
    };
    // Outside paths come back in the order they were given.
    EXPECT_EQ(out_of_scope_changes(project, changed),
              (std::vector<std::string>{"kbase/a.md", "kb", "src/AGENTS.md", "docs/llms.txt",
                                        ".github/workflows/ci.yml", ".velmora-doc", ".cursor/settings.json",
                                        "openspec/changes/add-x/proposal.md", "Kb/notes/a.md", "src/main.cpp"}));

    // Without the "./", paths under the changes folder are in scope, while specs under openspec/
    // stay outside.
    project.config.openspec.path = "openspec";
    EXPECT_TRUE(out_of_scope_changes(project, {"openspec/changes/add-x/proposal.md"}).empty());
    EXPECT_EQ(out_of_scope_changes(project, {"openspec/specs/a/spec.md"}),
              std::vector<std::string>{"openspec/specs/a/spec.md"});
}

}  // namespace
}  // namespace zorv::agents
