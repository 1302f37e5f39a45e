// `zorv report` and the HTML fallback of `zorv preview`, run as a user runs
// them: a project with a few notes and tasks, a stand-in for the program that
// opens the browser on a PATH of its own (the real one is never reached), and
// once a headless browser that loads the report.
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <regex>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/os.hpp"
#include "platform/path_text.hpp"
#include "project/project.hpp"
#include "tests/e2e/registry_fixture.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/fake_agent.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool on_windows() { return platform::current_os() == platform::OsKind::Windows; }

// Ends a process the test left behind (the stand-in browser), if it still runs.
void end_process(std::int64_t pid) {
#ifdef _WIN32
    if (HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid))) {
        ::TerminateProcess(process, 1);
        ::CloseHandle(process);
    }
#else
    ::kill(static_cast<pid_t>(pid), SIGKILL);
#endif
}

// The absolute path zorv opens for `relative` (an --out given from the
// repository), in the system's own form: on Windows with its separators and
// without repeated ones.
std::string opened_path(const fs::path& repo, const std::string& relative) {
    const fs::path path = repo / platform::path_from_utf8(relative);
    return platform::utf8_of(on_windows() ? path.lexically_normal() : path);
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
// note, two tasks and an open question. The whole PATH is the fake agent's
// folder, holding it as the program zorv opens files with: `xdg-open`, or on
// Windows the command interpreter `cmd`, which zorv looks up on PATH like any
// program and gives "/C", "start" and an empty window title before the
// target.
class ReportEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        make_project(sb.repo, "4e4e4e4e-0000-4000-8000-000000000000", "Informe");
        {
            ScopedConfigDir scoped(sb);
            workspace = project::open_project_dir(sb.repo).workspace;
        }
        const fs::path k = sb.repo / "knowledge";
        write_text(k / "findings/f-001.md",
                   note("type: finding\ntitle: \"Uso de <script>alert(1)</script>\"\nseverity: high\nstate: open\n"
                        "sources: [\"src/main.rs:3\"]\n"));
        write_text(k / "findings/f-002.md",
                   note("type: finding\ntitle: Clave en claro\nseverity: critical\nstate: open\n"));
        write_text(k / "findings/f-003.md", note("type: finding\ntitle: Viejo\nseverity: low\nstate: resolved\n"));
        write_text(k / "features/login.md", note("type: feature\nid: feat-login\ntitle: Login\n"));
        write_text(workspace / "tasks/T-001.md", task("task_id: T-001\ntype: overview\nstatus: done\n"));
        write_text(workspace / "tasks/T-002.md",
                   task("task_id: T-002\ntype: module\nmodule: core,cli\nstatus: pending\n"));
        write_text(k / "memory/open-questions.md", "# Preguntas\n\n- ¿Quién mantiene esto?\n");
        sb.env["PATH"] = platform::utf8_of(opener.bin_dir());
        for (const auto& [name, value] : opener.env()) sb.env[name] = value;
        opener_file = opener.install(opener_name());
    }

    static std::string opener_name() { return on_windows() ? "cmd" : "xdg-open"; }

    // The arguments the opener got, those of all its calls in turn; on
    // Windows without the "/C", "start", "" each call starts with.
    std::vector<std::string> opened_args() const {
        std::vector<std::string> args;
        for (const auto& call : opener.calls()) {
            auto first = call.argv.begin() + 1;
            if (on_windows()) {
                const std::vector<std::string> start{"/C", "start", ""};
                EXPECT_TRUE(call.argv.size() >= 4 && std::equal(start.begin(), start.end(), first))
                    << ::testing::PrintToString(call.argv);
                first += std::min<std::ptrdiff_t>(3, call.argv.end() - first);
            }
            args.insert(args.end(), first, call.argv.end());
        }
        return args;
    }
    // Forgets the calls so far.
    void forget_openings() const {
        const fs::path log = platform::path_from_utf8(opener.env().at("FAKE_AGENT_LOG"));
        fs::remove_all(log);
        fs::create_directories(log);
    }

    Sandbox sb;
    fs::path workspace;
    FakeAgent opener{sb.root() / "opener"};
    fs::path opener_file;
};

