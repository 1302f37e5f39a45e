// `zorv report` and the HTML fallback of `zorv preview`, run as a user runs
// them: a project with a few notes and tasks, a stub `xdg-open` on a PATH of
// its own (the real one is never reached), and once a headless browser that
// loads the report.
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <regex>
#include <string>
#include <vector>

#include "project/project.hpp"
#include "tests/e2e/registry_fixture.hpp"
#include "tests/support/e2e.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void write_shell_script(const fs::path& path, const std::string& body) {
    write_text(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all);
}

std::string note(const std::string& frontmatter) { return "---\n" + frontmatter + "---\nTexto.\n"; }

std::string task(const std::string& frontmatter) {
    return "---\n" + frontmatter + "---\n\n# Objetivo\n\nHacer algo.\n\n# Produce\n\n- knowledge/x.md\n";
}


std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A project with three findings (one titled with a script tag), a feature
// note, two tasks and an open question; `bin` is the whole PATH, holding a
// stub `xdg-open` that writes each argument on a line of `opened` and where
// its three streams lead.
class ReportEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        posix_only("a stub xdg-open written as a shell script");
        make_project(sb.repo, "4e4e4e4e-0000-4000-8000-000000000000", "Informe");
        {
            ScopedConfigDir scoped(sb);
            workspace = project::open_project_dir(sb.repo).workspace;
        }
        const fs::path k = sb.repo / "knowledge";
        write_text(k / "findings/f-001.md",
                   note("type: finding\ntitle: \"Uso de <script>alert(1)</script>\"\nseverity: high\nstate: open\n"
                        "sources: [\"src/main.rs:3\"]\n"));
        write_text(k / "findings/f-002.md", note("type: finding\ntitle: Clave en claro\nseverity: critical\nstate: open\n"));
        write_text(k / "findings/f-003.md", note("type: finding\ntitle: Viejo\nseverity: low\nstate: resolved\n"));
        write_text(k / "features/login.md", note("type: feature\nid: feat-login\ntitle: Login\n"));
        write_text(workspace / "tasks/T-001.md", task("task_id: T-001\ntype: overview\nstatus: done\n"));
        write_text(workspace / "tasks/T-002.md", task("task_id: T-002\ntype: module\nmodule: core,cli\nstatus: pending\n"));
        write_text(k / "memory/open-questions.md", "# Preguntas\n\n- ¿Quién mantiene esto?\n");
        sb.env["PATH"] = bin.string();
        stub_xdg_open("");
    }

    // The stub `xdg-open`, ending with `tail` (shell code).
    void stub_xdg_open(const std::string& tail) const {
        write_shell_script(bin / "xdg-open", "for a in \"$@\"; do echo \"$a\" >> '" + opened.string() + "'; done\n" +
                                           "for fd in 0 1 2; do echo \"$(/bin/readlink /proc/$$/fd/$fd)\" >> '" +
                                           streams.string() + "'; done\n" + tail);
    }
    std::vector<std::string> opened_args() const {
        return fs::exists(opened) ? lines_of(read_text(opened)) : std::vector<std::string>{};
    }

    Sandbox sb;
    fs::path workspace;
    fs::path bin = sb.root() / "bin";
    fs::path opened = sb.root() / "opened";
    fs::path streams = sb.root() / "streams";
};

