// What a copied page keeps of its links, addresses, sources and front matter
// so that the site builds it: nothing that leads to a page the site lacks or
// to a file it does not hold.
#include <gtest/gtest.h>

#include "site/page_rewrite.hpp"
#include "util/slug.hpp"
#include "site/served_links.hpp"
#include "tests/support/e2e.hpp"

namespace zorv::site {
namespace {

const std::vector<std::string> kNotes = {"notas/a", "notas/b c", "notas/C#", "notas/50% más", "otra/d", "index"};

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
        {"[i](../index.md)",          "i (`../index.md`)"},              // ".." still leaves the copied tree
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
        {"[c][(C%23.md) y](../a)",    "[c]\\(C%23.md) y (`../a`)"},     // no link made of what was none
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
        {"<video src=\"v.mp4\" poster=\"p.png\" controls></video>", "<video controls></video>"},
        {"<img srcset=\"a.png 1x, /b.png 2x\">",          "<img>"},
        {"<img src=\"/logo.png\" srcset=\"/a.png 2x\">",  "<img src=\"/logo.png\" srcset=\"/a.png 2x\">"},
        {"<img src=\"https://e.x/a.png\">",               "<img src=\"https://e.x/a.png\">"},
        {"<img SRC=\"a.png\" title=\"src=b.png\">",       "<img title=\"src=b.png\">"},
        {"`<img src=\"a.png\">`",                         "`<img src=\"a.png\">`"},
        {"&lt;img src=\"a.png\">",                        "&lt;img src=\"a.png\">"},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(drop_relative_sources(c.in), c.out) << c.in;
    // In a copied page, after the tags were paired.
    std::vector<std::string> unresolved;
    EXPECT_EQ(rewrite_wiki_page("Mira <img src=\"diagrama.png\" alt=\"Diagrama\"> aquí.\n", {}, unresolved),
              "Mira <img alt=\"Diagrama\"> aquí.\n");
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
        {"---\n---\nx\n",                                     "---\n---\nx\n"},       // empty blocks stay
        {"---\n# solo un comentario\n\n---\nx\n",             "---\n# solo un comentario\n\n---\nx\n"},
        {"---\r\ntitle: Bien\r\n---\r\nx\r\n",                "---\r\ntitle: Bien\r\n---\r\nx\r\n"},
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
