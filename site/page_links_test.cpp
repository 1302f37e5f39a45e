// What a copied page keeps of its links, addresses, sources and front matter
// so that the site builds it: nothing that leads to a page the site lacks or
// to a file it does not hold.
#include <gtest/gtest.h>

#include <span>

#include "site/page_rewrite.hpp"
#include "util/slug.hpp"
#include "util/url_text.hpp"
#include "site/served_links.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/note_places.hpp"

namespace zorv::site {
namespace {

const std::vector<std::string> kNotes = {"notas/a", "notas/b c", "notas/C#", "notas/50% más", "otra/d", "index"};
const WikiLinkIndex kIndex = wiki_link_index({"modules/auth"});

TEST(PageLinksTest, LinksToPagesLeadToPagesTheCopyHolds) {
    const CopiedPages wiki{"wiki", {kNotes.begin(), kNotes.end()}};
    const PagePlace place{&wiki, "notas/a"};
    struct Case {
        const char* in;
        const char* out;
    };
    // clang-format off
    const Case cases[] = {
        {"[b](b%20c.md)",             "[b](b%20c.md)"},                  // a page the copy holds stays as written
        {"[b](./sub/../b%20c.md)",    "[b](./sub/../b%20c.md)"},
        {"[i](../index.md)",          "[i](../index.md)"},               // ".." to a page the copy holds
        {"[otra](inexistente.md)",    "otra (`inexistente.md`)"},        // no such note
        {"[o](otra/d.md)",            "o (`otra/d.md`)"},                // resolved from the page's folder
        {"[c](C%23.md)",              "[c](/wiki/notas/C~23)"},          // served under another name
        {"[m](50%25%20m%C3%A1s.md)",  "[m](/wiki/notas/50~25%20más)"},
        {"[m](50%.md)",               "m (`50%.md`)"},                   // a malformed escape leads nowhere
        {"[r](/guides/x)",            "[r](/guides/x)"},
        {"[t](#top)",                 "[t](#top)"},
        {"[w](https://e.x/a.md)",     "[w](https://e.x/a.md)"},
        {"[app](http://localhost:3000)", "app (`http://localhost:3000`)"},  // the build takes it for a page
        {"[app](HTTPS://LOCALHOST:8443/x)", "app (`HTTPS://LOCALHOST:8443/x`)"},
        {"[app](http://localhost/x)", "[app](http://localhost/x)"},      // without a port it is not checked
        {"`[x](inexistente.md)`",     "`[x](inexistente.md)`"},
        {"[c][(C%23.md) y](../a)",    "\\[c](C%23.md) y (`../a`)"},     // no link made of what was none
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(rewrite_relative_links(c.in, place), c.out) << c.in;
    // Without the copy's pages, a sibling page link stays as written.
    EXPECT_EQ(rewrite_relative_links("[otra](inexistente.md)"), "[otra](inexistente.md)");

    // Specs link to other specs by their page names.
    const CopiedPages specs{"specs", {"auth", "billing"}};
    EXPECT_EQ(rewrite_spec_page("[b](billing.md) [d](design.md)\n", PagePlace{&specs, "auth"}),
              "[b](billing.md) d (`design.md`)\n");
}

// A docs folder with pages of its own and the notes copied into `wiki`, one
// of them served under another name, and those of a folder whose name the
// site serves otherwise (".x" as "~2Ex").
class RelativeLinksTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* page : {"index.md", "guia/intro.md", "guia/index.md"})
            testing::write_text(tmp_.path() / page, "# x\n");
        site_ = served_site(tmp_.path());
        std::vector<std::optional<std::string>> pages;
        for (const auto& key : kKeys) pages.emplace_back(key == "Q+A" ? "~51~2B~41" : util::site_page_path(key));
        add_copied_pages(site_, "wiki", kKeys, pages);
        for (std::size_t i = 0; i < kKeys.size(); ++i) {
            wiki_.keys.insert(kKeys[i]);
            if (*pages[i] != kKeys[i]) wiki_.renamed.emplace(kKeys[i], *pages[i]);
        }
    }
    std::string rewritten(const char* key, std::string_view text) {
        return rewrite_relative_links(text, PagePlace{&wiki_, key, &site_});
    }
    struct Case {
        const char* in;
        const char* out;
    };
    // A note at "modulos/x/a" holding `in` (at the place named `where`) has
    // its links written as `out`, and both readings of it write the same.
    void expect_links(const char* where, const std::string& in, const std::string& out) {
        const PagePlace place{&wiki_, "modulos/x/a", &site_};
        EXPECT_EQ(rewrite_relative_links(in, place), out) << where << ":\n" << in;
        std::vector<std::string> unresolved;
        EXPECT_EQ(rewrite_wiki_page(in, {}, unresolved, place), rewrite_wiki_page_stepwise(in, {}, unresolved, place))
            << where << ":\n"
            << in;
    }
    // Both readings of a note at "modulos/x/a" write each case's `in` as its `out`.
    void expect_pages(std::span<const Case> cases, const WikiLinkIndex& index = {}) {
        const PagePlace place{&wiki_, "modulos/x/a", &site_};
        for (const auto& c : cases) {
            std::vector<std::string> unresolved;
            EXPECT_EQ(rewrite_wiki_page(c.in, index, unresolved, place), c.out) << c.in;
            EXPECT_EQ(rewrite_wiki_page_stepwise(c.in, index, unresolved, place), c.out) << c.in;
        }
    }
    const std::vector<std::string> kKeys = {"modulos/x/a", "modulos/x/b", "modulos/destino", "glosario/termino", "Q+A",
                                            ".x/a",        ".x/b"};
    testing::TempDir tmp_;
    ServedSite site_;
    CopiedPages wiki_{"wiki", {}};
};

