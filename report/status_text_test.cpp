#include "report/status_text.hpp"

#include <gtest/gtest.h>

#include "tests/support/e2e.hpp"
#include "tests/support/special_files.hpp"

namespace zorv::report {
namespace {

namespace fs = std::filesystem;
using zorv::testing::TempDir;
using zorv::testing::write_text;

TEST(TeamQuestions, BulletItemsUnderAnyHeading) {
    struct Case {
        const char* text;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"- ¿Quién mantiene el módulo?\n", {"¿Quién mantiene el módulo?"}},
        {"* con asterisco\r\n", {"con asterisco"}},
        {"-   \n- \n-sin espacio\n", {}},
        {"# Abiertas\n- una\n## Cerradas\n  - dos  \n", {"una", "dos"}},
        {"1. numerada\n- lista\n  continuación\n", {"lista"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(bullet_items(c.text), c.expected) << c.text;
}

TEST(FaqAnswer, SkipsLeadingBlankLinesAndFirstLevelHeadings) {
    struct Case {
        const char* body;
        const char* expected;
    };
    const Case cases[] = {
        {"\n# ¿Cómo se despliega?\n\nPrimer párrafo.\n\nSegundo párrafo.\n", "Primer párrafo.\n\nSegundo párrafo."},
        {"# Título\n## Sub\ntexto\n# Otro\n", "## Sub\ntexto\n# Otro"},
        {"#sin espacio\n", "#sin espacio"},
        {"\n\n# Solo título\n", ""},
        {"  respuesta  \r\n", "respuesta"},
    };
    for (const auto& c : cases) EXPECT_EQ(faq_answer(c.body), c.expected) << c.body;
}

TEST(TaskAnswers, PairsQuestionLinesWithTheFollowingAnswerLine) {
    const fs::path file = "/w/tasks/T-001.md";
    struct Case {
        const char* text;
        std::vector<std::pair<std::string, std::string>> expected;
    };
    const Case cases[] = {
        // The entry form written by `task answer`.
        {"---\ntask_id: T-001\n---\n# Respuestas\n\n- 2026-03-05 — Pregunta: ¿Qué base de datos?\n"
         "  Respuesta: PostgreSQL 16\n",
         {{"¿Qué base de datos?", "PostgreSQL 16"}}},
        // Above the heading nothing counts.
        {"- Pregunta: arriba\n  Respuesta: no\n# Respuestas\n", {}},
        // A question line followed by something else uses that line up.
        {"# Respuestas\n- Pregunta: primera\n- nota suelta\n- Pregunta: segunda\n  Respuesta: sí\n",
         {{"segunda", "sí"}}},
        {"# Respuestas\n- Pregunta: una\n- Pregunta: dos\n  Respuesta: x\n", {}},
        // "Respuesta:" alone is shorter than the prefix.
        {"# Respuestas\n- Pregunta: vacía\n  Respuesta:\n", {}},
        // A question on the last line has no answer.
        {"# Respuestas\n- Pregunta: última", {}},
        // An answer without a known question is not read.
        {"# Respuestas\n- 2026-03-05 — Respuesta: suelta\n", {}},
        {"  # Respuestas  \r\nx Pregunta: a Pregunta: b\r\n\tRespuesta:  c \r\n", {{"a Pregunta: b", "c"}}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, std::string>> got;
        for (const auto& e : task_answers(c.text, file)) {
            EXPECT_EQ(e.origin, "equipo");
            EXPECT_EQ(e.file, file);
            got.emplace_back(e.question, e.answer);
        }
        EXPECT_EQ(got, c.expected) << c.text;
    }
}

TEST(OverviewExcerpt, DropsHeadingsQuotesAndManagedRegions) {
    EXPECT_EQ(overview_excerpt("---\nid: overview\n---\n# Visión general\n> cita\n"
                               "<!-- velmora-doc:begin inventory -->\n| tabla |\n<!-- velmora-doc:end inventory -->\n"
                               "  <!-- tarnel-doc:begin x -->\nviejo\n<!-- tarnel-doc:end x -->\n\n"
                               "El proyecto hace   cosas.\n  ## Sub\n"),
              "El proyecto hace   cosas.\n  ## Sub");
    EXPECT_EQ(overview_excerpt("# Solo\n<!-- velmora-doc:begin a -->\ntexto\n<!-- velmora-doc:end a -->\n"),
              std::nullopt);
    // A front matter that does not parse keeps the whole text.
    EXPECT_EQ(overview_excerpt("---\n: [\n---\nCuerpo\n"), "---\n: [\n---\nCuerpo");
}

TEST(OverviewExcerpt, CutsAtParagraphThenLineThenCharacter) {
    const std::string a2000(2000, 'a');
    const std::string n = "ñ";  // two bytes, one character
    std::string repeat_n;
    for (int i = 0; i < 999; ++i) repeat_n += n;
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        // A blank line after character 2000: cut before it.
        {a2000 + "\n\n" + std::string(998, 'b'), a2000},
        // Only a line feed inside the first 2400 characters.
        {a2000 + "\n" + std::string(999, 'b'), a2000},
        // No line break at all: exactly 2400 characters are kept.
        {std::string(3000, 'c'), std::string(2400, 'c')},
        // Exactly 2400 characters: not cut.
        {std::string(2400, 'd'), std::string(2400, 'd')},
        // Characters, not bytes: 1401 + 999 two-byte characters = 2400.
        {std::string(1401, 'e') + repeat_n, std::string(1401, 'e') + repeat_n},
        {std::string(1401, 'e') + repeat_n + n, std::string(1401, 'e') + repeat_n},
        // A blank line beyond the limit does not count; the line feed before it does.
        {std::string(2399, 'f') + "\n\n" + "g", std::string(2399, 'f')},
    };
    for (const auto& c : cases) EXPECT_EQ(overview_excerpt(c.text), c.expected) << c.text.size();
}

TEST(LatestRunLog, GreatestRunFolderThatHoldsTheLog) {
    TempDir tmp;
    const fs::path runs = tmp.path() / "runs";
    write_text(runs / "20260301-100000-aaaaaaaa" / "T-001.log", "viejo");
    write_text(runs / "20260302-100000-bbbbbbbb" / "T-001.log", "nuevo");
    write_text(runs / "20260303-100000-cccccccc" / "T-002.log", "otra tarea");
    fs::create_directories(runs / "20260304-100000-dddddddd" / "T-001.log");  // a folder, passed over
    write_text(runs / "suelto.log", "");
    if (!zorv::testing::make_fifo(runs / "20260301-100000-aaaaaaaa" / "T-003.log"))
        GTEST_SKIP() << zorv::testing::kNoFifos;

    EXPECT_EQ(latest_run_log(runs, "T-001"), runs / "20260302-100000-bbbbbbbb" / "T-001.log");
    EXPECT_EQ(latest_run_log(runs, "T-002"), runs / "20260303-100000-cccccccc" / "T-002.log");
    EXPECT_EQ(latest_run_log(runs, "T-003"), runs / "20260301-100000-aaaaaaaa" / "T-003.log");
    EXPECT_EQ(latest_run_log(runs, "T-009"), std::nullopt);
    EXPECT_EQ(latest_run_log(tmp.path() / "sin-runs", "T-001"), std::nullopt);
}

}  // namespace
}  // namespace zorv::report