TEST_F(ReportEndToEnd, HtmlByDefaultInTheWorkingAreaAndOpened) {
    const fs::path report = workspace / "report.html";
    // The browser gets none of our streams: what it writes shows nowhere, and
    // it reads none of our input.
    opener.set_plan("* * stdout salida del navegador\\n\n* * stderr error del navegador\\n\n");
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"report"}, {"report", "--html"}, {"report", "--format", "html"}}) {
        SCOPED_TRACE(args.back());
        forget_openings();
        fs::remove(report);
        auto r = sb.zorv(args, std::nullopt, "entrada\n");
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, "reporte: " + report.string() + "\n");
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(read_text(report).starts_with("<!doctype html><html lang=\"es\">"));
        EXPECT_EQ(opened_args(), std::vector<std::string>{report.string()});
        for (const auto& call : opener.calls()) EXPECT_EQ(call.stdin_bytes, "");
    }

    // --no-open writes (replacing the earlier report) and opens nothing.
    forget_openings();
    write_text(report, "viejo");
    auto r = sb.zorv({"report", "--no-open"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(read_text(report).starts_with("<!doctype html>"));
    EXPECT_TRUE(opener.calls().empty());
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
    // A damaged state.json (and no backup copy): the status cannot be built.
    write_text(workspace / "state.json", "{ roto");
    auto r = sb.zorv({"report", "--no-open"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
    EXPECT_FALSE(fs::exists(workspace / "report.html"));
    EXPECT_TRUE(opener.calls().empty());
    fs::remove(workspace / "state.json");

    // A file where a folder of --out must go, in the system's own words
    // (Windows: "Cannot create a file when that file already exists").
    const std::string cause =
        on_windows() ? platform::already_exists_error().message() : "Not a directory (os error 20)";
    write_text(sb.repo / "ocupado", "x");
    r = sb.zorv({"report", "--out", "ocupado/r.html"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: no se pudo crear la carpeta ocupado\n\nCaused by:\n    " + cause + "\n");
    EXPECT_TRUE(opener.calls().empty());
}

TEST_F(ReportEndToEnd, AFolderThatRefusesTheWriteKeepsTheEarlierReport) {
    posix_only("file modes");
#ifndef _WIN32
    if (::geteuid() == 0) GTEST_SKIP() << "running as root, which writes whatever the file modes say";
    write_text(sb.repo / "cerrado/r.html", "anterior");
    fs::permissions(sb.repo / "cerrado", fs::perms::owner_read | fs::perms::owner_exec);
    auto r = sb.zorv({"report", "--out", "cerrado/r.html", "--no-open"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Error: Permission denied (os error 13)\n");
    fs::permissions(sb.repo / "cerrado", fs::perms::owner_all);
    EXPECT_EQ(read_text(sb.repo / "cerrado/r.html"), "anterior");
#endif
}

TEST_F(ReportEndToEnd, FooterShowsTheLocalTimeAndOffset) {
    ASSERT_EQ(sb.zorv({"report", "--no-open"}).exit_code, 0);
    static const std::regex footer(
        R"(Generado por velmora-doc · \d{4}-\d\d-\d\d \d\d:\d\d [+-]\d\d:\d\d</p></main></body></html>$)");
    EXPECT_TRUE(std::regex_search(read_text(workspace / "report.html"), footer));
}

TEST_F(ReportEndToEnd, FooterShowsTheOffsetOfTheZoneInTZ) {
    posix_only("the time zone named by TZ (Windows takes it from its own settings)");
    // Five and a half hours east of UTC (a POSIX zone string: no zone database needed).
    sb.env["TZ"] = "IST-5:30";
    ASSERT_EQ(sb.zorv({"report", "--no-open"}).exit_code, 0);
    static const std::regex footer(
        R"(Generado por velmora-doc · \d{4}-\d\d-\d\d \d\d:\d\d \+05:30</p></main></body></html>$)");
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
    EXPECT_EQ(opened_args(), std::vector<std::string>{opened_path(sb.repo, name + "/-r.html")});
    EXPECT_FALSE(fs::exists(sb.repo / "hecho"));
    EXPECT_FALSE(fs::exists(sb.repo / "hecho2"));
}

TEST_F(ReportEndToEnd, AFileNamedLikeAnAddressIsOpenedAsAFile) {
    require_file_name(sb.repo, "web:");
    auto r = sb.zorv({"report", "--out", "web://r.html"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::exists(sb.repo / "web:/r.html"));
    EXPECT_EQ(opened_args(), std::vector<std::string>{opened_path(sb.repo, "web://r.html")});
}

// On Windows the target reaches the command interpreter as part of its
// command line: one holding its operators or expansions is not handed to it,
// and the user gets the path to open by hand. Elsewhere it is one argument
// like any other.
TEST_F(ReportEndToEnd, ATargetTheCommandInterpreterWouldReadIsNotHandedToIt) {
    for (const std::string name : {"a&calc", "50%PATH%", "a^b", "hola!"}) {
        SCOPED_TRACE(name);
        forget_openings();
        const std::string target = opened_path(sb.repo, name + "/r.html");
        auto r = sb.zorv({"report", "--out", name + "/r.html"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, "reporte: " + name + "/r.html\n");
        EXPECT_TRUE(fs::exists(sb.repo / name / "r.html"));
        if (on_windows()) {
            EXPECT_TRUE(opener.calls().empty());
            EXPECT_EQ(r.err, "ábrelo manualmente: " + target + "\n");
        } else {
            EXPECT_EQ(opened_args(), std::vector<std::string>{target});
            EXPECT_EQ(r.err, "");
        }
    }
}

TEST_F(ReportEndToEnd, AFailedOpeningOnlyHints) {
    const std::string hint = "ábrelo manualmente: " + (workspace / "report.html").string() + "\n";
    opener.set_plan("* * exit 3\n");
    auto r = sb.zorv({"report"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, hint);
    EXPECT_EQ(opened_args().size(), 1u);

    fs::remove(opener_file);
    r = sb.zorv({"report"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "reporte: " + (workspace / "report.html").string() + "\n");
    EXPECT_EQ(r.err, hint);
}

TEST_F(ReportEndToEnd, ABrowserLeftRunningDoesNotHoldTheCommand) {
    // Like a browser that stays after the opener returns: a background child
    // that would keep any stream it was given open for a minute.
    opener.set_plan("* * grandchild 60\n");
    const auto began = Clock::now();
    auto r = sb.zorv({"report"});
    const auto took = Clock::now() - began;
    const auto calls = opener.calls();
    for (const auto& call : calls) {
        for (std::int64_t browser : call.grandchildren) end_process(browser);
    }
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].grandchildren.size(), 1u);
    // Output ends when zorv does, not when the "browser" does.
    EXPECT_LT(took, std::chrono::seconds(30));
    EXPECT_EQ(opener.processes_left(), std::vector<std::string>{});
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

    forget_openings();
    fs::remove(report);
    r = sb.zorv({"preview", "--no-open", "--port", "4000"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::exists(report));
    EXPECT_TRUE(opener.calls().empty());
}

// The report as a browser reads it.
TEST_F(ReportEndToEnd, HeadlessBrowserSeesEverySectionAndNoScript) {
    const fs::path chromium = chromium_binary();
    if (chromium.empty()) {
        GTEST_SKIP() << (on_windows() ? "Debian's Chromium is a Linux program, which a Windows one cannot start"
                                      : "chromium is not installed (scripts/deps installs it)");
    }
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