TEST_F(RelativeLinksTest, ARelativeLinkStaysWhereItLeadsToAPageTheSiteServes) {
    // clang-format off
    const Case cases[] = {
        {"[up](../destino.md)",                 "[up](../destino.md)"},
        {"[part](b.md#part)",                   "[part](b.md#part)"},
        {"[x](../../glosario/termino.md#uso)",  "[x](../../glosario/termino.md#uso)"},
        {"[t](./b.md \"Título\")",              "[t](./b.md \"Título\")"},
        {"[q](b.md?v=1#p) [h](b.html) [c](b)",  "[q](b.md?v=1#p) [h](b.html) [c](b)"},  // as the dead-link check reads them
        {"[g](../../../guia/intro.md#paso)",    "[g](../../../guia/intro.md#paso)"},    // a page of the docs folder
        {"[i](../../../) [j](../../../index.md)", "[i](../../../) [j](../../../index.md)"},
        {"[gu](../../../guia) [gx](../../../guia#x)", "[gu](/guia/) [gx](/guia/#x)"},    // a folder's index, its "/" added
        {"[gi](../../../guia/)",                "[gi](../../../guia/)"},
        {"[qa](../../Q+A.md#x)",                "[qa](/wiki/~51~2B~41#x)"},             // served under another name
        {"[qa](../../Q%2BA.md \"t\")",          "[qa](/wiki/~51~2B~41 \"t\")"},
        {"[n](../nada.md#uso)",                 "n (`../nada.md#uso`)"},                 // no such page
        {"[g](../../../guia/nada.md)",          "g (`../../../guia/nada.md`)"},
        {"[f](../../../../fuera.md)",           "f (`../../../../fuera.md`)"},           // above the docs folder
        {"[s](b%2F..%2Fb.md) [d](%2E%2E/destino.md)", "s (`b%2F..%2Fb.md`) d (`%2E%2E/destino.md`)"},
        {"[e](a//b.md) [k](b\\.md)",            "e (`a//b.md`) [k](b\\.md)"},          // read apart by the browser; an escape undone
        {"[k](b\\&.md) [l](b&amp;.md)",          "k (`b\\&.md`) l (`b&amp;.md`)"},       // no page "b&", a reference
        {"![i](b.md)",                          "![i](b.md)"},                          // images as before
        {"![i](#x) [l](#x)",                    "!i (`#x`) [l](#x)"},                   // no file: the build would load "./#x"
        {"[r]: ../destino.md#a",                "[r]: ../destino.md#a"},                // reference definitions alike
        {"[r]: ../nada.md#a",                   "[r]: #"},                             // one leading nowhere
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(rewritten("modulos/x/a", c.in), c.out) << c.in;
    // From a page served in another folder than its source's, a link that
    // reads the same from there stays; one that does not is led to the page.
    EXPECT_EQ(rewritten(".x/a", "[b](b.md#p) [d](../modulos/destino.md)"), "[b](b.md#p) [d](/wiki/modulos/destino.md)");
}

// A target over a line break is read as the one-line form: what the site
// cannot serve becomes text as on one line, what it serves stays as written.
TEST_F(RelativeLinksTest, ATargetOverALineBreakIsJudgedAsOnOneLine) {
    // clang-format off
    const Case cases[] = {
        {"A ![a](x.jpg\n)\n",            "A !a (`x.jpg`)\n"},
        {"[r](a b ![i](j.png\n)\n",      "[r](a b !i (`j.png`)\n"},          // after brackets read as no link
        {"> [r](a\n> b ![i](j.png\n> )\n", "> [r](a\n> b !i (`j.png`)\n"},
        {"[a](x.md \"t\"\n) y\n",        "a (`x.md \"t\"`) y\n"},
        {"[a](x.md\n  'el t') y\n",      "a (`x.md 'el t'`) y\n"},
        {"[a](\nx.md)\n",                "a (`x.md`)\n"},
        {"[a](x.md \"un\r\ntítulo\")\n",  "a (`x.md \"un título\"`)\n"},
        {"> [a](x.md\n> )\n",            "> a (`x.md`)\n"},
        {"- [a](x.md\n  )\n",            "- a (`x.md`)\n"},
        {"[a](\nx.md\n\"t\"\n) y\n",      "a (`x.md \"t\"`) y\n"},             // a line break at each place it may be
        {"[a](x.md \"t\\\\\"\n)\n",         "a (`x.md \"t\\\\\"`)\n"},
        {"[a\nb](x.md\n)\n",             "a\nb (`x.md`)\n"},                  // a label begun on a line before
        {"[`a`](x.md\n)\n",              "`a` (`x.md`)\n"},                   // or before a code span
        {"a](x.md\n)\n",                 "a](x.md\n)\n"},                    // no label: no link
        {"[a](b.md \"t\"\n)\n",          "[a](b.md \"t\"\n)\n"},              // served: as written
        {"[a](x\ny.md)\n",               "[a](x\ny.md)\n"},                  // no link: the destination breaks
        {"[a](x.md\n\n)\n",              "[a](x.md\n\n)\n"},                 // nor over a blank line
        {"[a](x.md\ntexto)\n",           "[a](x.md\ntexto)\n"},              // nor with no title after it
        {"[a](x.md \"a\nb\" \"c\")\n",     "[a](x.md \"a\nb\" \"c\")\n"},        // nor with two titles
        {"[a](x.md \"t\\\"\n)\n",           "[a](x.md \"t\\\"\n)\n"},             // nor with its title unclosed
    };
    // clang-format on
    for (const auto& c : cases) {
        EXPECT_EQ(rewritten("modulos/x/a", c.in), c.out) << c.in;
        std::vector<std::string> unresolved;
        const PagePlace place{&wiki_, "modulos/x/a", &site_};
        EXPECT_EQ(rewrite_wiki_page(c.in, {}, unresolved, place),
                  rewrite_wiki_page_stepwise(c.in, {}, unresolved, place))
            << c.in;
    }
}

// Brackets whose target the site's reader reads as no link ("[a](b c",
// "[a](b c d)", a title unclosed or followed by more) are no link of the
// copy either: the images and links after their "(" are judged as the
// reader reads them, each on its own. One the copy writes as text is
// written whole. A title may hold a "(" or ")" of its own.
TEST_F(RelativeLinksTest, ATargetTheSiteReadsAsNoLinkHidesNoImageAfterIt) {
    // clang-format off
    const Case cases[] = {
        {"[r](a b ![i](j.png)",                        "[r](a b !i (`j.png`)"},               // no ")" closes it
        {"[r]( ::: raw ![i](j.png) y",                 "[r]( ::: raw !i (`j.png`) y"},
        {"](x y ![i](j.png)",                          "](x y !i (`j.png`)"},                 // no label
        {"[r](https://e.org/x y ![i](j.png))",         "[r](https://e.org/x y !i (`j.png`))"}, // kept as written
        {"[r](#x (t![i](j.png)))",                     "[r](#x (t!i (`j.png`)))"},            // "(" in a "(…)" title
        {"[r](#x \"t\" u ![i](j.png))",                "[r](#x \"t\" u !i (`j.png`))"},       // more after the title
        {"[r](java\tscript:x ![i](j.png)) c",          "r (`java\tscript:x ![i](j.png)`) c"}, // made text, whole
        {"![a](../../canary.js \"t(\" ) b",            "!a (`../../canary.js \"t(\" `) b"},   // the title's "(" is its own
        {"[a](https://e.org/x \"t)\") ![i](j.png)",    "[a](https://e.org/x \"t)\") !i (`j.png`)"},
        {"[g](/guia/intro \"(t\") [h](/guia/intro (t))", "[g](/guia/intro \"(t\") [h](/guia/intro (t))"},
        // A "|" a table's row may end a cell at: what it holds is its own.
        {"[r](a b ![i](j.png) | [a](zz \"t)\") x",       "[r](a b !i (`j.png`) | a (`zz \"t)\"`) x"},
    };
    // clang-format on
    for (const auto& c : cases) {
        for (const auto& where : testing::kNotePlaces) {
            const std::string in = testing::at_place(where, c.in);
            const std::string out = testing::at_place(where, c.out);
            expect_links(where.name, in, out);
        }
    }
}

// A link made text after brackets ("![r][a](u)") takes its label away from
// them: they would read as a use of the reference they name, an image of a
// definition the copy leaves leading nowhere among them. Their "[" is
// escaped: they read as text, as in the note, and leave no "![" open that a
// "](" after them would close.
TEST_F(RelativeLinksTest, BracketsBeforeALinkMadeTextStayText) {
    // clang-format off
    const Case cases[] = {
        {"x ![r][a](u) y\n\n[r]: ../../CANARY\n",              "x !\\[r]a (`u`) y\n\n[r]: #\n"},
        {"- x ![r][{{x}}](u)\n- > [r]: ../../CANARY\n",        "- x !\\[r]&#123;&#123;x}} (`u`)\n- > [r]: #\n"},
        {"[r][a](u)\n\n[r]: /guia/intro\n",                    "\\[r]a (`u`)\n\n[r]: /guia/intro\n"},
        {"![r\\\\][a](u) ![s\\][b](u)\n\n[r]: ../../CANARY\n",  "!\\[r\\\\]a (`u`) ![s\\]b (`u`)\n\n[r]: #\n"},
        {"![r][a](/guia/intro)\n\n[r]: ../../CANARY\n",        "![r][a](/guia/intro)\n\n[r]: #\n"},  // a link kept
        // Brackets the escaped ones followed stay text in turn.
        {"x ![r][b][a](u) y\n\n[r]: ../../CANARY\n",           "x !\\[r]\\[b]a (`u`) y\n\n[r]: #\n"},
        {"![r][{{x}ia/x)][a][s]( y\n- >\t[s]: ../../CANARY\n",
         "!\\[r]\\[&#123;&#123;x}ia/x)]a (`../../CANARY`)( y\n- >\t[s]: #\n"},
        // Inside another link's label, as a status page puts a title: no "![" is left open.
        {"[x ![r][a](<{{x}}>)](/guia/intro)\n",               "[x !\\[r]a (`<{{x}}>`{v-pre})](/guia/intro)\n"},
    };
    // clang-format on
    expect_pages(cases);
}

// A reference definition the site cannot serve stays a definition, leading
// nowhere ("#"): it shows nothing, as the note's does, and the lines after
// it read as they read after the note's (code stays code, a paragraph its
// own, an underline no heading's), in quotes and list items too. A line of
// a paragraph shaped as one stays in its paragraph, as text.
TEST_F(RelativeLinksTest, ADefinitionLeadingNowhereStaysADefinition) {
    // clang-format off
    const Case cases[] = {
        {"[a]: /u\n    [b]: /v {x}\n",           "[a]: #\n    [b]: /v {x}\n"},
        {"[a]: /u\n    code\n",                  "[a]: #\n    code\n"},
        {"[a]: /u\ntexto\n",                     "[a]: #\ntexto\n"},
        {"[a]: /u\n===\n",                       "[a]: #\n===\n"},
        {"[a]: /u\n|---|\n",                     "[a]: #\n|---|\n"},
        {"[a]: /u\n| x | y |\n|---|---|\n",      "[a]: #\n| x | y |\n|---|---|\n"},
        {"[a]: /u\n[b]: /v\ntexto\n",            "[a]: #\n[b]: #\ntexto\n"},
        {"[a]: /u\n[b]: #x\ntexto\n",            "[a]: #\n[b]: #x\ntexto\n"},
        {"[b]: #x\n[a]: /u\ntexto\n",            "[b]: #x\n[a]: #\ntexto\n"},
        {"otro\n\n[a]: /u\ntexto\n",             "otro\n\n[a]: #\ntexto\n"},
        {"> [a]: /u\n>     code\n",              "> [a]: #\n>     code\n"},
        {"> [a]: /u\ntexto\n",                   "> [a]: #\ntexto\n"},
        {"> [a]: /u\r\n> texto\r\n",             "> [a]: #\r\n> texto\r\n"},
        {"- x\n\n  [a]: /u\n      code\n",       "- x\n\n  [a]: #\n      code\n"},
        {"- x\n\n  > [a]: /u\n  >     code\n",   "- x\n\n  > [a]: #\n  >     code\n"},
        {"[a]:\n/u\n    code\n",                 "[a]:\n\\#\n    code\n"},          // its destination on the next line
        {"[a]: /u \"t\nu\"\ntexto\n",            "[a]: # \"t\nu\"\ntexto\n"},    // its title over lines
        {"[a]: /u\n\n    code\n",                "[a]: #\n\n    code\n"},
        {"> [a]: /u\n>\n> texto\n",              "> [a]: #\n>\n> texto\n"},
        {"[a]: /u",                              "[a]: #"},
        // No definition: a line of a paragraph, whose brackets show.
        {"otro\n[a]: /u\ntexto\n",               "otro\n\\[a\\]: `/u`\ntexto\n"},
        // No definition: a destination whose "<" the copy writes as a
        // reference (or an autolink's, as a link) would make one; its ":"
        // is escaped, and its uses stay text.
        {"[k]: <>/k.env\n\n![k]\n",             "[k]\\: &lt;>/k.env\n\n![k]\n"},
        {"- [k]: <>/k.env \"t\"\n\n![k]\n",      "- [k]\\: &lt;>/k.env \"t\"\n\n![k]\n"},
        {"> [k]: <a\n\n![k]\n",                 "> [k]\\: &lt;a\n\n![k]\n"},
        {"::: tip\n[k]: <a<b>\n:::\n\n![k]\n",   "::: tip\n[k]\\: &lt;a&lt;b>\n:::\n\n![k]\n"},
        {"[k]:\n<>/k.env\n\n![k]\n",            "[k]\\:\n&lt;>/k.env\n\n![k]\n"},
        {"[k]: <{{x}}&>/k.env\n\n![k]\n",       "[k]\\: &lt;&#123;&#123;x}}&>/k.env\n\n![k]\n"},
        {"[k]: <a\\>/k.env\n\n![k]\n",          "[k]\\: &lt;a\\>/k.env\n\n![k]\n"},
        {"[k]: <https://e.org/{{x}}>/k.env\n\n![k]\n",
         "[k]\\: [https://e.org/&#123;&#123;x}}](https://e.org/%7B%7Bx%7D%7D)/k.env\n\n![k]\n"},
        {"| [k]: <>/k.env |\n|---|\n\n![k]\n",    "| [k]: &lt;>/k.env |\n|---|\n\n![k]\n"},
        {"texto\n[k]: <>/k.env\n\n![k]\n",       "texto\n[k]\\: &lt;>/k.env\n\n![k]\n"},
        {"[k]: <>/k.env\n\n[k]\n\n[k]: /guia/intro\n", "[k]\\: &lt;>/k.env\n\n[k]\n\n[k]: /guia/intro\n"},  // "[k]" a use still,
    };
    // clang-format on
    expect_pages(cases);
}

// A definition the site cannot serve is written leading to "#": every use
// of it, a link's or an image's, wherever the site's reader finds one, is
// text first, for an image of "#" would load "./#" as a file of the page's
// folder and stop the build.
TEST_F(RelativeLinksTest, EveryUseOfADefinitionLeadingNowhereIsText) {
    // clang-format off
    const Case cases[] = {
        {"![a][r] [b][r]\n\n[r]: http://localhost:3000/x.png\n",
         "!a (`http://localhost:3000/x.png`) b (`http://localhost:3000/x.png`)\n\n[r]: #\n"},
        {"![a][r] ![r] ![r][]\n\n[r]: /u.png\n",
         "!a (`/u.png`) !r (`/u.png`) !r (`/u.png`)\n\n[r]: #\n"},
        {"| ![a][r] | <span title=\"]\">![R]</span> |\n|---|---|\n\n[r]: /u.png\n",
         "| !a (`/u.png`) | <span title=\"]\">!R (`/u.png`)</span> |\n|---|---|\n\n[r]: #\n"},
        {"> ![a\n> b][r] [![a][r]](https://e.org)\n\n[r]: /u.png\n",
         "> !a\n> b (`/u.png`) [!a (`/u.png`)](https://e.org)\n\n[r]: #\n"},
        {"![a][r]\n\n[r]: #x\n",                 "!a (`#x`)\n\n[r]: #\n"},     // an image of a fragment
        // Labels matched as the site's reader matches them.
        {"![a][\u03D0] ![b][STRASSE] ![c][r\uFEFF]\n\n[\u03B2]: #x\n[stra\u00DFe]: /u.png\n[r]: #y\n",
         "!a (`#x`) !b (`/u.png`) !c (`#y`)\n\n[\u03B2]: #\n[stra\u00DFe]: #\n[r]: #\n"},
        {"![a][\u017F] [l][r] [m][r\u0085] ![s][ ]\n\n[s]: #x\n[r]: #y\n[ ]: #z\n",
         "!a (`#x`) [l][r] [m][r\u0085] ![s][ ]\n\n[s]: #\n[r]: #y\n[ ]: #z\n"},
        // An image's label a newer reader may match otherwise (a code point
        // of no character yet) may be of any definition.
        {"[l][r] ![a][\U000E0080]\n\n[r]: #x\n",  "[l](#x) ![a][\U000E0080]\n\n[r]: #\n"},
        // A "]" in the label's code or tag: the label is an image's still.
        {"![`]`][r] [`]`][q]\n\n[r]: #x\n[q]: #y\n", "!`]` (`#x`) [`]`][q]\n\n[r]: #\n[q]: #y\n"},
        {"![<b title=\"]\">a</b>][r]\n\n[r]: #x\n",  "![<b title=\"]\">a</b>\\](#x)\n\n[r]: #\n"},  // no image
        {"[`a`](#x) ![`a`](#x)\n",              "[`a`](#x) !`a` (`#x`)\n"},
        // An image of another site only by "http(s)://" or "//" as written.
        {"![a](ftp://x/a.png) ![b](mailto:b.png) ![c](HTTPS://e.org/c.png) ![d](https://e.org/d.png)\n",
         "!a (`ftp://x/a.png`) !b (`mailto:b.png`) !c (`HTTPS://e.org/c.png`) ![d](https://e.org/d.png)\n"},
        // A heading's line ends its labels: "[}" there is text.
        {"## Uno ![o][}\n] x\n\n[o]: /u.png\n",  "## Uno !o (`/u.png`)[} {#uno-o}\n] x\n\n[o]: #\n"},
        // A label after it that no "]" closes in its paragraph: "![r]" is the use.
        {"![r][x\n- [r]: ../destino.md\ny]\n",     "!r (`../destino.md`)[x\n- [r]: #\ny]\n"},
        // A lone "\r" ends a line as "\n" does: the definition's, its title's, a label's.
        {"[r]:\r~\n\n![r]\n",                   "[r]:\n\\#\n\n!r (`~`)\n"},
        {"- [r]:\r  ~\n\n![r]\n",               "- [r]:\n  \\#\n\n!r (`~`)\n"},
        {"> [r]:\r> ~\r\r![r]\r",                "> [r]:\n> \\#\n\n!r (`~`)\n"},
        {"[r]: ~\r\"t\"\n\n![r]\n",              "[r]: #\n\"t\"\n\n!r (`~`)\n"},
        {"[r\rs]: ~\n\n![r\rs]\n",               "[r\ns]: #\n\n!r\ns (`~`)\n"},
    };
    // clang-format on
    expect_pages(cases);
}

// The label of a link made text was read on its own: its emphasis marks
// paired only among themselves. One left over is escaped, so that it pairs
// with no mark of the text around it; pairs of its own stay emphasis.
TEST_F(RelativeLinksTest, ALabelMadeTextKeepsItsEmphasisToItself) {
    struct Case {
        const char* in;
        const char* out;
    };
    // clang-format off
    const Case cases[] = {
        {"[a*b](../x.rs) [c*d](../y.rs)\n",   "a\\*b (`../x.rs`) c\\*d (`../y.rs`)\n"},
        {"[7*6](u) y ![7*6](i.png)\n",        "7\\*6 (`u`) y !7\\*6 (`i.png`)\n"},
        {"[_a](../x.rs)_ b\n",                "\\_a (`../x.rs`)_ b\n"},
        {"[*a*](../x.rs) *b\n",               "*a* (`../x.rs`) *b\n"},
        {"[**a** c_d](../x.rs)\n",            "**a** c\\_d (`../x.rs`)\n"},
        {"[a\\*b](../x.rs) *c\n",             "a\\*b (`../x.rs`) *c\n"},
        {"[a*b](../destino.md) c*\n",         "[a*b](../destino.md) c*\n"},   // a link still: as written
    };
    // clang-format on
    const PagePlace place{&wiki_, "modulos/x/a", &site_};
    for (const auto& c : cases) {
        std::vector<std::string> unresolved;
        EXPECT_EQ(rewrite_wiki_page(c.in, {}, unresolved, place), c.out) << c.in;
        EXPECT_EQ(rewrite_wiki_page_stepwise(c.in, {}, unresolved, place), c.out) << c.in;
    }
}

// A reference definition is judged wherever the site's reader reads one:
// in a list item (on its first line too), after a quote's ">" and a tab,
// in a container, with escaped brackets in its label, with its label over
// lines. Where the site serves no such file it leads nowhere, and its uses
// ("![a][r]", "[r]", "![r][]") read as links made text.
TEST_F(RelativeLinksTest, DefinitionsAreJudgedWhereverTheSiteReadsThem) {
    // clang-format off
    const Case cases[] = {
        {"- [r]: ../../.env?raw\n\n![a][r]\n",          "- [r]: #\n\n!a (`../../.env?raw`)\n"},
        {"1. [r]: ../../.env?raw\n\n![r][]\n",          "1. [r]: #\n\n!r (`../../.env?raw`)\n"},
        {"10) [r]: ../../.env?raw\n\n[r]\n",             "10) [r]: #\n\nr (`../../.env?raw`)\n"},
        {"- a\n  - [r]: x.json\n",                       "- a\n  - [r]: #\n"},
        {"- - [r]: x.json\n",                            "- - [r]: #\n"},
        {"> - [r]: x.json\n",                            "> - [r]: #\n"},
        {"- > [r]: x.json\n",                            "- > [r]: #\n"},
        {"Texto\n- [r]: x.json\n",                       "Texto\n- [r]: #\n"},
        {"::: tip\n- [r]: x.json\n:::\n",                "::: tip\n- [r]: #\n:::\n"},
        {"::: tip\n[r]: x.json\n:::\n\n![a][r]\n",       "::: tip\n[r]: #\n:::\n\n!a (`x.json`)\n"},
        {"Texto\n::: details Ver\n[r]: x.json\n:::\n[r]\n", "Texto\n::: details Ver\n[r]: #\n:::\nr (`x.json`)\n"},
        {"::: tip\nx\n:::\n[r]: x.json\n",                "::: tip\nx\n:::\n[r]: #\n"},
        {"-\t[r]: x.json\n",                             "-\t[r]: #\n"},
        {">\t[r]: x.json\n",                             ">\t[r]: #\n"},
        {"> >\t[r]: x.json\n",                           "> >\t[r]: #\n"},
        {"[a\\]b]: x.json\n\n![a][a\\]b]\n",            "[a\\]b]: #\n\n!a (`x.json`)\n"},
        {"[a\\[b]: x.json\n",                            "[a\\[b]: #\n"},
        {"[a\\[b]: x.json\n\n![a\\[b]\n",                "[a\\[b]: #\n\n!a\\[b (`x.json`)\n"},
        {"[a\\]]: x.json\n",                             "[a\\]]: #\n"},
        // A label is white space alone only by JavaScript's: "\u0085" is none.
        {"[\u0085]: x.json\n\n![a][\u0085]\n",              "[\u0085]: #\n\n!a (`x.json`)\n"},
        {"[\u00A0\uFEFF]: x.json\n",                      "[\u00A0\uFEFF]: x.json\n"},
        {"[a\nb]: x.json\n\n![a][a b]\n",               "[a\nb]: #\n\n!a (`x.json`)\n"},
        {"[a\r\nb]: x.json\r\n",                         "[a\r\nb]: #\r\n"},
        {"[\na]: x.json\n",                              "[\na]: #\n"},
        {"- [a\n  b]: x.json\n",                         "- [a\n  b]: #\n"},
        {"> [a\n> b\n> c]: x.json\n> texto\n",           "> [a\n> b\n> c]: #\n> texto\n"},
        {"* [r]:\n  x.json\n",                           "* [r]:\n  \\#\n"},    // its destination on the next line
        {"> [r]:\n> x.json\n",                           "> [r]:\n> \\#\n"},
        {"- [r]: <x.json> \"t\"\n",                       "- [r]: # \"t\"\n"},
        // Served: as written, or led to the page's served name.
        {"- [r]: ../destino.md\n",                       "- [r]: ../destino.md\n"},
        {"[a\nb]: ../destino.md\n\n[x][a b]\n",          "[a\nb]: ../destino.md\n\n[x][a b]\n"},
        {"> [a\n> b]: ../../Q+A.md\n",                    "> [a\n> b]: /wiki/~51~2B~41\n"},
        {"* [r]:\n  ../../Q+A.md\n",                     "* [r]:\n  /wiki/~51~2B~41\n"},
        // An autolink's "<" opens a destination there: no link of text.
        {"[r]: <https://e.org/{{x}}>\n\n![r]\n",         "[r]: <https://e.org/&#123;&#123;x}}>\n\n![r]\n"},
        {"> [r]:\n> <https://e.org/{{x}}>\n\n![r]\n",    "> [r]:\n> <https://e.org/&#123;&#123;x}}>\n\n![r]\n"},
        {"[r]: <https://e.org/a> \"[t](x.rs)\"\n",        "[r]: <https://e.org/a> \"[t](x.rs)\"\n"},
        // No definition: a label that closes on no line, or is no label.
        {"[a\nb] texto\n",                               "[a\nb] texto\n"},
        {"[a\n[b]: x.json\n",                            "[a\n\\[b\\]: `x.json`\n"},
        // No container of the site's, or a closing line of none open: a line of a paragraph.
        {"::: nota\n[r]: x.json\n",                      "::: nota\n\\[r\\]: `x.json`\n"},
        {"x\n:::\n[r]: x.json\n",                         "x\n:::\n\\[r\\]: `x.json`\n"},
    };
    // clang-format on
    expect_pages(cases);
    // A NUL is U+FFFD to the site's reader: one more character of a
    // destination. The copy's reader reads no definition there, and writes
    // the line as text.
    const std::string nul("- [k]: .\0\0 \"t\"\n\n![k]\n", 21);
    const std::string nul_out("- \\[k\\]: `.\0\0` \"t\"\n\n![k]\n", 25);
    const PagePlace place{&wiki_, "modulos/x/a", &site_};
    std::vector<std::string> unresolved;
    EXPECT_EQ(rewrite_wiki_page(nul, {}, unresolved, place), nul_out);
    EXPECT_EQ(rewrite_wiki_page_stepwise(nul, {}, unresolved, place), nul_out);
}

// After reference definitions, a line indented four columns past the text
// of their container is code to the site's reader, where a CommonMark
// reader takes it into the definitions' paragraph: the copy reads it as
// code too (util::read_markdown), and it stays as written, whatever the
// definitions' own indentation and whether they stay or lead nowhere.
TEST_F(RelativeLinksTest, CodeBelowADefinitionStaysCode) {
    // clang-format off
    const Case cases[] = {
        {"[a]: ../destino.md\n    {{ x }} <b>\n",          "[a]: ../destino.md\n<div v-pre>\n\n    {{ x }} <b>\n</div>\n"},
        {"[a]: ../destino.md\r\n    x\r\n    y\r\nz\r\n",   "[a]: ../destino.md\r\n    x\r\n    y\r\nz\r\n"},
        {"[a]: ../destino.md\n[b]: #x\n    [c]: x.json\n", "[a]: ../destino.md\n[b]: #x\n    [c]: x.json\n"},
        {"[a]: https://e.com/a\n [b]: https://e.com/b\n   [c]: https://e.com/c\n    [js]: https://e.com/js {MD044}\n",
         "[a]: https://e.com/a\n [b]: https://e.com/b\n   [c]: https://e.com/c\n    [js]: https://e.com/js {MD044}\n"},
        {"[a]: /u\n [b]: /v\n   [c]: /w\n    [js]: /x {MD044} <b>\n",
         "[a]: #\n [b]: #\n   [c]: #\n    [js]: /x {MD044} <b>\n"},
        {"   [a]: #x\n    <b> [[auth]] {y}\n",           "   [a]: #x\n    <b> [[auth]] {y}\n"},
        {"- x\n\n  [a]: #x\n      <b>\n",                "- x\n\n  [a]: #x\n      <b>\n"},
        {"- x\n\n   [a]: #x\n      <b>\n",               "- x\n\n   [a]: #x\n      <b>\n"},
        {"> [a]: #x\n>     <b>\n",                       "> [a]: #x\n>     <b>\n"},
        {"[a]:\n  #x\n    <b>\n",                        "[a]:\n  #x\n    <b>\n"},
        {"[a]: #x \"t\"\n    <b>\n",                      "[a]: #x \"t\"\n    <b>\n"},
        {"[a]: #x\n\"t\nu\"\n    <b>\n",                    "[a]: #x\n\"t\nu\"\n    <b>\n"},   // its title on the lines below
        {"- [a]:\n  #x\n  'u'\n      <b>\n",              "- [a]:\n  #x\n  'u'\n      <b>\n"},
        {">\t[a]: #x\n>     <b>\n",                       ">\t[a]: #x\n>     <b>\n"},     // four past the quote's text
        {"> [a\n> b]: #x\n>     <b>\n",                   "> [a\n> b]: #x\n>     <b>\n"},
        // A line going on lazily after a quote's definition is none of the
        // quote's: indented, it is code outside it.
        {"> [a]: #x\n    <b>\n",                        "> [a]: #x\n    <b>\n"},
        // Not code: less indented (an HTML block shown as its source).
        {"[a]: #x\n   <b>\n",                           "[a]: #x\n```\n   <b>\n```\n"},
    };
    // clang-format on
    expect_pages(cases, kIndex);
}

// A link the site cannot serve reads as its label followed by its address,
// however its label is written: over code spans and lines, its brackets
// go as they go from a plain label, the code staying code. A label holding
// a link is none (the reader makes no link of it), and keeps its brackets.
TEST_F(RelativeLinksTest, ALabelOverCodeOrLinesReadsAsAPlainOnesDoes) {
    // clang-format off
    const Case cases[] = {
        {"Ver [`cfg`](/guide/x) y [plain](/guide/x).\n",  "Ver `cfg` (`/guide/x`) y plain (`/guide/x`).\n"},
        {"[usa `a` y `b`](/guide/x)\n",                    "usa `a` y `b` (`/guide/x`)\n"},
        {"[a `b`\nc](/guide/x) d\n",                       "a `b`\nc (`/guide/x`) d\n"},
        {"> [`a`\n> b](/guide/x)\n",                       "> `a`\n> b (`/guide/x`)\n"},
        {"![`a`](/nada.png)\n",                           "!`a` (`/nada.png`)\n"},
        {"[x [`a`](/guide/x)](/guide/y)\n",                "[x `a` (`/guide/x`)\\](/guide/y)\n"},
        {"[[a](../destino.md) `b`](/guide/y)\n",          "[[a](../destino.md) `b`\\](/guide/y)\n"},
        {"\\[`a`](/guide/x)\n",                           "\\[`a`\\](/guide/x)\n"},   // no label: as before
        {"\\[a](/guide/x)\n",                             "\\[a\\](/guide/x)\n"},
        // An escaped "[" is the label's text, not its opening.
        {"![a\\[b](/nada.png)\n",                        "!a\\[b (`/nada.png`)\n"},
        {"[a\\[b](/guide/x) y [c\\\\[d](/guide/x)\n",      "a\\[b (`/guide/x`) y [c\\\\d (`/guide/x`)\n"},
        {"[`a`](../destino.md)\n",                        "[`a`](../destino.md)\n"},  // served: as written
    };
    // clang-format on
    expect_pages(cases);
}

// A link the site cannot serve reads as its label and its target wherever
// it stands, however its label is written (code alone, words and code, an
// image's text holding code, over lines), and so does a use of a reference
// whose definition leads where the site serves nothing (full, collapsed or
// shortcut, its label holding code or not): the definition stays one,
// leading nowhere, and shows nothing.
TEST_F(RelativeLinksTest, ALinkTheSiteCannotServeReadsAsTextWhereverItStands) {
    struct Form {
        const char* in;
        const char* out;
        bool references = false;  // the definitions below follow the place
    };
    // clang-format off
    const Form forms[] = {
        {"[`src/main.rs`](../../src/main.rs) — entry",   "`src/main.rs` (`../../src/main.rs`) — entry"},
        {"[Nesting selector `&`](../sel) words",         "Nesting selector `&` (`../sel`) words"},
        {"![the `x` pic](falta.png) img",                "!the `x` pic (`falta.png`) img"},
        {"![a [b] c](falta.png) img",                    "!a [b] c (`falta.png`) img"},     // brackets paired inside
        {"[a [b] (c)](../x.rs) d",                       "a [b] (c) (`../x.rs`) d"},
        {"![\"a [More] (b.html:8)\".](falta.png) img",    "!\"a [More] (b.html:8)\". (`falta.png`) img"},
        {"[a `b`\nc](../x.rs) d",                        "a `b`\nc (`../x.rs`) d"},
        {"Read [Media objects][media-objects] now.",     "Read Media objects (`/en-US/docs/x`) now.", true},
        {"[Media `objects`][media-objects] now",         "Media `objects` (`/en-US/docs/x`) now", true},
        {"[media-objects][] now",                        "media-objects (`/en-US/docs/x`) now", true},
        {"[Media-Objects] now",                          "Media-Objects (`/en-US/docs/x`) now", true},
        {"[`vec`] now",                                  "`vec` (`../vec.rs`) now", true},
        {"[`vec`][] and [x `vec` y][`vec`]",             "`vec` (`../vec.rs`) and x `vec` y (`../vec.rs`)", true},
        {"![a `b`][media-objects] now",                  "!a `b` (`/en-US/docs/x`) now", true},
        {"[kept][guia] and [gone][media-objects]",       "[kept][guia] and gone (`/en-US/docs/x`)", true},
        {"[undefined][nothing] and [nothing]",           "[undefined][nothing] and [nothing]", true},
    };
    // clang-format on
    const std::string definitions = "\n[media-objects]: /en-US/docs/x\n[`vec`]: ../vec.rs\n[guia]: /guia/intro\n";
    const std::string definitions_out = "\n[media-objects]: #\n[`vec`]: #\n[guia]: /guia/intro\n";
    for (const auto& form : forms) {
        for (const auto& where : testing::kNotePlaces) {
            if (!testing::fits(where, form.in)) continue;
            std::string in = testing::at_place(where, form.in);
            std::string out = testing::at_place(where, form.out);
            if (form.references) {
                in += definitions;
                out += definitions_out;
            }
            expect_links(where.name, in, out);
        }
    }
}

// The href of an <a> tag of the note's HTML is judged as a Markdown link to
// it is: it leads to the built page of a note named by its source, and
// where the site serves nothing the tag keeps its label as text, its
// address after its end tag. Both readings of a page write the same.
TEST_F(RelativeLinksTest, ATagsHrefLeadsWhereAMarkdownLinkToItLeads) {
    // clang-format off
    const Case cases[] = {
        // A published note named by its source, relative or from the site's root.
        {"<a href=\"../destino.md\">d</a>",               "<a href=\"../destino.html\">d</a>"},
        {"<a href='b.md#part' title=t>b</a>",             "<a href=\"b.html#part\" title=t>b</a>"},
        {"<a href=\"/wiki/modulos/destino.md?v=1#x\">d</a>", "<a href=\"/wiki/modulos/destino.html?v=1#x\">d</a>"},
        {"<a href=\"../../Q+A.md#x\">q</a>",               "<a href=\"/wiki/~51~2B~41#x\">q</a>"},
        // Served as written: a page, a folder's index, another site, a
        // fragment, the page itself, mail.
        {"<a href=\"/guia/intro\">g</a> <a href=\"../../../guia/\">i</a>", "<a href=\"/guia/intro\">g</a> <a href=\"../../../guia/\">i</a>"},
        {"<a href=\"https://e.x/a.md\">w</a> <a href=\"#uso\">u</a>", "<a href=\"https://e.x/a.md\">w</a> <a href=\"#uso\">u</a>"},
        {"<a href=\"\">p</a> <a href=\"?q\">q</a> <a href=\"mailto:a@e.x\">m</a>", "<a href=\"\">p</a> <a href=\"?q\">q</a> <a href=\"mailto:a@e.x\">m</a>"},
        // Nothing there: the label as text, the address after it.
        {"<a href=\"/it/docs/Learn\">HTML</a> x",            "<a>HTML</a> (<code>&#47;it&#47;docs&#47;Learn</code>) x"},
        {"<a href=\"../../../../src/main.rs\">main</a>",     "<a>main</a> (<code>&#46;&#46;&#47;&#46;&#46;&#47;&#46;&#46;&#47;&#46;&#46;&#47;src&#47;main&#46;rs</code>)"},
        {"<a name=n HREF=\"/nada\" title=\"t\">x <b>y</b></a>", "<a name=n title=\"t\">x <b>y</b></a> (<code>&#47;nada</code>)"},
        {"<a href=\"../nada.md\">n</a>",                   "<a>n</a> (<code>&#46;&#46;&#47;nada&#46;md</code>)"},
        {"<a href=\" /a_b*{{c}}`d&amp;e&f\">s</a>",          "<a>s</a> (<code> &#47;a&#95;b&#42;&#123;&#123;c&#125;&#125;&#96;d&amp;e&#38;f</code>)"},
        {"<a href=\"/a b\">s</a> <a href=\"b\\.md\">e</a>",  "<a>s</a> (<code>&#47;a b</code>) <a>e</a> (<code>b&#92;&#46;md</code>)"},
        {"<a href=\"tel:1\">t</a>",                        "<a>t</a> (<code>tel&#58;1</code>)"},
        // A tag the copy shows as its source keeps its address there.
        {"<a href=\"/nada\">x",                            "&lt;a href=\"/nada\">x"},
        // A script's address was never kept.
        {"<a href=\"javascript:x()\">j</a>",               "<a>j</a>"},
    };
    // clang-format on
    const PagePlace place{&wiki_, "modulos/x/a", &site_};
    std::vector<std::string> unresolved;
    for (const auto& c : cases) {
        for (const auto& where : testing::kNotePlaces) {
            // (a heading's id is written after it: the text it shows)
            if (std::string_view(where.name) == "heading") continue;
            const std::string in = testing::at_place(where, c.in);
            const std::string out = testing::at_place(where, c.out);
            EXPECT_EQ(rewrite_wiki_page(in, {}, unresolved, place), out) << where.name << ":\n" << in;
            EXPECT_EQ(rewrite_wiki_page_stepwise(in, {}, unresolved, place), out) << where.name << ":\n" << in;
            // What it writes stays as it is.
            EXPECT_EQ(rewrite_wiki_page(out, {}, unresolved, place), out) << where.name << ":\n" << out;
        }
    }
    // In HTML blocks: a table, a list, a link over lines; the end tag on
    // another line than its start tag, and in a block of its own.
    const Case blocks[] = {
        {"<table>\n<tr><td><a href=\"/nada\">x</a></td></tr>\n</table>\n",
         "<table>\n<tr><td><a>x</a> (<code>&#47;nada</code>)</td></tr>\n</table>\n"},
        {"<ul>\n<li><a href=\"../destino.md\">d</a></li>\n<li><a\nhref=\"/nada\"\n>n</a\n></li>\n</ul>\n",
         "<ul>\n<li><a href=\"../destino.html\">d</a></li>\n<li><a\n>n</a\n> (<code>&#47;nada</code>)</li>\n</ul>\n"},
        {"<p><a href=\"/nada\"/></p>\n", "<p><a/> (<code>&#47;nada</code>)</p>\n"},
        // An end tag alone on its line may open an HTML block, which text
        // after it would make a paragraph: there the label stays alone.
        {"<div>\n<a href=\"/nada\">\n\nTexto.\n\n</a>\n</div>\n", "<div>\n<a>\n\nTexto.\n\n</a>\n</div>\n"},
        {"> - <a href=\"/nada\">x\n>   </a>\n", "> - <a>x\n>   </a>\n"},
        {"<a href=\"/nada\"/>\n", "<a/>\n"},
        {"> <a href=\"/nada\">x\n> y</a>\n", "> <a>x\n> y</a> (<code>&#47;nada</code>)\n"},
    };
    expect_pages(blocks);
    // Without the site, which serves what is not known: every href stays.
    const PagePlace unknown{&wiki_, "modulos/x/a"};
    EXPECT_EQ(rewrite_wiki_page("<a href=\"/nada\">x</a>\n", {}, unresolved, unknown), "<a href=\"/nada\">x</a>\n");
}

// An empty destination ("", " ", "<>", with a title or not) makes a link to
// the page it stands on: it stays one, led there by "#" (the site's build
// would take "" for a page of the folder's name). An image of no source
// stays one where it can be written without "<>".
TEST_F(RelativeLinksTest, AnEmptyDestinationLeadsToThePageItself) {
    // clang-format off
    const Case cases[] = {
        {"Ver [la sección]().\n",                "Ver [la sección](#).\n"},
        {"[a](<>) [b]( ) [c](<> \"t\")\n",       "[a](#) [b](#) [c](# \"t\")\n"},
        {"[a](\n)\n",                            "[a](#)\n"},
        {"A [a].\n\n[a]: <>\n",                  "A [a].\n\n[a]: #\n"},
        {"![i]() ![j](<>)\n",                    "![i]() ![j]()\n"},
        {"![i](<> \"t\")\n",                     "!i (`<> \"t\"`)\n"},
        {"[a]( \"t\") [b](\"\")\n",              "a (` \"t\"`) b (`\"\"`)\n"},      // a destination "\"t\""
        {"[a\nb]()\n",                           "[a\nb\\]()\n"},                   // a label begun on a line before
    };
    // clang-format on
    expect_pages(cases);
}

// The code span written for a target made text takes a backtick run the
// target does not hold, padded where the target starts or ends with one, so
// that the backticks of the page pair up as before; nor one of a run the
// text of its paragraph before it shows as text, which would pair with it.
TEST(PageLinksTest, ATargetMadeTextKeepsItsBackticksInsideItsCodeSpan) {
    struct Case {
        const char* in;
        const char* out;
    };
    // clang-format off
    const Case cases[] = {
        {"[a](x:y`z) text `c`.", "a (``x:y`z``) text `c`."},
        {"[a](x``y)",            "a (`x``y`)"},
        {"[a](x``y`z)",          "a (```x``y`z```)"},
        {"[a](`x)",              "a (`` `x ``)"},
        {"[a](x`)",              "a (`` x` ``)"},
        {"[b][r]\n\n[r]: x`y",  "b (``x`y``)\n\n[r]: #"},
        {"[a](x:y)",             "a (`x:y`)"},
        {"![a 'b` c](x:y)",      "!a 'b` c (``x:y``)"},
        {"a ` b\n[c](x:y)",      "a ` b\nc (``x:y``)"},
        {"a `` b [c](x:y)",      "a `` b c (`x:y`)"},
        {"a ` b\n\n[c](x:y)",    "a ` b\n\nc (`x:y`)"},
    };
    // clang-format on
    const CopiedPages wiki{"wiki", {kNotes.begin(), kNotes.end()}};
    std::vector<std::string> unresolved;
    for (const auto& c : cases) {
        EXPECT_EQ(rewrite_relative_links(c.in, PagePlace{&wiki, "notas/a"}), c.out) << c.in;
        const std::string page = std::string(c.in) + "\n";
        EXPECT_EQ(rewrite_wiki_page(page, {}, unresolved), rewrite_wiki_page_stepwise(page, {}, unresolved)) << c.in;
    }
}

TEST(PageLinksTest, WikilinksLeadToTheServedPageAndTheHeadingsId) {
    const WikiLinkIndex index = wiki_link_index(kNotes);
    const CopiedPages wiki{"wiki", {kNotes.begin(), kNotes.end()}};
    std::vector<std::string> unresolved;
    EXPECT_EQ(rewrite_wiki_page("[[b c#Cómo instalar]], [[a#Paso 1.2_final|paso]], [[50% más]]\n", index, unresolved,
                                PagePlace{&wiki, "notas/a"}),
              "[b c#Cómo instalar](/wiki/notas/b%20c#como-instalar), [paso](/wiki/notas/a#paso-1-2-final), "
              "[50% más](/wiki/notas/50~25%20más)\n");
    EXPECT_TRUE(unresolved.empty());
}

// Notes whose names the site reads apart (an extension it takes off or
// takes for a file's, "index" and "md" opening a name) are served under
// names of their own, and wikilinks and links by their sources' names lead
// there, beside the notes they would be taken for.
TEST(PageLinksTest, LinksLeadToNotesWhoseNamesTheSiteReadsApart) {
    testing::TempDir tmp;
    testing::write_text(tmp.path() / "index.md", "# x\n");
    ServedSite site = served_site(tmp.path());
    const std::vector<std::string> keys = {"notas/a",    "notas/x.html", "notas/x",        "notas/index.html",
                                           "notas/d.md", "Node.js",      "notas/index-md", "x.html/y"};
    const util::SitePageNames names = util::site_page_names("wiki", keys, 255, site.taken);
    add_copied_pages(site, "wiki", keys, names.pages);
    CopiedPages wiki{"wiki", {keys.begin(), keys.end()}};
    std::vector<std::string> pages;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        pages.push_back(*names.pages[i]);
        if (pages.back() != keys[i]) wiki.renamed.emplace(keys[i], pages.back());
    }
    const WikiLinkIndex index = wiki_link_index(keys, pages);
    const PagePlace place{&wiki, "notas/a", &site};
    struct Case {
        const char* in;
        const char* out;
    };
    // clang-format off
    const Case cases[] = {
        {"[[x.html]] [[x]]",               "[x.html](/wiki/notas/x~2Ehtml) [x](/wiki/notas/x)"},
        {"[[notas/index.html|índice]]",    "[índice](/wiki/notas/index~2Ehtml)"},
        {"[[d.md]] [[Node.js#Uso]]",       "[d.md](/wiki/notas/d~2Emd) [Node.js#Uso](/wiki/Node~2Ejs#uso)"},
        {"[[index-md]] [[y]]",             "[index-md](/wiki/notas/index~2Dmd) [y](/wiki/x~2Ehtml/y)"},
        {"[x](x.html.md) [x](x.md)",       "[x](/wiki/notas/x~2Ehtml) [x](x.md)"},
        {"[i](index.html.md#p)",           "[i](/wiki/notas/index~2Ehtml#p)"},
        {"[d](d.md.md) [n](../Node.js.md)", "[d](/wiki/notas/d~2Emd) [n](/wiki/Node~2Ejs)"},
        {"[m](index-md.md) [y](../x.html/y.md)", "[m](/wiki/notas/index~2Dmd) [y](/wiki/x~2Ehtml/y)"},
        // "x"'s address stays; "x.html"'s file leads to its page.
        {"[s](/wiki/notas/x.html) [t](/wiki/notas/x.html.md#p)", "[s](/wiki/notas/x.html) [t](/wiki/notas/x~2Ehtml#p)"},
    };
    // clang-format on
    for (const auto& c : cases) {
        std::vector<std::string> unresolved;
        EXPECT_EQ(rewrite_wiki_page(std::string(c.in) + "\n", index, unresolved, place), std::string(c.out) + "\n")
            << c.in;
        EXPECT_TRUE(unresolved.empty()) << c.in;
    }
}

