// status, review and the review columns of projects list, run as a user runs
// them on a project whose working area and knowledge tree the test writes.
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include <cstdlib>
#include <fmt/format.h>

#include "agents/task_file.hpp"
#include "platform/path_text.hpp"
#include "project/config.hpp"
#include "project/project.hpp"
#include "project/state.hpp"
#include "scan/inventory.hpp"
#include "tests/e2e/registry_fixture.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/golden.hpp"
#include "tests/support/special_files.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

// Runs status, review and projects list as child processes against a sandbox project and checks
// their output, mostly against golden files. StatusEndToEnd's SetUp saves the configuration and
// resolves the workspace. Each test then writes what it needs with write_working_area,
// write_knowledge and register_project before any sb.zorv call, because the commands read those
// files afresh on every run. placeholders turns sandbox paths in the output into @ROOT@ and
// @WORKSPACE@ so the golden files match on any machine, and expect_golden checks the exit code and
// the text together. kStatusId is shared by the saved configuration and the registry entry.
const char* const kStatusId = "5e5e5e5e-0000-4000-8000-000000000000";

// Builds a note from front matter placed between two "---" lines, followed by the body. The front
// matter text must end in its own newline, as every caller's does.
std::string status_note(const std::string& frontmatter, const std::string& body = "Texto.\n") {
    return "---\n" + frontmatter + "---\n" + body;
}

// Builds a task file with a fixed objective and the given lines under "# Produce". A produce line
// ending in "(opcional)" marks an optional output; the task tests show that marker stripped in the
// JSON list and not required by done.
std::string status_task(const std::string& frontmatter, const std::string& produce = "- knowledge/x.md\n") {
    return "---\n" + frontmatter + "---\n\n# Objetivo\n\nHacer algo.\n\n# Produce\n\n" + produce;
}

// The working area, inventory and knowledge tree of the golden project.
class StatusEndToEnd : public ::testing::Test {
protected:
    // Fixes the id, name, default adapter and its model, so outputs that show them, such as the
    // one-line status, stay the same from run to run.
    void SetUp() override {
        auto config = project::new_project_config();
        config.project.id = kStatusId;
        config.project.name = "Estado";
        config.agent.default_ = "claude";
        config.agent.adapters["claude"].model = "opus-4";
        fs::create_directories(sb.repo);
        project::save_config(config, sb.repo / "velmora-doc.toml");
        // The workspace path is resolved while a ScopedConfigDir for the sandbox is alive, the
        // same way the tests below wrap their own configuration edits.
        ScopedConfigDir scoped(sb);
        workspace = project::open_project_dir(sb.repo).workspace;
    }

