/*
 * Checks the HTML report page by page and piece by piece. The whole page is compared with golden
 * files after its stylesheet is cut out, and the findings order, the colour values of both schemes
 * and the requirements card read from the specs JSON are tested on their own. Further tests cover
 * file URL encoding, resolving evidence text to files, and escaping at every place project text
 * reaches the page. Each render passes the fixed kTime, so the output does not depend on the
 * clock; the records come from empty_status and full_status.
 */
#include "report/html_report.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "report/severity.hpp"
#include "report/testdata/sample_status.hpp"
#include "platform/path_text.hpp"
#include "tests/support/special_files.hpp"

namespace zorv::report {
namespace {

using namespace testing;

// Passed to the two-argument overload, so the footer text is the same on every run and the golden
// files stay stable.
constexpr std::string_view kTime = "2026-03-05 09:07 +01:00";

// The document without its stylesheet (whose text is free), one line per
// block so the golden files read and diff well. The rendered text holds no
// line feed of its own in these records except inside the FAQ answer.
std::string readable(const std::string& html) {
    const auto open = html.find("<style>");
    const auto close = html.find("</style>");
    // open + 7 keeps the 7 characters of "<style>" itself, and the stylesheet body between the
    // tags becomes "…"; both tags must be present.
    std::string out = html.substr(0, open + 7) + "…" + html.substr(close);
    static const std::regex block(R"((<tr>|<h2|<h3|<li>|<div class="card"|<div class="faq"|<p|<nav|<table|</main>))");
    // "$1" puts the matched opener back after a line feed, so each block starts a line; the final
    // "\n" ends the file.
    return std::regex_replace(out, block, "\n$1") + "\n";
}

TEST(HtmlReport, EmptyStatusGolden) {
    expect_golden(readable(render_html_report(empty_status(), kTime)), "empty.html");
}

TEST(HtmlReport, FullStatusGolden) { expect_golden(readable(render_html_report(full_status(), kTime)), "full.html"); }

TEST(HtmlReport, FindingsOrderBySeverityThenOpenFirst) {
    const auto status = full_status();
    std::vector<std::string> titles;
    // findings_in_report_order returns pointers into status.findings, so the titles show the
    // report order while the record stays as it was.
    for (const StatusFinding* f : findings_in_report_order(status.findings)) titles.push_back(f->title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Clave en claro", "Inyección SQL", "Fuga de memoria",
                                                "Reintentos sin límite", "Sin severidad"}));
    // The record itself is not reordered.
    EXPECT_EQ(status.findings.front().title, "Fuga de memoria");
    // "Critical" with a capital gets the same rank 9 as "info", while "low" gets 3.
    EXPECT_EQ(severity_key_rank("Critical"), 9u);
    EXPECT_EQ(severity_key_rank("info"), 9u);
    EXPECT_EQ(severity_key_rank("low"), 3u);
}

TEST(HtmlReport, StylesheetCarriesBothSchemesAndNothingFromOutside) {
    const std::string html = render_html_report(full_status(), kTime);
    // The slice runs from "<style>" up to just before "</style>", so the searches below look only
    // at stylesheet text.
    const std::string css = html.substr(html.find("<style>"), html.find("</style>") - html.find("<style>"));
    for (const char* value : {"--bg:#f7f7f5",   "--card:#fff",      "--fg:#1d1d1f",   "--muted:#6b6b70",
                              "--line:#e3e3e0", "--accent:#2f6fde", "--crit:#b3261e", "--high:#d1453b",
                              "--med:#b7791f",  "--low:#2f6fde",    "--ok:#2e7d4f",   "prefers-color-scheme: dark",
                              "--bg:#141416",   "--card:#1d1d20",   "--fg:#ececee",   "--muted:#9a9aa1",
                              "--line:#2c2c31", "--accent:#7aa2f7", "--crit:#ff6b60", "--high:#f28b82",
                              "--med:#f2c46d",  "--low:#8ab4f8",    "--ok:#7ccf9a"}) {
        EXPECT_NE(css.find(value), std::string::npos) << value;
    }
    // "http" also catches "https"; none of these may appear anywhere in the page, stylesheet or
    // body.
    for (const char* outside : {"src=", "url(", "@import", "http", "<script", "<img"}) {
        EXPECT_EQ(html.find(outside), std::string::npos) << outside;
    }
}