// An address the site's reader makes a link of (an autolink, a bare address)
// whose text the copy would write otherwise ("{{" and a tag's "<" as
// references, which such a link would send into its address or take in)
// becomes a Markdown link that shows and leads as it does.
TEST(PageLinksTest, AddressesTheCopyWritesOtherwiseStayLinks) {
    const CopiedPages wiki{"wiki", {kNotes.begin(), kNotes.end()}};
    const PagePlace place{&wiki, "notas/a"};
    struct Case {
        const char* in;
        const char* out;
    };
    // clang-format off
    const Case cases[] = {
        {"<https://a.b/{{x}}>",              "[https://a.b/{{x}}](https://a.b/%7B%7Bx%7D%7D)"},
        {"a <https://a.b/(x{{y}}&amp;*_> b", "a [https://a.b/(x{{y}}&amp;\\*\\_](https://a.b/\\(x%7B%7By%7D%7D\\&amp;*_) b"},
        {"<https://a.b/x>",                  "<https://a.b/x>"},                 // written as it is
        {"<javascript:{{x}}>",               "<javascript:{{x}}>"},              // the tag rewrite's
        {"<https://a.b/%7B{{x}}>",           "<https://a.b/%7B{{x}}>"},          // its text decoded
        {"[a](<https://a.b/{{x}}>)",         "[a](<https://a.b/{{x}}>)"},        // a link's target
        {"[a <https://a.b/{{x}}>](https://u.org)", "[a <https://a.b/{{x}}>](https://u.org)"},  // a label's text
        {"[a <https://a.b/{{x}}>][r]",      "[a <https://a.b/{{x}}>][r]"},
        {"[x<https://a.b/{{x}}>)]x",        "[x[https://a.b/{{x}}](https://a.b/%7B%7Bx%7D%7D))]x"},  // no label
        {"[`a` https://e.org/y<b> `c`](https://u.org)", "[`a` https://e.org/y<b> `c`](https://u.org)"},  // over code
        {"[a https://e.org/y{{x}} `c`](https://u.org)", "[a https://e.org/y{{x}} `c`](https://u.org)"},

        {"https://e.org/y<script setup>",    "[https://e.org/y](https://e.org/y)<script setup>"},
        {"https://e.org/y{{ 7*6 }}",         "[https://e.org/y](https://e.org/y){{ 7*6 }}"},
        {"https://e.org/y{{x}}",             "[https://e.org/y{{x}](https://e.org/y%7B%7Bx%7D)}"},  // "{…}" paired
        {"ver https://e.org/a(b)<i>x</i>.",  "ver [https://e.org/a(b)](https://e.org/a\\(b\\))<i>x</i>."},
        {"https://e.org/y*<b>",              "[https://e.org/y](https://e.org/y)*<b>"},  // "*" left after it
        {"https://e.org:8080/a.<b>",         "[https://e.org:8080/a.](https://e.org:8080/a.)<b>"},
        {"https://e.org/y. <b>",             "https://e.org/y. <b>"},            // nothing beside it
        {"a*https://e.org/y<b>* b",          "a*https://e.org/y<b>* b"},         // "*" opens before a letter only
        {"https://e.org/ñ<b>",               "https://e.org/ñ<b>"},              // a byte beyond ASCII
        {"[a https://e.org/y<b>](https://u.org)", "[a https://e.org/y<b>](https://u.org)"},  // a label's text
        {"<a href=\"https://e.org/y\">x</a>", "<a href=\"https://e.org/y\">x</a>"},
        {"<pre>\nhttps://e.org/y<b> <https://a.b/{{x}}>\n</pre>", "<pre>\nhttps://e.org/y<b> <https://a.b/{{x}}>\n</pre>"},  // no Markdown
        {"ftp://e.org/y<b> mailto://e.org<b>", "[ftp://e.org/y](ftp://e.org/y)<b> mailto://e.org<b>"},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(rewrite_relative_links(c.in, place), c.out) << c.in;
}

TEST(PageLinksTest, LocalhostAddressesAreCode) {
    struct Case {
        const char* in;
        const char* out;
    };
    // clang-format off
    const Case cases[] = {
        {"ver http://localhost:3000/x.",       "ver `http://localhost:3000/x`."},
        {"(en http://localhost:3000/a?b=1), y", "(en `http://localhost:3000/a?b=1`), y"},
        {"ver <http://localhost:8080/x> ya",   "ver `http://localhost:8080/x` ya"},
        {"[app]: http://localhost:5173",       "[app]: `http://localhost:5173`"},  // a reference definition
        {"dos: http://localhost:1 https://localhost:2", "dos: `http://localhost:1` `https://localhost:2`"},
        {"`http://localhost:3000` ya citado",  "`http://localhost:3000` ya citado"},
        {"http://localhost/x y localhost:3000", "http://localhost/x y localhost:3000"},
        {"https://example.com:8080/localhost:1", "https://example.com:8080/localhost:1"},
        {"<a href=\"http://localhost:3000\">app</a>", "<a href=\"http://localhost:3000\">app</a>"},  // not checked
        {"<a href=http://localhost:3000>app</a>", "<a href=http://localhost:3000>app</a>"},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(quote_localhost_urls(c.in), c.out) << c.in;
}

TEST(PageLinksTest, RelativeSourcesOfTagsAreLeftOut) {
    struct Case {
        const char* in;
        const char* out;
    };
    // clang-format off
    const Case cases[] = {
        {"<img src=\"foto.png\" alt=\"Foto\">",            "<img alt=\"Foto\">"},
        {"<img alt='x' src='./a/b.png'/>",                "<img alt=\"x\"/>"},  // written again, values in double quotes
        {"<img src=foto.png>",                            "<img>"},
        {"<img src=\"/v.png\" longdesc=\"d.html\" srcset=\"p.png 2x\">", "<img src=\"/v.png\" longdesc=\"d.html\">"},
        {"<img srcset=\"a.png 1x, /b.png 2x\">",          "<img>"},
        {"<img src=\"/logo.png\" srcset=\"/a.png 2x\">",  "<img src=\"/logo.png\" srcset=\"/a.png 2x\">"},
        {"<img src=\"https://e.x/a.png\">",               "<img src=\"https://e.x/a.png\">"},
        {"<img SRC=\"a.png\" title=\"src=b.png\">",       "<img title=\"src=b.png\">"},
        {"`<img src=\"a.png\">`",                         "`<img src=\"a.png\">`"},
        {"&lt;img src=\"a.png\">",                        "&lt;img src=\"a.png\">"},
    };
    // clang-format on
    // Each opens an HTML block that goes on below, where an image stays one.
    for (const auto& c : cases)
        EXPECT_EQ(drop_relative_sources(std::string(c.in) + "\nfin"), std::string(c.out) + "\nfin") << c.in;
    // In a copied page, after the tags were paired.
    std::vector<std::string> unresolved;
    EXPECT_EQ(rewrite_wiki_page("Mira <img src=\"diagrama.png\" alt=\"Diagrama\"> aquí.\n", {}, unresolved),
              "Mira !Diagrama (diagrama.png) aquí.\n");
}

TEST(PageLinksTest, FrontMatterTheSiteCannotReadIsLeftOut) {
    struct Case {
        const char* in;
        const char* out;
    };
    // clang-format off
    const Case cases[] = {
        {"---\ntitle: Glob: patrón\n---\n# Glob\n\nTexto.\n", "# Glob\n\nTexto.\n"},
        {"---\ntitle: a\ntitle: b\n---\nx\n",                 "x\n"},                  // a repeated key
        {"---\n- a\n- b\n---\nx\n",                           "x\n"},                  // not a mapping
        {"---\ntitle: Bien\n---\nx\n",                        "---\ntitle: Bien\n---\nx\n"},
        // A block without a title or a description gives no block.
        {"---\n---\nx\n",                                     "x\n"},
        {"---\n# solo un comentario\n\n---\nx\n",             "x\n"},
        // The copy's own block has its own line ends.
        {"---\r\ntitle: Bien\r\n---\r\nx\r\n",                "---\ntitle: Bien\n---\nx\r\n"},
    };
    // clang-format on
    std::vector<std::string> unresolved;
    for (const auto& c : cases) {
        EXPECT_EQ(rewrite_wiki_page(c.in, {}, unresolved), c.out) << c.in;
        EXPECT_EQ(rewrite_spec_page(c.in), c.out) << c.in;
    }
}

// The answers kept for the pages of one copy are the site's answers, links
// and images apart ("/img/a.png" is an image the site holds, no page), and
// a page rewritten with them reads as one rewritten without.
TEST(PageLinksTest, KeptAnswersAboutServedLinksAreTheSitesAnswers) {
    testing::TempDir tmp;
    for (const char* file : {"guides/intro.md", "img/a.png", "public/pub/page.html"})
        testing::write_text(tmp.path() / file, "# x\n");
    const ServedSite site = served_site(tmp.path());
    ServedLinkMemo memo;
    for (int round = 0; round < 2; ++round) {
        for (const char* target : {"/guides/intro", "/guides/intro#uso", "/img/a.png", "/pub/page.html", "/nada"}) {
            for (bool image : {true, false}) {
                EXPECT_EQ(memo.target(target, image, site), served_link_target(target, image, site))
                    << target << (image ? " (image)" : "");
            }
        }
    }
    for (int round = 0; round < 2; ++round) {
        for (const char* heading : {"Uso básico", "Dependencias", "", "A  b"})
            EXPECT_EQ(memo.heading_slug(heading), util::heading_slug(heading)) << heading;
    }
    const CopiedPages wiki{"wiki", {"notas/a"}};
    const std::string page =
        "[g](/guides/intro) ![i](/img/a.png) [i](/img/a.png) ![n](/nada) [n](/nada) [[a#Uso básico]] [[a#Uso básico]]\n";
    const WikiLinkIndex index = wiki_link_index({"notas/a"});
    std::vector<std::string> unresolved;
    EXPECT_EQ(rewrite_wiki_page(page, index, unresolved, PagePlace{&wiki, "notas/a", &site, &memo}),
              rewrite_wiki_page(page, index, unresolved, PagePlace{&wiki, "notas/a", &site}));
}

}  // namespace
}  // namespace zorv::site