    // Writes task files, run logs, state and an inventory that include cases the readers must
    // tolerate: a file with no extension, a status with a capital letter, an id the task files
    // refuse, a file with no front matter, a question for a task that has no file, and a
    // run-folder entry that is itself a folder.
    void write_working_area() {
        const fs::path tasks = workspace / "tasks";
        write_text(tasks / "T-001.md", status_task("task_id: T-001\ntype: overview\nstatus: done\ndepends_on: []\n",
                                                   "- knowledge/00-overview.md\n- knowledge/glossary.md (opcional)\n"));
        std::string t2 =
            status_task("task_id: T-002\ntype: module\nmodule: core, cli\nstatus: done\ndepends_on: [T-001]\n",
                        "- knowledge/modules/core.md\n");
        // Appends two answers, one with a question text that holds quotes and accents and one with
        // no known question, so both entry forms reach the readers.
        t2 = agents::render_answer_entry(t2, std::string("¿Se documenta el módulo \"legacy\"?"), "Sí, brevemente",
                                         "2026-03-02");
        t2 = agents::render_answer_entry(t2, std::nullopt, "sin pregunta conocida", "2026-03-03");
        write_text(tasks / "T-002.md", t2);
        write_text(tasks / "T-003.md", status_task("task_id: T-003\ntype: feature\nstatus: question\n"));
        write_text(tasks / "T-BASE-auth.md", status_task("task_id: T-BASE-auth\ntype: spec-baseline\n"));
        write_text(tasks / "T-004", status_task("task_id: T-004\ntype: tests\nstatus: pending\n"));  // no extension
        // The status is written with a capital letter, next to the lower-case "done" of T-001 and
        // T-002.
        write_text(tasks / "T-005.md", status_task("task_id: T-005\ntype: glossary\nstatus: Done\n"));
        write_text(tasks / "mal.md", status_task("task_id: -mal\nstatus: failed\n"));  // an id the task files refuse
        write_text(tasks / "sin-frontmatter.md", "# Objetivo\n\nNada.\n");

        const fs::path runs = workspace / "runs";
        // Each log folder name ends in the run id. T-002 has logs in two runs, one finished and
        // one not.
        write_text(runs / "20260301-100000-aaaaaaaa/T-001.log", "log\n");
        write_text(runs / "20260301-100000-aaaaaaaa/T-002.log", "log\n");
        write_text(runs / "20260303-080000-cccccccc/T-002.log", "log\n");
        write_text(runs / "20260303-080000-cccccccc/T-003.log", "log\n");
        fs::create_directories(runs / "20260304-090000-dddddddd/T-001.log");  // a folder is not a log

        project::State state;
        project::RunRecord r1;
        r1.run_id = "aaaaaaaa";
        r1.started_at = "2026-03-01T10:00:00Z";
        r1.finished_at = "2026-03-01T10:05:00Z";
        r1.agent = "claude";
        // Each task result holds the task id, status, duration in milliseconds, exit code,
        // attempts and reason. Shifting an all-ones u128 right by 64 leaves 18446744073709551615,
        // the largest 64-bit duration, which checks that the wide field is written exactly.
        r1.tasks.push_back({"T-001", "done", ~project::u128{0} >> 64, std::nullopt, 1, std::nullopt});
        // A failed result with exit code 1, on its second attempt, with a reason.
        r1.tasks.push_back({"T-002", "failed", 1000, 1, 2, std::string("salida inválida")});
        project::RunRecord r2;  // finished, without results
        r2.run_id = "bbbbbbbb";
        r2.started_at = "2026-03-02T09:00:00Z";
        r2.finished_at = "2026-03-02T09:00:01Z";
        r2.agent = "codex";
        project::RunRecord r3;  // unfinished
        r3.run_id = "cccccccc";
        r3.started_at = "2026-03-03T08:00:00Z";
        r3.agent = "gemini";
        // This unfinished run holds the later results for T-002 and T-003.
        r3.tasks.push_back({"T-002", "done", 2500, 0, 1, std::nullopt});
        r3.tasks.push_back({"T-003", "question", 10, std::nullopt, 1, std::string("pregunta pendiente")});
        state.runs = {r1, r2, r3};
        // Questions are keyed by task id. T-999 has no task file, so every reader must cope with a
        // question that belongs to no task.
        state.questions["T-003"] = "¿Qué versión de la API se usa?";
        state.questions["T-999"] = "una tarea sin archivo";
        project::save_state(state, workspace / "state.json");

        scan::Inventory inv;
        // The language rows add up to the totals: 180+20+40 = 240 files and 100000+15000+8456 =
        // 123456 bytes.
        inv.generated_at = "2026-03-01T09:59:00+00:00";
        inv.project_root = sb.repo.string();
        inv.total_files = 240;
        inv.total_bytes = 123456;
        inv.languages["Rust"] = {180, 100000, 9000};
        inv.languages["TypeScript"] = {20, 15000, 9000};
        inv.languages["Markdown"] = {40, 8456, 700};
        inv.manifests = {"Cargo.toml"};
        inv.frameworks = {"axum"};
        inv.entrypoints = {"src/main.rs"};
        inv.test_files = {"tests/api.rs"};
        inv.test_frameworks = {"cargo-test"};
        inv.disabled_tests = {"tests/slow.rs"};
        inv.ci_files = {".github/workflows/ci.yml"};
        inv.doc_files = {"README.md"};
        // 45 markers, 10 of them "TODO"; a lower-case "todo" is not one.
        for (std::uint32_t i = 1; i <= 45; ++i) {
            const char* kind = i % 4 == 1 && i <= 37 ? "TODO" : (i == 44 ? "todo" : (i % 2 ? "FIXME" : "HACK"));
            // Each marker is in its own file, named with two digits from src/m01.rs to src/m45.rs,
            // and carries i as its third field.
            inv.markers.push_back({kind, fmt::format("src/m{:02}.rs", i), i, fmt::format("nota {}", i)});
        }
        inv.git.emplace();
        inv.git->commits_analyzed = 321;
        // The last commit is a hash, a date and a subject joined by "|". The subject itself
        // contains " | ", so splitting at every bar would cut the subject in two.
        inv.git->last_commit = "0123456789abcdef0123456789abcdef01234567|2026-02-28T12:00:00+01:00|fix: a | b";
        inv.git->authors = {"Ana", "Luis"};
        // The change counts include ties, 12 twice and 3 twice, so equal counts are covered as
        // well as distinct ones.
        const std::uint32_t changes[] = {4, 12, 7, 12, 1, 9, 3, 3, 8, 2, 5, 6};
        for (int i = 0; i < 12; ++i) inv.git->hotspots[fmt::format("src/h{:02}.rs", i)] = changes[i];
        inv.modules.push_back({"core", "src/core", 150, 90000, {"Rust"}, true, true, 150});
        inv.modules.push_back({"web", "web", 30, 20000, {"TypeScript"}, false, true, 20});
        write_text(workspace / "inventory.json", scan::serialize_inventory(inv));
    }