TEST_F(ReportEndToEnd, HtmlByDefaultInTheWorkingAreaAndOpened) {
    const fs::path report = workspace / "report.html";
    for (const auto& args : std::vector<std::vector<std::string>>{{"report"}, {"report", "--html"},
                                                                  {"report", "--format", "html"}}) {
        SCOPED_TRACE(args.back());
        fs::remove(opened);
        fs::remove(report);
        auto r = sb.zorv(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, "reporte: " + report.string() + "\n");
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(read_text(report).starts_with("<!doctype html><html lang=\"es\">"));
        EXPECT_EQ(opened_args(), std::vector<std::string>{report.string()});
    }
    // The browser gets none of our streams.
    EXPECT_EQ(lines_of(read_text(streams)), std::vector<std::string>(9, "/dev/null"));

    // --no-open writes (replacing the earlier report) and opens nothing.
    fs::remove(opened);
    write_text(report, "viejo");
    auto r = sb.zorv({"report", "--no-open"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(read_text(report).starts_with("<!doctype html>"));
    EXPECT_FALSE(fs::exists(opened));
    // Nothing but the report is left in the working area's top level.
    for (const auto& entry : fs::directory_iterator(workspace)) {
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
    }
}

TEST_F(ReportEndToEnd, MarkdownJoinsTheThreePagesIntoNewFolders) {
    auto r = sb.zorv({"report", "--format", "markdown", "--out", "a/b/r.md", "--no-open"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "reporte: a/b/r.md\n");
    const std::string text = read_text(sb.repo / "a/b/r.md");
    EXPECT_TRUE(text.starts_with("---\ntitle: Estado\n---\n\n# Estado de Informe\n")) << text;
    EXPECT_NE(text.find("| T-002 | module | `pending` | core,cli |\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Escenarios faltantes registrados: 0\n\n\n---\ntitle: Hallazgos\n---\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("| Uso de &lt;script>alert(1)&lt;/script> |  | open | `src/main.rs:3` |\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("| Viejo |  | resolved |  |\n\n\n\n---\ntitle: Preguntas\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("## Estado del proyecto"), std::string::npos);  // the dashboard is not part of it
    // The questions page ends the file with its own last character.
    EXPECT_TRUE(text.ends_with("Pregunta al agente con `zorv ask \"<pregunta>\"`.\n")) << text;
    EXPECT_FALSE(text.ends_with("\n\n"));

    // Without --out: report.md in the working area; --html wins over --format.
    r = sb.zorv({"report", "--format", "markdown", "--no-open"});
    EXPECT_EQ(r.out, "reporte: " + (workspace / "report.md").string() + "\n");
    EXPECT_EQ(read_text(workspace / "report.md"), text);
    EXPECT_EQ(sb.zorv({"report", "--format", "markdown", "--html", "--no-open"}).exit_code, 2);
}

TEST_F(ReportEndToEnd, FailuresWriteNothing) {
#ifdef _WIN32
    GTEST_SKIP() << "about POSIX: file modes and uid 0";
#else
    // A damaged state.json (and no backup copy): the status cannot be built.
    write_text(workspace / "state.json", "{ roto");
    auto r = sb.zorv({"report", "--no-open"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
    EXPECT_FALSE(fs::exists(workspace / "report.html"));
    EXPECT_FALSE(fs::exists(opened));
    fs::remove(workspace / "state.json");

    // A file where a folder of --out must go.
    write_text(sb.repo / "ocupado", "x");
    r = sb.zorv({"report", "--out", "ocupado/r.html"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: no se pudo crear la carpeta ocupado\n\nCaused by:\n    Not a directory (os error 20)\n");
    EXPECT_FALSE(fs::exists(opened));

    // A folder that refuses the write keeps the earlier report whole.
    if (::geteuid() != 0) {
        write_text(sb.repo / "cerrado/r.html", "anterior");
        fs::permissions(sb.repo / "cerrado", fs::perms::owner_read | fs::perms::owner_exec);
        r = sb.zorv({"report", "--out", "cerrado/r.html", "--no-open"});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "Error: Permission denied (os error 13)\n");
        fs::permissions(sb.repo / "cerrado", fs::perms::owner_all);
        EXPECT_EQ(read_text(sb.repo / "cerrado/r.html"), "anterior");
    }
#endif
}

TEST_F(ReportEndToEnd, FooterShowsTheLocalOffset) {
    // Five and a half hours east of UTC (a POSIX zone string: no zone database needed).
    sb.env["TZ"] = "IST-5:30";
    ASSERT_EQ(sb.zorv({"report", "--no-open"}).exit_code, 0);
    static const std::regex footer(R"(Generado por velmora-doc · \d{4}-\d\d-\d\d \d\d:\d\d \+05:30</p></main></body></html>$)");
    EXPECT_TRUE(std::regex_search(read_text(workspace / "report.html"), footer));
    sb.env["TZ"] = "NST3:30";
    ASSERT_EQ(sb.zorv({"report", "--no-open"}).exit_code, 0);
    EXPECT_NE(read_text(workspace / "report.html").find(" -03:30</p>"), std::string::npos);
}

TEST_F(ReportEndToEnd, OpeningPassesThePathAsOneArgument) {
    // A name a shell would split, substitute and cut.
    const std::string name = "x; $(/bin/touch hecho) `/bin/touch hecho2` y";
    auto r = sb.zorv({"report", "--out", name + "/-r.html"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "reporte: " + name + "/-r.html\n");
    EXPECT_TRUE(fs::exists(sb.repo / name / "-r.html"));
    // Absolute, so a name starting with "-" is never an option.
    EXPECT_EQ(opened_args(), std::vector<std::string>{(sb.repo / name / "-r.html").string()});
    EXPECT_FALSE(fs::exists(sb.repo / "hecho"));
    EXPECT_FALSE(fs::exists(sb.repo / "hecho2"));

    // A file whose name reads like an address is still opened as a file.
    fs::remove(opened);
    r = sb.zorv({"report", "--out", "web://r.html"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::exists(sb.repo / "web:/r.html"));
    EXPECT_EQ(opened_args(), std::vector<std::string>{(sb.repo / "web://r.html").string()});
}

TEST_F(ReportEndToEnd, AFailedOpeningOnlyHints) {
    const std::string hint = "ábrelo manualmente: " + (workspace / "report.html").string() + "\n";
    stub_xdg_open("exit 3\n");
    auto r = sb.zorv({"report"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, hint);
    EXPECT_EQ(opened_args().size(), 1u);

    fs::remove(bin / "xdg-open");
    r = sb.zorv({"report"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "reporte: " + (workspace / "report.html").string() + "\n");
    EXPECT_EQ(r.err, hint);
}

TEST_F(ReportEndToEnd, ABrowserLeftRunningDoesNotHoldTheCommand) {
#ifdef _WIN32
    GTEST_SKIP() << "about POSIX: a stub xdg-open written as a shell script, and signals";
#else
    // Like a browser that stays after xdg-open returns: a background child
    // that would keep any stream it was given open for a minute.
    const fs::path pid_file = sb.root() / "browser.pid";
    stub_xdg_open("/bin/sleep 60 &\necho $! > '" + pid_file.string() + "'\nexit 0\n");
    const auto began = Clock::now();
    auto r = sb.zorv({"report"});
    const auto took = Clock::now() - began;
    if (fs::exists(pid_file)) ::kill(std::stoi(read_text(pid_file)), SIGKILL);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Output ends when zorv does, not when the "browser" does.
    EXPECT_LT(took, std::chrono::seconds(30));
#endif
}

TEST_F(ReportEndToEnd, PreviewWithoutVitePressShowsTheHtmlReport) {
    // A site to prepare, and neither VitePress nor npm anywhere.
    write_text(sb.repo / "docs/.vitepress/config.mts", "export default {}\n");
    const fs::path report = workspace / "report.html";
    auto r = sb.zorv({"preview"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "VitePress no disponible (`zorv site setup` lo instala); mostrando el reporte HTML:\n  " +
                         report.string() + "\n");
    EXPECT_TRUE(read_text(report).starts_with("<!doctype html>"));
    EXPECT_EQ(opened_args(), std::vector<std::string>{report.string()});

    fs::remove(opened);
    fs::remove(report);
    r = sb.zorv({"preview", "--no-open", "--port", "4000"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::exists(report));
    EXPECT_FALSE(fs::exists(opened));
}

// The report as a browser reads it.
TEST_F(ReportEndToEnd, HeadlessBrowserSeesEverySectionAndNoScript) {
    const fs::path chromium = chromium_binary();
    if (chromium.empty()) GTEST_SKIP() << "chromium is not installed (scripts/deps installs it)";
    ASSERT_EQ(sb.zorv({"report", "--no-open"}).exit_code, 0);
    const fs::path report = workspace / "report.html";
    auto env = sb.env;
    env["PATH"] = "/usr/bin:/bin";
    auto r = chromium_dump_dom(chromium, report, sb.root() / "chromium", env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string& dom = r.out;
    for (const char* id : {"hallazgos", "preguntas", "faq", "funcionalidades", "tareas"}) {
        EXPECT_NE(dom.find(std::string("<h2 id=\"") + id + "\">"), std::string::npos) << id;
    }
    // Header rows plus three findings and two tasks.
    EXPECT_EQ(count_of(dom, "<tr>"), 2u + 3u + 2u) << dom;
    EXPECT_NE(dom.find("<span class=\"pill critical\">critical</span>"), std::string::npos);
    // The title's tag is text, not an element.
    EXPECT_NE(dom.find("Uso de &lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos) << dom;
    EXPECT_EQ(dom.find("<script"), std::string::npos) << dom;
}

}  // namespace
}  // namespace zorv::testing
