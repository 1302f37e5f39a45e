#include "report/markdown_pages.hpp"

#include <gtest/gtest.h>

#include <string>

#include "report/testdata/sample_status.hpp"

namespace zorv::report {
namespace {

using namespace testing;

// The four pages of one record in one golden file.
std::string all_pages(const StatusPages& pages) {
    return "==== dashboard ====\n" + pages.dashboard + "==== estado ====\n" + pages.estado + "==== hallazgos ====\n" +
           pages.hallazgos + "==== preguntas ====\n" + pages.preguntas;
}

TEST(MarkdownPages, EmptyStatusGolden) {
    expect_golden(all_pages(render_markdown_pages(empty_status(), std::nullopt)), "empty.md");
}

// Full record with the link folder "wiki": a finding note inside the knowledge
// folder becomes a link, one outside keeps its plain title.
TEST(MarkdownPages, FullStatusWithLinkFolderGolden) {
    expect_golden(all_pages(render_markdown_pages(full_status(), "wiki")), "full-wiki.md");
}

TEST(MarkdownPages, WithoutLinkFolderNoTitleIsALink) {
    const auto pages = render_markdown_pages(full_status(), std::nullopt);
    EXPECT_EQ(pages.hallazgos.find("]("), std::string::npos);
    EXPECT_NE(pages.hallazgos.find("| Fuga de memoria | bug | open | `src/lib.rs` |\n"), std::string::npos);
}

TEST(MarkdownPages, FindingLinksEncodeTheFileName) {
    struct Case {
        const char* file;
        const char* link;
    } cases[] = {
        {"knowledge/findings/f x.md", "/wiki/findings/f%20x"},
        {"knowledge/findings/f%20x.md", "/wiki/findings/f~2520x"},  // the page's served name
        {"knowledge/findings/a#b?c.md", "/wiki/findings/a~23b~3Fc"},
        {"knowledge/findings/a(b).md", "/wiki/findings/a%28b%29"},
    };
    for (const auto& c : cases) {
        ProjectStatus s = empty_status();
        s.findings = {finding("F", "high", "open", {}, c.file)};
        const auto pages = render_markdown_pages(s, "wiki");
        EXPECT_NE(pages.hallazgos.find(std::string("| [F](") + c.link + ") | bug |"), std::string::npos)
            << pages.hallazgos;
    }
}

// With the copy's pages already named, a finding links to its note's page
// under that name, and to none when the copy leaves the note out.
TEST(MarkdownPages, FindingLinksFollowTheNamesGiven) {
    ProjectStatus s = empty_status();
    s.findings = {finding("A", "high", "open", {}, "knowledge/findings/a.md"),
                  finding("B", "high", "open", {}, "knowledge/findings/b.md"),
                  finding("C", "high", "open", {}, "knowledge/findings/c x.md")};
    const WikiPages named = {{"findings/a", "findings/~41"}, {"findings/b", std::nullopt}};
    const auto pages = render_markdown_pages(s, "wiki", &named);
    EXPECT_NE(pages.hallazgos.find("| [A](/wiki/findings/~41) | bug |"), std::string::npos) << pages.hallazgos;
    EXPECT_NE(pages.hallazgos.find("| B | bug |"), std::string::npos) << pages.hallazgos;
    // A note the names do not hold keeps its plain page name.
    EXPECT_NE(pages.hallazgos.find("| [C](/wiki/findings/c%20x) | bug |"), std::string::npos) << pages.hallazgos;
}

// Table cells stay on one row; "{{" and "<" are neutralised in prose but left
// alone inside code, the fixed hints between backticks included.
TEST(MarkdownPages, CellsAndProseEscaping) {
    ProjectStatus s = empty_status();
    s.project.name = "Uso de Vec<T> {{ x }}";
    s.tasks = {task("T-001", "module", "pending", "a|b\nc"), task("T-002", "module", "done", std::nullopt)};
    s.findings = {finding("Título | con\nsalto <script>", "high", "open", {"src/{{x}}.rs:1"}),
                  finding("Plantilla `{{ .Name }}`", "low", "open", {}),
                  finding("Fuente", "low", "open", {"a|b `c` \\| d:2", "x"})};
    s.severity_totals = {{"high", 1}};
    s.questions.agent = {{"T-001", "¿{{ qué }}?"}};
    s.questions.team = {"¿Quién usa {{ plantilla }}?"};
    const auto pages = render_markdown_pages(s, std::nullopt);
    EXPECT_NE(pages.estado.find("# Estado de Uso de Vec&lt;T> &#123;&#123; x }}\n"), std::string::npos);
    EXPECT_NE(pages.estado.find("| T-001 | module | `pending` | a\\|b c |\n"), std::string::npos);
    EXPECT_NE(pages.estado.find("| T-002 | module | `done` | — |\n"), std::string::npos);
    // Code holding "{{" is marked so that the site shows it as written.
    EXPECT_NE(pages.hallazgos.find("| Título \\| con salto &lt;script> | bug | open | `src/{{x}}.rs:1`{v-pre} |\n"),
              std::string::npos);
    EXPECT_NE(pages.hallazgos.find("| Plantilla `{{ .Name }}`{v-pre} | bug | open |  |\n"), std::string::npos)
        << pages.hallazgos;
    // A source holding "|" and backticks stays one code span in its cell.
    EXPECT_NE(pages.hallazgos.find("| Fuente | bug | open | ``a\\|b `c` \\\\| d:2`` `x` |\n"), std::string::npos)
        << pages.hallazgos;
    EXPECT_NE(pages.preguntas.find(
                  "- **T-001**: ¿&#123;&#123; qué }}?\n  - Responder: `zorv task answer T-001 \"<respuesta>\"`\n"),
              std::string::npos);
    EXPECT_NE(pages.preguntas.find("- ¿Quién usa &#123;&#123; plantilla }}?\n"), std::string::npos);
    EXPECT_NE(pages.dashboard.find("| **0%** | Altos: 1 | 0 | 2 |\n"), std::string::npos);
}

// An open question or a FAQ answer opening a line with ":::" opens none of
// the site's containers, which would hide the rest of the page; fenced code
// in an answer keeps its lines.
TEST(MarkdownPages, OutsideTextOpensNoContainer) {
    ProjectStatus s = empty_status();
    s.questions.team = {"::: code-group ```js [t] uno ``` ::: marca"};
    s.questions.faq = {
        {"¿Y?", "::: details Más\nTexto\n> ::: tip\n- :::warning\n```md\n::: ok\n```\n:::\n", "equipo", {}}};
    const auto pages = render_markdown_pages(s, std::nullopt);
    EXPECT_NE(pages.preguntas.find("- \\::: code-group"), std::string::npos) << pages.preguntas;
    EXPECT_NE(
        pages.preguntas.find("\\::: details Más\nTexto\n> \\::: tip\n- \\:::warning\n```md\n::: ok\n```\n\\:::\n"),
        std::string::npos)
        << pages.preguntas;
}

TEST(MarkdownPages, OpenFindingsCell) {
    struct Case {
        std::map<std::string, std::uint64_t> totals;
        const char* state;
        const char* cell;
    };
    const Case cases[] = {
        {{}, "resolved", "0"},
        {{{"unknown", 1}}, "open", ""},
        {{{"low", 1}, {"critical", 2}, {"info", 5}}, "confirmed", "Críticos: 2 · Bajos: 1"},
    };
    for (const auto& c : cases) {
        ProjectStatus s = empty_status();
        s.findings = {finding("f", "unknown", c.state)};
        s.severity_totals = c.totals;
        const auto pages = render_markdown_pages(s, std::nullopt);
        EXPECT_NE(pages.dashboard.find(std::string("| **0%** | ") + c.cell + " | 0 | 0 |\n"), std::string::npos)
            << c.cell;
    }
}

TEST(MarkdownPages, FindingsOfOtherSeveritiesAppearOnNoTable) {
    ProjectStatus s = empty_status();
    s.findings = {finding("a", "info", "open"), finding("b", "Critical", "open")};
    EXPECT_EQ(render_markdown_pages(s, std::nullopt).hallazgos, "---\ntitle: Hallazgos\n---\n\n# Hallazgos\n\n");
}

TEST(MarkdownPages, SpecsSection) {
    struct Case {
        const char* specs;
        const char* section;
    };
    const Case cases[] = {
        {R"({"capabilities":[]})", "\n## Cumplimiento de specs\n\n"},
        {R"({"totals":{}})", "\n## Cumplimiento de specs\n\n"},
        {R"({"totals":{"partial":1,"implemented":3,"x":"y"}})",
         "\n## Cumplimiento de specs\n\n- implemented: 3\n- partial: 1\n- x: \"y\"\n"},
    };
    for (const auto& c : cases) {
        ProjectStatus s = empty_status();
        s.specs = nlohmann::json::parse(c.specs);
        const std::string estado = render_markdown_pages(s, std::nullopt).estado;
        EXPECT_TRUE(estado.ends_with(c.section)) << estado;
    }
}

TEST(MarkdownPages, ReportJoinsThreePagesWithoutFinalLineFeed) {
    const StatusPages pages{"D", "E\n", "H\n", "P\n"};
    EXPECT_EQ(markdown_report(pages), "E\n\n\nH\n\n\nP\n");
}

}  // namespace
}  // namespace zorv::report