    // Writes the knowledge tree and an openspec tree. Besides ordinary notes it includes YAML tags
    // on a type and on a severity, a numeric kind, a finding in a subfolder, two template folders,
    // a note with no front matter, a title with a raw byte, an upper-case .MD extension and a FAQ
    // with no id.
    void write_knowledge() {
        const fs::path k = sb.repo / "knowledge";
        // The overview body mixes a quoted line, plain text and an inventory block framed by begin
        // and end comments.
        write_text(
            k / "00-overview.md",
            status_note("id: overview\ntype: overview\ntitle: Visión general\nstatus: draft\n",
                        "# Estado\n\n> Nota generada.\n\nUn servicio que expone la API de pedidos.\n\n"
                        "<!-- velmora-doc:begin inventory -->\n| Rust | 180 |\n<!-- velmora-doc:end inventory -->\n\n"
                        "Tiene dos módulos.\n"));
        // The sources list holds a file with a line range and a bare number.
        write_text(k / "modules/core.md", status_note("id: mod-core\ntype: module\ntitle: Núcleo\nstatus: stale\n"
                                                      "sources: [src/core/lib.rs:1-20, 7]\n"));
        write_text(k / "modules/web.md", status_note("id: mod-web\ntype: !!str module\nstatus: draft\n"));
        write_text(k / "features/login.md", status_note("id: feat-login\ntype: feature\ntitle: Inicio de sesión\n"));
        write_text(k / "features/export.md", status_note("id: feat-export\ntype: feature\ntitle: Exportar\n"));
        // A test report tied to feat-login by its id, with a count of missing scenarios.
        write_text(k / "tests/login.md",
                   status_note("id: tr-login\ntype: test-report\nfeature: feat-login\nmissing_scenarios: 2\n"));
        write_text(k / "findings/index.md",
                   status_note("id: moc-findings\ntype: moc\ntitle: Hallazgos\nstatus: draft\n"));
        write_text(k / "findings/F-001.md",
                   status_note("id: F-001\ntype: finding\ntitle: Contraseñas en claro\nkind: security\nseverity: high\n"
                               "state: open\nsources: [src/core/auth.rs:10]\n"));
        // The severity carries a custom YAML tag, and the state is confirmed rather than open.
        write_text(k / "findings/F-002.md", status_note("id: F-002\ntype: finding\ntitle: Sin reintentos\n"
                                                        "severity: !sev medium\nstate: confirmed\n"));
        write_text(k / "findings/F-003.md",
                   status_note("id: F-003\ntype: finding\ntitle: Resuelto\nstate: resolved\n"));
        write_text(k / "findings/F-004.md",
                   status_note("id: F-004\ntype: finding\nseverity: low\nstate: open\nkind: 3\n"));
        // A finding one folder below findings, with high severity and an open state.
        write_text(k / "findings/archivo/F-010.md",
                   status_note("id: F-010\ntype: finding\ntitle: Archivado\nseverity: high\nstate: open\n"));
        // Template folders, one at the top of the tree and one inside modules, each holding a note
        // with a plain type.
        write_text(k / "_templates/finding.md", status_note("id: plantilla\ntype: finding\n"));
        write_text(k / "modules/_templates/module.md", status_note("id: plantilla-mod\ntype: module\n"));
        write_text(k / "glossary.md", status_note("id: glossary\ntype: glossary\ntitle: Glosario\n"));
        write_text(k / "decisions/ADR-001.md", status_note("id: ADR-001\ntype: decision\ntitle: Usar Postgres\n"));
        // The open-questions body mixes "- " and "* " bullets under two headings with one line
        // that has no space after its dash.
        write_text(k / "memory/open-questions.md",
                   status_note("id: open-questions\ntype: memory\ntitle: Preguntas abiertas\n",
                               "# Preguntas abiertas\n\n- ¿Quién aprueba los despliegues?\n-sin espacio\n\n"
                               "## Otras\n\n* ¿Hay entorno de staging?\n"));
        write_text(k / "memory/sessions/2026-03-01.md", status_note("id: s-0301\ntype: session\n"));
        // The FAQ title is repeated as the body's first heading, after a blank line.
        write_text(k / "faq/como-desplegar.md",
                   status_note("id: faq-deploy\ntype: faq\ntitle: ¿Cómo se despliega?\n",
                               "\n# ¿Cómo se despliega?\n\nCon `make deploy`.\n\nRequiere acceso a producción.\n"));
        // A FAQ with neither id nor title.
        write_text(k / "faq/sin-titulo.md", status_note("type: faq\n", "Respuesta corta.\n"));
        // The requirements are in flow form: one with evidence, one partial that points at F-001,
        // and auth/gone, which has no requirement in the openspec tree. Logout in that tree has no
        // entry here.
        write_text(k / "specs/auth.md",
                   status_note("id: spec-auth\ntype: spec-report\ntitle: Auth\nrequirements:\n"
                               "  - { id: auth/user-login, status: implemented, evidence: [src/core/auth.rs:10] }\n"
                               "  - { id: auth/password-reset, status: partial, finding: F-001 }\n"
                               "  - { id: auth/gone, status: implemented }\n"));
        write_text(k / "sin-frontmatter.md", "Solo texto.\n");
        // A title containing a raw byte, for the case of text that cannot be read as UTF-8.
        write_text(k / "latin1.md", std::string("---\ntype: module\ntitle: a\xf1o\n---\n"));
        write_text(k / "notas.MD", status_note("type: module\n"));

        const fs::path os = sb.repo / "openspec";
        // The auth spec has three requirements, one of them with a scenario. The billing spec
        // below has a requirement but no Requirements heading and no report.
        write_text(os / "specs/auth/spec.md",
                   "# Auth\n\n## Purpose\n\nAcceso.\n\n## Requirements\n\n### Requirement: User Login\nTexto.\n\n"
                   "#### Scenario: ok\n- WHEN x\n\n### Requirement: Password Reset\nTexto.\n\n"
                   "### Requirement: Logout\nTexto.\n");
        write_text(os / "specs/billing/spec.md", "# Billing\n\n### Requirement: Invoice\nTexto.\n");
        write_text(os / "changes/add-2fa/proposal.md", "# Add 2FA\n");
        // One of the two task-list items of the change is checked.
        write_text(os / "changes/add-2fa/tasks.md", "- [x] uno\n- [ ] dos\n");
    }