TEST(HtmlReport, RequirementsCard) {
    struct Case {
        const char* specs;  // nullptr: absent
        const char* card;   // nullptr: no card
    };
    // The card reads "implemented" over the sum of all totals: 3 of 3+1+2 gives "3/6". In the
    // fourth case -1, "x" and 2.5 are not counted, so only "gap" adds up, giving "0/4". An empty
    // totals object still shows "0/0", but missing totals, non-object totals or a non-object
    // record show no card.
    const Case cases[] = {
        {R"({"totals":{"implemented":3,"partial":1,"not-found":2}})", "3/6"},
        {R"({"totals":{"partial":1,"not-found":2}})", "0/3"},
        {R"({"totals":{}})", "0/0"},
        {R"({"totals":{"implemented":-1,"partial":"x","unknown":2.5,"gap":4}})", "0/4"},
        {R"({"capabilities":[]})", nullptr},
        {R"({"totals":[1,2]})", nullptr},
        {R"([1])", nullptr},
        {nullptr, nullptr},
    };
    for (const auto& c : cases) {
        ProjectStatus s = empty_status();
        if (c.specs) s.specs = nlohmann::json::parse(c.specs);
        const std::string html = render_html_report(s, kTime);
        const std::string label = R"(</div><div class="l">Requisitos implementados</div>)";
        if (c.card) {
            // The number must sit right before the label's div, so it is matched together with the
            // closing tag.
            EXPECT_NE(html.find(std::string(R"(<div class="n">)") + c.card + label), std::string::npos) << c.specs;
        } else {
            EXPECT_EQ(html.find("Requisitos implementados"), std::string::npos) << (c.specs ? c.specs : "absent");
        }
    }
}

TEST(HtmlReport, HeaderWithoutModelAndCardsOfSmallRecords) {
    ProjectStatus s = empty_status();
    s.agent.active = "aider";
    s.progress = 100;
    s.severity_totals = {{"high", 2}, {"unknown", 1}};
    const std::string html = render_html_report(s, kTime);
    // With no model set, the header has no parenthesised model after the agent name.
    EXPECT_NE(html.find("Agente <b>aider</b> · perfil unknown · 0 tareas · 0 notas</div>"), std::string::npos);
    // A progress of 100 becomes the bar's full width.
    EXPECT_NE(html.find(R"(<i style="width:100%">)"), std::string::npos);
    EXPECT_NE(html.find(R"(<div class="l"><span class="high">2 high</span></div>)"), std::string::npos);
}

TEST(HtmlReport, FileUrls) {
    struct Case {
        const char* path;
        const char* url;
    };
    // Examples: "%" becomes "%25", so an existing "%20" becomes "%2520"; "ñ" stays unencoded; the
    // invalid byte becomes U+FFFD (EF BF BD).
    const Case cases[] = {
        {"/home/ana/mi repo/knowledge/findings/f-1.md", "file:///home/ana/mi%20repo/knowledge/findings/f-1.md"},
        {"/tmp/a#b?c.md", "file:///tmp/a%23b%3Fc.md"},
        {"/tmp/100%/ñandú.md", "file:///tmp/100%25/ñandú.md"},
        {"/tmp/f%20x.md", "file:///tmp/f%2520x.md"},
        {"/tmp/a(b).md", "file:///tmp/a%28b%29.md"},
        {"relativo/x.md", "file:///relativo/x.md"},
        {"C:\\proyectos\\mi repo\\f.md", "file:///C:/proyectos/mi%20repo/f.md"},
        {"", "file:///"},
        {"/tmp/\xff.md", "file:///tmp/\xEF\xBF\xBD.md"},
    };
    bool all_checked = true;
    for (const auto& c : cases) {
        // Only the invalid-byte case depends on the platform keeping any bytes in a path; the
        // other cases still run when it is skipped.
        if (std::string_view(c.path).find('\xff') != std::string_view::npos && !zorv::testing::paths_keep_any_bytes()) {
            all_checked = false;
            continue;
        }
        EXPECT_EQ(file_url(platform::path_from_utf8(c.path)), c.url) << c.path;
    }
    // Skipping after the checks have run reports the whole test as skipped while keeping any
    // failure found above.
    if (!all_checked) GTEST_SKIP() << zorv::testing::kUtf16Paths;
}

