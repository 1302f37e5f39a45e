// The status pages and the dashboard as the site publishes them: the text of
// notes, tasks and agents they hold goes through the page rewrite of the
// copies, at the docs folder's root, with the site's own links kept.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/markdown_pages.hpp"
#include "report/status.hpp"
#include "site/page_rewrite.hpp"
#include "site/served_links.hpp"
#include "util/markdown_text.hpp"
#include "util/text_escape.hpp"

namespace zorv::site {
namespace {

namespace fs = std::filesystem;

const fs::path kRoot = "/home/ana/proyecto";

report::ProjectStatus base_status() {
    report::ProjectStatus s;
    s.project.name = "Demo";
    s.project.root = kRoot;
    s.project.knowledge = kRoot / "knowledge";
    s.agent.active = "claude";
    s.profile = "small";
    return s;
}

report::StatusFinding finding(std::string title, std::vector<std::string> sources = {}) {
    return {
        "f-001", std::move(title), "risk", "high", "open", std::move(sources), kRoot / "knowledge/findings/f-001.md"};
}

// The site as it stands on a first run: nothing on disk yet, the status
// pages and the finding's note page added as the site's preparation adds
// them.
ServedSite first_run_site(std::vector<std::string> excluded = {}) {
    ServedSite site;
    site.docs = "/nonexistent/docs";
    site.excluded = std::move(excluded);
    add_docs_pages(site, {"estado.md", "hallazgos.md", "preguntas.md", "index.md"});
    add_copied_pages(site, "wiki", {"findings/f-001"}, {"findings/f-001"});
    return site;
}

// The four texts rewritten as the site writes them, one reading and step by
// step, which must agree.
std::vector<std::string> site_pages(const report::ProjectStatus& status, const ServedSite& site) {
    const report::StatusPages pages = report::render_markdown_texts(status, "wiki", nullptr, &site.taken);
    const CopiedPages docs{"", {}, {}};
    std::vector<std::string> out;
    for (const auto& [key, text] : {std::pair<const char*, const std::string*>{"index", &pages.dashboard},
                                    {"estado", &pages.estado},
                                    {"hallazgos", &pages.hallazgos},
                                    {"preguntas", &pages.preguntas}}) {
        const PagePlace place{&docs, key, &site};
        const std::string once = rewrite_page(*text, {.place = place});
        EXPECT_EQ(once, rewrite_page(*text, {.place = place, .stepwise = true})) << *text;
        out.push_back(once);
    }
    return out;
}

// Whether a "<!--" that only white space separates from "@include:" is left
// in `text`: VitePress would put the named file into the page.
bool holds_armed_include(std::string_view text) {
    for (std::size_t at = text.find("<!--"); at != std::string_view::npos; at = text.find("<!--", at + 1)) {
        std::size_t after = at + 4;
        while (after < text.size() && (text[after] == ' ' || text[after] == '\t' || text[after] == '\n')) ++after;
        if (text.substr(after).starts_with("@include:")) return true;
    }
    return false;
}

TEST(StatusPageRewrite, OutsideTextActsNowhere) {
    enum class Field { FaqAnswer, TeamQuestion, AgentQuestion, FindingTitle, FindingSource };
    struct Case {
        Field field;
        const char* text;
        std::vector<const char*> absent;   // in no page
        std::vector<const char*> present;  // in the page that shows the text
    };
    const Case cases[] = {
        // Orders to put a file of the repository, or one outside it, into the page.
        {Field::FaqAnswer, "Ver `<!--@include: ../repo-secret.txt-->`", {}, {"<!--\u2060@include: ../repo-secret.txt"}},
        {Field::FaqAnswer, "```\n<!--@include: ../../secret.txt-->\n```", {}, {"<!--\u2060@include: ../../secret.txt"}},
        {Field::FaqAnswer, "<!-- @include: ../s.txt -->", {}, {}},
        {Field::FaqAnswer, "a\n\n<<< ../../secret.txt\n\n```\n<<< ../../secret.txt\n```", {"\n<<< "}, {}},
        {Field::TeamQuestion, "<!--@include: ../s.txt-->", {}, {}},
        {Field::AgentQuestion, "`<!--@include: ../s.txt-->`", {}, {}},
        {Field::FindingTitle, "t <!--@include: ../s.txt-->", {}, {}},
        {Field::FindingSource, "<!--@include: ../s.txt-->", {}, {"<!--\u2060@include: ../s.txt"}},
        // Attribute lists that would put attributes on the elements before them.
        {Field::TeamQuestion,
         "q **z**{onclick=alert(1)} *e*{.x #y}",
         {"{onclick", "{.x"},
         {"**z**&#123;onclick=alert(1)}", "*e*&#123;.x #y}"}},
        {Field::FaqAnswer, "**z**{onclick=alert(1)}", {"{onclick"}, {"&#123;onclick"}},
        {Field::AgentQuestion, "*e*{.x #y}", {"{.x"}, {"&#123;.x #y}"}},
        {Field::FindingTitle, "t{onclick=alert(1)}", {"{onclick"}, {"&#123;onclick"}},
        // A quote in a fenced block's info string, written into an attribute.
        {Field::FaqAnswer, "```a\"b\nx\n```", {"a\"b"}, {"```a&quot;b\n"}},
        // Template syntax and elements that run or load things.
        {Field::FaqAnswer, "{{ constructor.constructor('alert(1)')() }}", {"{{"}, {"&#123;&#123; constructor"}},
        {Field::TeamQuestion, "¿{{ x }}?", {"{{"}, {"&#123;&#123; x }}"}},
        {Field::FaqAnswer, "<script>alert(1)</script>", {"<script"}, {}},
        {Field::FaqAnswer, "<iframe src=\"https://e.x\"></iframe>", {"<iframe"}, {}},
        {Field::AgentQuestion, "¿<script>alert(1)</script>?", {"<script"}, {}},
        {Field::FindingTitle, "<iframe src=x>", {"<iframe"}, {}},
        {Field::FindingSource, "src/{{x}}.rs:1", {}, {"`src/{{x}}.rs:1`{v-pre}"}},
        // Links are judged as a note's: one to a page the site lacks becomes text.
        {Field::FaqAnswer, "[x](nada.md) y [s](/secreto)", {"](nada.md)", "](/secreto)"}, {}},
        {Field::AgentQuestion, "[e](estado.md) [j](javascript:alert(1))", {"javascript:alert(1))"}, {"[e](estado.md)"}},
    };
    for (const auto& c : cases) {
        report::ProjectStatus s = base_status();
        switch (c.field) {
            case Field::FaqAnswer:
                s.questions.faq = {{"¿Q?", c.text, "agente", kRoot / "knowledge/memory/q.md"}};
                break;
            case Field::TeamQuestion: s.questions.team = {c.text}; break;
            case Field::AgentQuestion: s.questions.agent = {{"T-001", c.text}}; break;
            case Field::FindingTitle: s.findings = {finding(c.text)}; break;
            case Field::FindingSource: s.findings = {finding("F", {c.text})}; break;
        }
        s.severity_totals = {{"high", s.findings.size()}};
        const ServedSite site = first_run_site();
        const std::vector<std::string> pages = site_pages(s, site);
        const std::string& shown =
            c.field == Field::FindingTitle || c.field == Field::FindingSource ? pages[2] : pages[3];
        for (const std::string& page : pages) {
            EXPECT_FALSE(holds_armed_include(page)) << c.text << "\n" << page;
            for (const char* absent : c.absent)
                EXPECT_EQ(page.find(absent), std::string::npos) << c.text << "\n" << page;
        }
        for (const char* present : c.present)
            EXPECT_NE(shown.find(present), std::string::npos) << c.text << "\n" << shown;
        // The site's own links stay, on a first run too.
        EXPECT_NE(pages[0].find("[Ver estado](/estado) · [Hallazgos](/hallazgos) · [Preguntas y FAQ](/preguntas)"),
                  std::string::npos)
            << pages[0];
        if (c.field == Field::FindingTitle || c.field == Field::FindingSource) {
            EXPECT_NE(pages[2].find("](/wiki/findings/f-001) | risk | open |"), std::string::npos) << pages[2];
        }
    }
}

// The site's own links lead to pages the site serves: a status page its
// configuration leaves out, or a note the copy does not publish, gets none.
TEST(StatusPageRewrite, OwnLinksOnlyToPagesTheSiteBuilds) {
    report::ProjectStatus s = base_status();
    s.findings = {finding("F")};
    s.severity_totals = {{"high", 1}};
    std::vector<std::string> pages = site_pages(s, first_run_site({"estado.md"}));
    EXPECT_NE(pages[0].find("Ver estado (`/estado`) · [Hallazgos](/hallazgos)"), std::string::npos) << pages[0];
    EXPECT_NE(pages[2].find("| [F](/wiki/findings/f-001) |"), std::string::npos) << pages[2];

    ServedSite unread;  // a `srcExclude` that could not be read: no page of the docs folder is known
    unread.excluded_unread = true;
    add_docs_pages(unread, {"estado.md", "hallazgos.md", "preguntas.md", "index.md"});
    EXPECT_TRUE(unread.pages.empty());
    pages = site_pages(s, unread);
    EXPECT_NE(pages[0].find("Ver estado (`/estado`) · Hallazgos (`/hallazgos`) · Preguntas y FAQ (`/preguntas`)"),
              std::string::npos)
        << pages[0];
    EXPECT_NE(pages[2].find("| F (`/wiki/findings/f-001`) |"), std::string::npos) << pages[2];
}

// The project's name heads the Estado page as plain text, which the
// rewrite leaves as it is: the page shows the name as written, whatever it
// holds.
TEST(StatusPageRewrite, TheProjectNameShowsAsWritten) {
    for (const char* name : {"<!--@include: ../SECRET.txt-->", "![a](../SECRET.txt) [r]: ../.env",
                             "x {onclick=alert(1)}", "Docs {#inicio}", "[m](/no-existe) [n](nada.md) [[nota]]",
                             "{{ 7*6 }} <script>x</script>", "::: `c` | a\nb", "Documentación ñandú"}) {
        report::ProjectStatus s = base_status();
        s.project.name = name;
        const std::string heading =
            "\n# Estado de " + util::markdown_literal_text(util::escape_control_and_zero_width_chars(name)) + "\n";
        EXPECT_NE(site_pages(s, first_run_site())[1].find(heading), std::string::npos) << name;
    }
}

}  // namespace
}  // namespace zorv::site