    // The text with the sandbox's folders replaced by the golden placeholders.
    std::string placeholders(std::string text) const {
        // As JSON text and as it is, with the system's own separators.
        const auto json_text = [](const fs::path& p) {
            // Dumping the path as a JSON string adds quotes and escapes each backslash. Dropping
            // the first and last character leaves the text as it appears inside a JSON document.
            const std::string quoted = nlohmann::json(platform::utf8_of(p)).dump();
            return quoted.substr(1, quoted.size() - 2);
        };
        // In each form the workspace is replaced before the root, and the JSON forms come first.
        // On POSIX the JSON and raw forms are usually the same text, so the raw passes find
        // nothing left to replace.
        for (const auto& [path, name] : {std::pair{json_text(workspace), "@WORKSPACE@"},
                                         {json_text(sb.repo), "@ROOT@"},
                                         {platform::utf8_of(workspace), "@WORKSPACE@"},
                                         {platform::utf8_of(sb.repo), "@ROOT@"}}) {
            // Searching again from at + 1 is enough, because neither placeholder contains a
            // sandbox path.
            for (std::size_t at = text.find(path); at != std::string::npos; at = text.find(path, at + 1)) {
                text.replace(at, path.size(), name);
                // The golden files show the rest of a whole path with "/"; on
                // Windows it has the system's separators (path_spelling_test).
                for (std::size_t end = at + std::string_view(name).size();
                     end < text.size() && text[end] != '"' && text[end] != ' ' && text[end] != '\n'; ++end) {
                    // Walks the rest of the path up to a quote, space or newline. For example, a
                    // JSON tail with doubled backslashes around knowledge drops one backslash of
                    // each pair and turns the other into "/", giving @ROOT@/knowledge/x.md.
                    if (text[end] != '\\') continue;
                    if (end + 1 < text.size() && text[end + 1] == '\\') text.erase(end + 1, 1);
                    text[end] = '/';
                }
            }
        }
        return text;
    }