TEST(HtmlReport, EvidenceTargets) {
    struct Case {
        const char* evidence;
        const char* target;
    };
    // The split is at the last ":", so "docs/a:b.md:3" keeps its inner colon; the absolute "/etc"
    // path ignores the root "/r".
    const Case cases[] = {
        {"src/app.rs:10-20", "/r/src/app.rs"},
        {"src/lib.rs", "/r/src/lib.rs"},
        {"docs/a:b.md:3", "/r/docs/a:b.md"},
        {"/etc/app.toml:4", "/etc/app.toml"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(evidence_target("/r", c.evidence), std::filesystem::path(c.target)) << c.evidence;
}

// Every text of the project reaches the page escaped, wherever it is used.
TEST(HtmlReport, EveryInsertionPointIsEscaped) {
    // evil holds all five characters that html_escape replaces, and escaped is the same text after
    // the replacement.
    const std::string evil = "x<y&z\"w'v";
    const std::string escaped = "x&lt;y&amp;z&quot;w&#39;v";
    ProjectStatus s = empty_status();
    s.project.name = evil;
    s.project.root = "/r/" + evil;
    s.agent.active = evil;
    s.agent.model = evil;
    s.profile = evil;
    s.tasks = {task(evil, evil, evil, evil)};
    s.findings = {StatusFinding{"", evil, evil, evil, evil, {evil + ":3", "/abs/" + evil}, "/k/" + evil + ".md"}};
    s.notes = {note("feature", evil, evil, "k/" + evil + ".md"), note("module", evil, std::nullopt, evil)};
    s.features_without_tests = {evil};
    s.questions.agent = {{evil, evil}};
    s.questions.team = {evil};
    s.questions.faq = {{evil, evil, evil, "/f/" + evil}};
    const std::string html = render_html_report(s, kTime);
    // The raw text appears nowhere, so no insertion point skips escaping.
    EXPECT_EQ(html.find(evil), std::string::npos);
    EXPECT_EQ(html.find("<y"), std::string::npos);
    EXPECT_EQ(html.find("'v"), std::string::npos);
    const std::string checks[] = {
        "<title>" + escaped + " · velmora-doc</title>",
        "<h1>" + escaped + "</h1>",
        "Agente <b>" + escaped + "</b> (" + escaped + ") · perfil " + escaped + " ·",
        R"(<span class="pill )" + escaped + R"(">)" + escaped + "</span>",
        R"(<a href="file:///k/)" + escaped + R"(.md">)" + escaped + "</a></td><td>",
        R"(<a href="file:///r/)" + escaped + "/" + escaped + R"("><code>)" + escaped + ":3</code></a>",
        R"(<a href="file:///abs/)" + escaped + R"("><code>/abs/)" + escaped + "</code></a>",
        "<li><b>" + escaped + "</b>: " + escaped + "<br><code>zorv task answer " + escaped,
        "<li>" + escaped + "</li>",
        "<h3>" + escaped + "</h3><p>" + escaped + "</p>",
        R"(<a href="file:///f/)" + escaped + R"(">fuente</a>)",
        R"(<li><a href="file:///home/ana/mi%20proyecto/k/)" + escaped + R"(.md">)" + escaped +
            R"(</a> <span class="pill medium">sin tests</span></li>)",
        "<tr><td>" + escaped + "</td><td>" + escaped + R"(</td><td><span class="pill )" + escaped + R"(">)" + escaped +
            "</span></td><td>" + escaped + "</td></tr>",
    };
    for (const auto& check : checks) EXPECT_NE(html.find(check), std::string::npos) << check;
}

// Characters outside the five pass through as is, "ñ" included, and the apostrophe becomes the
// numeric reference &#39;.
TEST(HtmlReport, EscapeCharacters) { EXPECT_EQ(html_escape("a&<>\"'ñ"), "a&amp;&lt;&gt;&quot;&#39;ñ"); }

}  // namespace
}  // namespace zorv::report
