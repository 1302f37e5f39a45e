/*
 * Tests for the run summary text against a project built by the test fixture. An extra adapter
 * "exporta" is configured in export mode. One test writes logs for several runs to check each
 * blocker status line and which log a failed dependency points to. The other compares whole
 * summaries for manual-only, blocked, empty, busy and dry-run reports. It also checks the limit at
 * which blocked tasks turn into a count.
 */
#include "cli/run_summary.hpp"

#include <gtest/gtest.h>

#include "tests/support/project_fixture.hpp"
#include "platform/path_text.hpp"

namespace zorv::cli {
namespace {

namespace fs = std::filesystem;
using zorv::testing::ProjectFixture;
using zorv::testing::write_text;

class RunSummaryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // This is set before opening so the opened project's configuration contains it. It gives
        // the tests an adapter that is not headless.
        fx_.config.agent.adapters["exporta"].mode = project::AdapterMode::Export;
        project_ = fx_.open();
    }
    fs::path runs() const { return project::runs_path(project_); }
    ProjectFixture fx_;
    project::Project project_;
};

TEST_F(RunSummaryTest, BlockerReasons) {
    // T-004 has logs in two runs, and the test expects the one in the later-named run folder.
    write_text(runs() / "20260101-000000-aaaaaaaa" / "T-004.log", "viejo");
    write_text(runs() / "20260102-000000-bbbbbbbb" / "T-004.log", "nuevo");
    // A run holding only run.log, and a run where T-004.log is a folder, are both expected to be
    // skipped, so the second run's log is still chosen.
    write_text(runs() / "20260103-000000-cccccccc" / "run.log", "sin la tarea");
    fs::create_directories(runs() / "20260104-000000-dddddddd" / "T-004.log");  // a folder is no log

    agents::RunReport report;
    report.blocked = {{"T-009", {"T-001", "T-002", "T-003", "T-004", "T-005", "T-006", "T-007"}}};
    report.blockers = {{"T-001", "question"}, {"T-002", "running"},     {"T-003", "pending"}, {"T-004", "failed"},
                       {"T-005", "manual"},   {"T-006", "inexistente"}, {"T-007", "failed"}};
    EXPECT_EQ(render_task_explanation(project_, report),
              "  bloqueada T-009: espera a T-001, T-002, T-003, T-004, T-005, T-006, T-007\n"
              "  → T-001 espera tu respuesta — `zorv task answer T-001 \"…\"`\n"
              "  → T-002 quedó interrumpida — reintenta con `zorv inspect --resume`\n"
              "  → T-003 está pendiente pero fuera del filtro — ejecútala con `zorv inspect --task T-003`\n"
              "  → T-004 falló en una corrida anterior (log: " +
                  platform::utf8_of(runs() / "20260102-000000-bbbbbbbb" / "T-004.log") +
                  ") — reintenta con `zorv inspect --resume`\n"
                  "  → T-005 está en modo manual — complétala y usa `zorv task done T-005`\n"
                  "  → T-006 estado `inexistente`\n"
                  "  → T-007 falló en una corrida anterior — reintenta con `zorv inspect --resume`\n");
}

TEST_F(RunSummaryTest, Summaries) {
    const std::string manual_head =
        "  3 tareas en modo manual (exportadas para hacerlas a mano):\n"
        "    · hazlas en ese agente y ciérralas con `zorv task done <id>` (ver `zorv task show <id>`)\n";
    agents::RunReport manual_only;
    manual_only.run_id = "0a1b2c3d";
    manual_only.manual = {"T-001", "T-002", "T-003"};
    // blocked is copied after manual is set, so it also holds three manual tasks. Its expected
    // text shows that blocked tasks suppress the manual hints.
    agents::RunReport blocked = manual_only;
    blocked.blocked = {{"T-004", {"T-404"}}};
    blocked.blockers = {{"T-404", "inexistente"}};
    agents::RunReport nothing;
    nothing.run_id = "0a1b2c3d";
    agents::RunReport busy;
    busy.run_id = "0a1b2c3d";
    busy.done = {"T-002", "T-003"};
    busy.failed = {{"T-004", "exit code 1"}};
    busy.questions = {{"T-005", "¿Sigo?"}};
    busy.out_of_scope = {{"T-002", {"src/a.c", "src/b.c"}}};
    // busy also has a manual task, but its done, failed and question entries mean no closing hints
    // are printed.
    busy.manual = {"T-009"};

    struct Case {
        const char* label;
        agents::RunReport report;
        std::string agent;
        bool dry_run;
        std::string text;
    };
    // The empty agent name is not in the adapters map, so it gets the same switch-agent hint as
    // the export adapter. The dry run shows 0 tasks because exported is empty.
    const Case cases[] = {
        {"manual only, headless agent", manual_only, "claude", false,
         "run 0a1b2c3d (agente: claude)\n" + manual_head + "    · o ejecútalas con claude: `zorv inspect --resume`\n"},
        {"manual only, export agent", manual_only, "exporta", false,
         "run 0a1b2c3d (agente: exporta)\n" + manual_head +
             "    · o cambia a un agente con CLI: `zorv agent use claude` (las reabre) y luego `zorv inspect`\n"},
        {"manual only, unknown agent", manual_only, "", false,
         "run 0a1b2c3d (agente: )\n" + manual_head +
             "    · o cambia a un agente con CLI: `zorv agent use claude` (las reabre) y luego `zorv inspect`\n"},
        {"blocked: nothing more", blocked, "claude", false,
         "run 0a1b2c3d (agente: claude)\n  bloqueada T-004: espera a T-404\n  → T-404 estado `inexistente`\n"},
        {"nothing at all", nothing, "claude", false, "run 0a1b2c3d (agente: claude)\n  no hay tareas pendientes\n"},
        {"done, failed, questions and scope", busy, "claude", false,
         "run 0a1b2c3d (agente: claude)\n  completadas: T-002, T-003\n  falló T-004: exit code 1\n"
         "  ? T-005 pregunta: ¿Sigo?\n"
         "    responde con: zorv task answer T-005 \"<respuesta>\"  (o hazla en vivo: zorv task run T-005 "
         "--interactive)\n"
         "  aviso: T-002 modificó archivos fuera de su alcance: src/a.c, src/b.c\n"},
        {"dry run", blocked, "claude", true,
         "dry-run (agente: claude): se ejecutarían 0 tareas:\n  bloqueada T-004: espera a T-404\n"
         "  → T-404 estado `inexistente`\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(render_run_summary(project_, c.report, c.agent, c.dry_run), c.text);
    }

    agents::RunReport six;
    // Six blocked tasks exceed the limit of five, so only a count is printed. After pop_back, five
    // remain and each is listed.
    for (int i = 1; i <= 6; ++i) six.blocked.push_back({"T-00" + std::to_string(i), {"T-404"}});
    six.blockers = {{"T-404", "inexistente"}};
    EXPECT_EQ(render_task_explanation(project_, six),
              "  6 tareas bloqueadas por dependencias sin completar\n  → T-404 estado `inexistente`\n");
    six.blocked.pop_back();
    EXPECT_EQ(render_task_explanation(project_, six),
              "  bloqueada T-001: espera a T-404\n  bloqueada T-002: espera a T-404\n"
              "  bloqueada T-003: espera a T-404\n  bloqueada T-004: espera a T-404\n"
              "  bloqueada T-005: espera a T-404\n  → T-404 estado `inexistente`\n");
}

}  // namespace
}  // namespace zorv::cli