    // Compares with a golden file of tests/e2e/testdata/status; with
    // ZORV_UPDATE_GOLDEN set, rewrites it instead.
    void expect_golden(const RunResult& run, const std::string& name) const {
        // Both checks run even when the first one fails, and each message names the output, so one
        // failure shows which file differs.
        EXPECT_EQ(run.exit_code, 0) << name << ": " << run.err;
        EXPECT_TRUE(matches_golden(placeholders(run.out), fs::path("tests/e2e/testdata/status") / name)) << name;
    }

    // The last activity and last command are fixed, so the projects list goldens do not depend on
    // the clock. The path is a TOML literal string in single quotes, which keeps Windows
    // backslashes as they are.
    void register_project() const {
        write_text(sb.config / "registry.toml",
                   fmt::format("[[projects]]\nid = \"{}\"\nname = \"Estado\"\npath = '{}'\n"
                               "last_activity = \"2026-03-05T14:07:09+00:00\"\nlast_command = \"scan\"\n",
                               kStatusId, platform::utf8_of(sb.repo)));
    }

    // sb.repo is the project, sb.config holds the registry, and sb.zorv runs the program. gtest
    // builds a fresh fixture for each test, so sandboxes are never shared between tests.
    Sandbox sb;
    // Set once in SetUp; every working-area file is written under it.
    fs::path workspace;
};

TEST_F(StatusEndToEnd, GoldenOutputs) {
    write_working_area();
    write_knowledge();
    register_project();
    // projects list runs with / as its current folder, so the project is not the current folder.
    expect_golden(sb.zorv({"projects", "list"}, fs::path("/")), "projects-list.txt");
    expect_golden(sb.zorv({"projects", "list", "--format", "json"}, fs::path("/")), "projects-list.json");

    // status has no text golden: its default output is compared as status.json.
    expect_golden(sb.zorv({"status"}), "status.json");
    expect_golden(sb.zorv({"review"}), "review.txt");
    expect_golden(sb.zorv({"review", "--format", "json"}), "review.json");
    expect_golden(sb.zorv({"review", "--format", "markdown"}), "review.md");
    expect_golden(sb.zorv({"review", "--severity", "high"}), "review-high.txt");

    auto line = sb.zorv({"status", "--format", "text"});
    EXPECT_EQ(line.exit_code, 0) << line.err;
    // The one-line form is checked inline. Its percentage and counts come from the same files the
    // goldens cover, so a change in which files are counted shows up here too.
    EXPECT_EQ(line.out, "Estado · agente claude · 33% · 6 tareas · 5 hallazgos · 19 notas\n");
}

// A configured folder that is a link leading out of the project is refused
// before anything is read or written through it. On Windows the link is a
// junction, which every user may make (wine makes neither).
TEST_F(StatusEndToEnd, AConfiguredFolderThatLeadsOutsideIsRefused) {
    // The link target lies outside the project. It stays empty unless something is written through
    // the link.
    const fs::path outside = sb.root() / "fuera";
    fs::create_directories(outside);
    // If the symbolic link cannot be made, Windows falls back to a junction and other systems skip
    // the test. make_junction returns a non-zero error code when it fails.
    if (!make_symlink(outside, sb.repo / "docs")) {
#ifdef _WIN32
        const fs::path target = fs::path(outside).make_preferred();
        if (const unsigned long error = make_junction(fs::path(sb.repo / "docs").make_preferred(), target)) {
            GTEST_SKIP() << "the system made no symbolic link and no junction (error " << error << ", as in wine 8)";
        }
#else
        GTEST_SKIP() << kNoSymlinks;
#endif
    }
    auto r = sb.zorv({"status"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("paths.docs = 'docs' apunta fuera del proyecto (¿symlink?)"), std::string::npos) << r.err;
    // An empty target shows that nothing was created through docs before the refusal.
    EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(StatusEndToEnd, NothingButTheConfiguration) {
    {
        // `plan.size` "large" says nothing without an inventory.
        ScopedConfigDir scoped(sb);
        // The configuration is edited while a ScopedConfigDir is alive and saved back before any
        // zorv run.
        auto config = project::load_config(sb.repo / "velmora-doc.toml");
        config.plan.size = "large";
        // An adapter name with no definition. The text line below shows it exactly as written.
        config.agent.default_ = "sin-adaptador";
        project::save_config(config, sb.repo / "velmora-doc.toml");
    }
    // Every member present: null, [] or {}; profile "unknown"; mode "unknown".
    auto status = sb.zorv({"status"});
    // Only the configuration exists: there is no working area, no knowledge tree and no registry
    // entry.
    expect_golden(status, "status-empty.json");
    const auto doc = nlohmann::json::parse(status.out);
    EXPECT_EQ(doc["profile"], "unknown");
    EXPECT_EQ(doc["agent"]["mode"], "unknown");
    EXPECT_EQ(sb.zorv({"status", "--format", "text"}).out,
              "Estado · agente sin-adaptador · 0% · 0 tareas · 0 hallazgos · 0 notas\n");

    auto review = sb.zorv({"review"});
    EXPECT_EQ(review.exit_code, 0) << review.err;
    // Empty sections still print their labels, trailing spaces included.
    EXPECT_EQ(review.out, "== Resumen ==\nProgreso:  0%\nTareas:    \nNotas:     \nHallazgos: \n");
    EXPECT_EQ(sb.zorv({"review", "--format", "markdown"}).out,
              "# Resumen de inspección\n\nProgreso del plan: **0%**\n\n## Tareas\n\n\n## Hallazgos\n\n");
}

TEST_F(StatusEndToEnd, OpenSpecOffOrUnreadableLeavesComplianceOut) {
    // A spec exists, so compliance would have something to report if the tree were read.
    write_text(sb.repo / "openspec/specs/auth/spec.md", "### Requirement: Login\n");
    struct Case {
        const char* enabled;
        std::string spec;
    } cases[] = {
        {"false", "### Requirement: Login\n"}, {"true", "### Requirement: L\xf6gin\n"},  // the tree cannot be read
    };
    // Each case edits the configuration, rewrites the spec and checks all four outputs: the status
    // and review JSON members are null, and the text and markdown forms lack their headings.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.enabled);
        {
            ScopedConfigDir scoped(sb);
            auto config = project::load_config(sb.repo / "velmora-doc.toml");
            config.openspec.enabled = c.enabled;
            project::save_config(config, sb.repo / "velmora-doc.toml");
        }
        // The spec is written after the configuration, so each case reads its own spec text.
        write_text(sb.repo / "openspec/specs/auth/spec.md", c.spec);
        auto status = sb.zorv({"status"});
        ASSERT_EQ(status.exit_code, 0) << status.err;
        EXPECT_EQ(nlohmann::json::parse(status.out)["specs"], nullptr);
        auto review = sb.zorv({"review", "--format", "json"});
        ASSERT_EQ(review.exit_code, 0) << review.err;
        EXPECT_EQ(nlohmann::json::parse(review.out)["openspec"], nullptr);
        EXPECT_FALSE(contains(sb.zorv({"review"}).out, "OpenSpec:"));
        EXPECT_FALSE(contains(sb.zorv({"review", "--format", "markdown"}).out, "## Cumplimiento de specs"));
    }
}

TEST_F(StatusEndToEnd, DamagedStateWithoutBackupStopsOnlyStatus) {
    // The state file holds JSON that is cut off, with no backup beside it.
    write_text(workspace / "state.json", "{\"version\": ");
    // A finding with no title; review lists it with nothing after the dash.
    write_text(sb.repo / "knowledge/findings/F-001.md", status_note("id: F-001\ntype: finding\nseverity: high\n"));
    auto status = sb.zorv({"status"});
    // status fails in both formats and prints nothing on stdout.
    EXPECT_EQ(status.exit_code, 1);
    EXPECT_EQ(status.out, "");
    EXPECT_TRUE(contains(status.err, "Error: ")) << status.err;
    EXPECT_EQ(sb.zorv({"status", "--format", "text"}).out, "");

    auto review = sb.zorv({"review"});
    EXPECT_EQ(review.exit_code, 0) << review.err;
    // review still exits 0 and lists the finding, so the damaged state stops only status.
    EXPECT_TRUE(contains(review.out, "  [high] F-001 — \n")) << review.out;
}

TEST_F(StatusEndToEnd, NoteFileNameThatIsNotUtf8) {
    // paths_keep_any_bytes is false where file names cannot hold arbitrary bytes, and the test is
    // skipped there.
    if (!paths_keep_any_bytes()) skip_test(kUtf16Paths);
    // The file name holds a raw byte, while the note's own front matter is valid.
    write_text(sb.repo / "knowledge/findings/F-\xff.md", status_note("id: F-9\ntype: finding\ntitle: Byte\n"));
    // The note cannot be named: every form leaves it out, and says so.
    auto status = sb.zorv({"status"});
    EXPECT_EQ(status.exit_code, 0) << status.err;
    EXPECT_FALSE(contains(status.out, "F-9")) << status.out;
    // The warning writes the byte as an escape and the rest of the path with "/".
    EXPECT_TRUE(contains(status.err, "/knowledge/findings/F-\\xFF.md: el nombre no es UTF-8 válido")) << status.err;
    // With its only note left out, every count is zero.
    EXPECT_EQ(sb.zorv({"status", "--format", "text"}).out,
              "Estado · agente claude · 0% · 0 tareas · 0 hallazgos · 0 notas\n");

    auto review = sb.zorv({"review", "--format", "json"});
    EXPECT_EQ(review.exit_code, 0) << review.err;
    EXPECT_EQ(nlohmann::json::parse(review.out)["findings_open"].dump(), "[]");
}

TEST_F(StatusEndToEnd, NamedPipesAreNeverWaitedOn) {
#ifdef _WIN32
    // Opening a FIFO for reading blocks until a writer opens it, so a reader that did not check
    // the file type would hang the command.
    GTEST_SKIP() << "about POSIX: FIFOs";
#else
    // One real task and one real note, so the counts below are 1 and 1 beside the FIFOs.
    write_text(workspace / "tasks/T-001.md", status_task("task_id: T-001\nstatus: done\n"));
    write_text(sb.repo / "knowledge/modules/core.md", status_note("id: core\ntype: module\n"));
    // FIFOs stand in for a task, two notes and the inventory. Mode 0600 limits them to the owner.
    ASSERT_EQ(::mkfifo((workspace / "tasks/T-002.md").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((sb.repo / "knowledge/modules/x.md").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((sb.repo / "knowledge/00-overview.md").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((workspace / "inventory.json").c_str(), 0600), 0);

    auto status = sb.zorv({"status", "--format", "text"});
    EXPECT_EQ(status.exit_code, 0) << status.err;
    // 100% is one done task out of one; the FIFO task and notes are not counted.
    EXPECT_EQ(status.out, "Estado · agente claude · 100% · 1 tareas · 0 hallazgos · 1 notas\n");
    auto review = sb.zorv({"review"});
    EXPECT_EQ(review.exit_code, 0) << review.err;
    EXPECT_EQ(review.out, "== Resumen ==\nProgreso:  100%\nTareas:    done=1\nNotas:     module=1\nHallazgos: \n");
    auto check = sb.zorv({"check"});  // refused as unreadable, not waited on
    EXPECT_EQ(check.exit_code, 1);
    EXPECT_TRUE(contains(check.err, "no es un archivo regular")) << check.err;
    // graph also finishes instead of blocking.
    EXPECT_EQ(sb.zorv({"graph", "--format", "text"}).exit_code, 0);

    // Directly in the findings folder an unreadable entry fails the review,
    // and projects list shows its columns as unknown.
    fs::create_directories(sb.repo / "knowledge/findings");
    // Unlike the FIFOs above, one placed directly under findings makes review fail.
    ASSERT_EQ(::mkfifo((sb.repo / "knowledge/findings/F-1.md").c_str(), 0600), 0);
    auto failed = sb.zorv({"review"});
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_TRUE(contains(failed.err, "Error: no es un archivo regular")) << failed.err;
    // projects list still succeeds. The three columns that depend on the failed reading are null.
    register_project();
    auto rows = sb.zorv({"projects", "list", "--format", "json"});
    ASSERT_EQ(rows.exit_code, 0) << rows.err;
    const auto row = nlohmann::json::parse(rows.out).at(0);
    EXPECT_EQ(row["progress"], nullptr);
    EXPECT_EQ(row["open_findings"], nullptr);
    EXPECT_EQ(row["compliance"], nullptr);
#endif
}

}  // namespace
}  // namespace zorv::testing
