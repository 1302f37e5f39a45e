// Which absolute links, images and sources of a copied page the site serves,
// as VitePress's build reads them: a page of the site or an HTML file of
// `public` for a link, a file for an image or a source; a copied page named
// by its source's path leads to the name it is served under.
#include "site/served_links.hpp"

#include <gtest/gtest.h>

#include <set>

#include "platform/path_text.hpp"
#include "site/page_rewrite.hpp"
#include "tests/support/e2e.hpp"

namespace zorv::site {
namespace {

using testing::TempDir;
using testing::write_text;

// A docs folder with the user's pages, files of its own and of `public`,
// and the copies' pages.
class ServedLinksTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto& docs = tmp_.path();
        for (const char* page : {"index.md", "estado.md", "guides/intro.md", "guides/Mayúsculas.md", "a b.md",
                                 "wiki_faq_guia.md", ".oculta/x.md", "node_modules/p/README.md", "dist/x.md"}) {
            write_text(docs / platform::path_from_utf8(page), "# x\n");
        }
        for (const char* file :
             {"public/pub/page.html", "public/logo.png", "public/files/a.pdf", "img/a.png", "public/file.tar"}) {
            write_text(docs / file, "x");
        }
        site_ = served_site(docs);
        add_copied_pages(site_, "wiki", {"faq/guia", "Q+A", "Q&A", "C#", "fuera", "carpeta/index"},
                         {"faq/~67uia", "~51~2B~41", "Q&A", "C~23", std::nullopt, "carpeta/index"});
    }
    TempDir tmp_;
    ServedSite site_;
};

TEST_F(ServedLinksTest, TheSitesPagesAreTheDocsFolderPagesItsBuildFinds) {
    EXPECT_EQ(site_.pages, (std::unordered_set<std::string>{"index", "estado", "guides/intro", "guides/Mayúsculas",
                                                            "a b", "wiki_faq_guia", "wiki/faq/~67uia", "wiki/~51~2B~41",
                                                            "wiki/Q&A", "wiki/C~23", "wiki/carpeta/index"}));
    EXPECT_TRUE(site_.taken.contains("wiki_faq_guia.md"));
    EXPECT_TRUE(site_.taken.contains("guides_mayúsculas.md"));
}

TEST_F(ServedLinksTest, LinksStayOnlyToWhatTheSiteServes) {
    struct Case {
        const char* target;
        std::optional<std::string> out;  // nothing: the link becomes text
    };
    // clang-format off
    const Case cases[] = {
        {"/guides/intro",                  "/guides/intro"},
        {"/guides/intro.html",             "/guides/intro.html"},
        {"/guides/intro.md",               "/guides/intro.md"},
        {"/guides/intro?x=1#uso",          "/guides/intro?x=1#uso"},
        {"/guides/intro \"Título\"",       "/guides/intro \"Título\""},
        {"/guides\\/intro",                "/guides\\/intro"},          // a backslash escape
        {"/gu%69des/intro",                "/gu%69des/intro"},          // decoded as the build decodes it
        {"/guides/Mayúsculas",             "/guides/Mayúsculas"},
        {"/guides/May%C3%BAsculas",        "/guides/May%C3%BAsculas"},
        {"/a%20b",                         "/a%20b"},
        {"/",                              "/"},
        {"/index.html",                    "/index.html"},
        {"/INDEX.md#arriba",               "/INDEX.md#arriba"},         // "index.md" in any case is its folder
        {"/indexamd",                      "/indexamd"},                // any character between "index" and "md"
        {"/guides/intro/../intro",         std::nullopt},
        {"/estado",                        "/estado"},
        {"/pub/page",                      "/pub/page"},                // an HTML file of public
        {"/pub/page.html",                 "/pub/page.html"},
        {"/logo.png",                      "/logo.png"},                // a file of public
        {"/files/a.pdf#page=2",            "/files/a.pdf#page=2"},
        {"//example.com/x",                "//example.com/x"},          // another site's
        {"/wiki/faq/~67uia",               "/wiki/faq/~67uia"},
        {"/wiki/C~23",                     "/wiki/C~23"},
        {"/wiki/Q&A",                      "/wiki/Q&A"},
        // A copied page named by its source's path leads to its served name.
        {"/wiki/Q+A",                      "/wiki/~51~2B~41"},
        {"/wiki/Q+A.md#x \"t\"",           "/wiki/~51~2B~41#x \"t\""},
        {"/wiki/C%23",                     "/wiki/C~23"},
        {"/wiki/faq/guia",                 "/wiki/faq/~67uia"},
        // A folder named without its "/", whose index the site serves, is
        // led to the folder's page: the build's check takes it for a missing page.
        {"/wiki/carpeta",                  "/wiki/carpeta/"},
        {"/wiki/carpeta#uso \"t\"",        "/wiki/carpeta/#uso \"t\""},
        {"/wiki/carpeta/",                 "/wiki/carpeta/"},
        {"/wiki/carpeta/index",            "/wiki/carpeta/index"},
        {"/wiki/carpeta.md",               std::nullopt},               // a page's name, no folder's
        {"/wiki/carpeta.html#uso",         std::nullopt},
        // What the site does not serve.
        {"/functions/strings/",            std::nullopt},
        {"/guides/",                       std::nullopt},               // no guides/index
        {"/guides/intro/",                 std::nullopt},
        {"/Guides/intro",                  std::nullopt},               // pages are told apart by case
        {"/./guides/intro",                std::nullopt},
        {"/file.tar",                      std::nullopt},               // checked as a page, not a file
        {"/nothing.png",                   std::nullopt},               // a file public does not hold
        {"/img/a.png",                     std::nullopt},               // outside public: not published
        {"/wiki/fuera",                    std::nullopt},               // a note left out
        {"/wiki/faq/~47uia",               std::nullopt},
        {"/.oculta/x",                     std::nullopt},
        {"/node_modules/p/README",         std::nullopt},
        {"/dist/x",                        std::nullopt},
        {"/a%E9",                          std::nullopt},               // an escape that is no UTF-8 stops the build
        {"/guides/intro%zz",               std::nullopt},
        {"/guides&#47;intro",              std::nullopt},               // a character reference is not followed
        {"/guides/intro.md.html#x",        std::nullopt},
        // Two extensions: one dropped with a fragment after them, both without.
        {"/guides/intro.md.html",          "/guides/intro.md.html"},
        {"/guides/intro.html.html",        "/guides/intro.html.html"},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(served_link_target(c.target, false, site_), c.out) << c.target;
    // The answers kept for a copy agree, a fragment after any of these
    // targets included, whichever is asked first.
    for (const char* fragment : {"", "#uso-básico", "#md", "#x_1", "#a/b", "#a.md", "#"}) {
        ServedLinkMemo memo;
        for (int round = 0; round < 2; ++round) {
            for (const auto& c : cases) {
                const std::string target = std::string(c.target) + fragment;
                EXPECT_EQ(memo.target(target, false, site_), served_link_target(target, false, site_)) << target;
                EXPECT_EQ(memo.target(c.target, false, site_), c.out) << c.target;
            }
        }
    }
}

TEST_F(ServedLinksTest, ImagesAndSourcesStayOnlyToFilesTheSiteHolds) {
    struct Case {
        const char* address;
        bool loads;
    };
    // clang-format off
    const Case cases[] = {
        {"/img/a.png",          true},       // a file of the docs folder
        {"/logo.png",           true},       // of public
        {"/img/a.png?raw#x",    false},      // a query: the build's guard binds it
        {" /logo.png ",         true},
        {"https://e.x/a.png",   true},       // not the site's to load
        {"/nothing.png",        false},
        {"/guides/intro",       false},      // a page, no file
        {"/img",                false},      // a folder
        {"/img/../img/a.png",   false},      // no climbing
        {"/%2e%2e/secret",      false},
        {"/a%E9.png",           false},
    };
    // clang-format on
    for (const auto& c : cases) {
        EXPECT_EQ(site_loads_source(c.address, site_), c.loads) << c.address;
        if (std::string_view(c.address).starts_with('/')) {
            EXPECT_EQ(served_link_target(c.address, true, site_).has_value(), c.loads) << c.address;
        }
    }
}

TEST(ServedLinks, OnlyAddressesWithASchemeTheBuildLeavesAloneLeadOffSite) {
    struct Case {
        const char* target;
        bool off;
    };
    // clang-format off
    const Case cases[] = {
        {"https://a.b",           true},
        {"HTTP://a.b \"t\"",      true},
        {"<https://a.b>",         true},
        {" ftp://a.b",            true},
        {"git+ssh://a.b/r",       true},   // a scheme the build does not take for a page
        {"a1://x",                true},
        {"x/https://a.b",         false},  // a path of the site
        {"<(https://a.b)>",       false},
        {"(https://a.b)",         false},
        {"http+x://a.b",          false},  // read as "http…": checked as a page
        {"https1://a.b",          false},
        {"< https://a.b>",        false},
        {"https:a.b",             false},
        {"//a.b",                 false},
        {"",                      false},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(leads_off_site(c.target), c.off) << c.target;
}

TEST(ServedLinks, TheConfigurationsPagesAreReadWhereWrittenPlainly) {
    struct Case {
        const char* config;
        std::vector<std::string> excluded;
        bool unread;
        std::vector<std::pair<std::string, std::string>> rewrites;
    };
    // clang-format off
    const Case cases[] = {
        {"export default { title: 'x' }", {}, false, {}},
        {"export default {\n  srcExclude: ['drafts', \"**/old/*.md\", './a?.md',], // fuera\n}",
         {"drafts", "**/old/*.md", "a?.md"}, false, {}},
        {"export default { 'srcExclude' : [ /* nada */ ] }", {}, false, {}},
        {"export default { srcExclude }", {}, true, {}},
        {"export default { srcExclude: fuera }", {}, true, {}},
        {"export default { srcExclude: ['{a,b}.md'] }", {}, true, {}},
        {"export default { srcExclude: ['!a.md'] }", {}, true, {}},
        {"export default { srcExclude: ['a**.md'] }", {}, true, {}},
        {"export default { srcExclude: [`a.md`] }", {}, true, {}},
        {"export default { srcExclude: ['a\\'.md'] }", {}, true, {}},
        {"// srcExclude: ['x']\nexport default { srcExclude: ['y'] }", {}, true, {}},
        {"export default { rewrites: { 'old/a.md': 'a.md', \"b.md\": 'c/b.md' } }", {}, false,
         {{"old/a.md", "a.md"}, {"b.md", "c/b.md"}}},
        {"export default { rewrites: { 'old/a.md': 'a.md', ':p/b.md': 'b.md' } }", {}, false, {}},
        {"export default { rewrites: { 'a.md': '/a.md' } }", {}, false, {}},
        {"export default { rewrites(id) { return id } }", {}, false, {}},
        {"export default { myrewrites: { 'a.md': 'b.md' }, srcExcluded: ['x'] }", {}, false, {}},
    };
    // clang-format on
    for (const auto& c : cases) {
        const SiteConfigPages pages = site_config_pages(c.config);
        EXPECT_EQ(pages.excluded, c.excluded) << c.config;
        EXPECT_EQ(pages.excluded_unread, c.unread) << c.config;
        EXPECT_EQ(pages.rewrites, c.rewrites) << c.config;
    }
}

TEST(ServedLinks, AnExcludePatternLeavesOutThePagesItOrTheirFoldersMatch) {
    struct Case {
        const char* pattern;
        const char* page;
        bool excluded;
    };
    // clang-format off
    const Case cases[] = {
        {"drafts",        "drafts/a.md",       true},   // a folder: all below it
        {"drafts/**",     "drafts/x/a.md",     true},
        {"**/a.md",       "a.md",              true},
        {"**/a.md",       "x/y/a.md",          true},
        {"s?b/*.md",      "sub/x.md",          true},
        {"s?b/*.md",      "sáb/x.md",          true},   // "?" is one character
        {"*.md",          "x.md",              true},
        {"*.md",          "sub/x.md",          false},  // no name matched alone
        {"x.md",          "sub/x.md",          false},
        {"su",            "sub/x.md",          false},
        {"sub/x",         "sub/x.md",          false},
        {"Drafts/**",     "drafts/a.md",       false},  // told apart by case
        {"a*b*c.md",      "axxbyyc.md",        true},
        {"a*b*c.md",      "axxbyy.md",         false},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(excluded_by(c.pattern, c.page), c.excluded) << c.pattern << " " << c.page;
}

TEST(ServedLinks, TheConfigurationDecidesWhichPagesAreServed) {
    TempDir tmp;
    const auto& docs = tmp.path();
    for (const char* page : {"index.md", "drafts/a.md", "sub/x.md", "guia.md"}) write_text(docs / page, "# x\n");
    // The first configuration VitePress looks for is the one read.
    write_text(docs / ".vitepress/config/index.js",
               "export default { srcExclude: ['drafts'], rewrites: { 'SUB/x.md': 'y.md', 'guia.md': 'g/h.md' } }\n");
    write_text(docs / ".vitepress/config.mts", "export default { srcExclude: ['**'] }\n");
    ServedSite site = served_site(docs);
    add_copied_pages(site, "wiki", {"drafts/b", "c"}, {"drafts/b", "c"});
    EXPECT_EQ(site.pages,
              (std::unordered_set<std::string>{"index", "sub/x", "y", "guia", "g/h", "wiki/drafts/b", "wiki/c"}));
    EXPECT_EQ(served_link_target("/drafts/a", false, site), std::nullopt);
    EXPECT_EQ(served_link_target("/y", false, site), "/y");
    // The build names a rewritten page's module after its new name, and
    // none for a page it leaves out: only those names are taken.
    const auto taken_names = [](const ServedSite& s) {
        std::set<std::pair<std::string, std::string>> names(s.taken.begin(), s.taken.end());
        return names;
    };
    EXPECT_EQ(taken_names(site), (std::set<std::pair<std::string, std::string>>{
                                     {"index.md", "index.md"}, {"y.md", "sub/x.md"}, {"g_h.md", "guia.md"}}));

    // An exclusion not read: no page of the docs folder is taken for served.
    write_text(docs / ".vitepress/config/index.js", "const fuera = ['drafts']\nexport default { srcExclude: fuera }\n");
    site = served_site(docs);
    add_copied_pages(site, "wiki", {"c"}, {"c"});
    EXPECT_EQ(site.pages, (std::unordered_set<std::string>{"wiki/c"}));
    // Every page may then be built.
    EXPECT_EQ(taken_names(site), (std::set<std::pair<std::string, std::string>>{{"index.md", "index.md"},
                                                                                {"drafts_a.md", "drafts/a.md"},
                                                                                {"sub_x.md", "sub/x.md"},
                                                                                {"guia.md", "guia.md"}}));
    // A rewrite read beside it: the page is taken under both names.
    write_text(docs / ".vitepress/config/index.js",
               "const fuera = ['drafts']\nexport default { srcExclude: fuera, rewrites: { 'guia.md': 'g/h.md' } }\n");
    EXPECT_TRUE(served_site(docs).taken.contains("guia.md"));
    EXPECT_TRUE(served_site(docs).taken.contains("g_h.md"));
}

TEST_F(ServedLinksTest, ACopiedPageKeepsOnlyWhatTheSiteServes) {
    const CopiedPages wiki{"wiki", {"notas/a"}};
    const PagePlace place{&wiki, "notas/a", &site_};
    struct Case {
        const char* in;
        const char* out;
    };
    // clang-format off
    const Case cases[] = {
        {"[x](/guides/intro) y [z](/funciones/)", "[x](/guides/intro) y z (`/funciones/`)"},
        {"![logo](/logo.png) ![otro](/otro.png)", "![logo](/logo.png) !otro (`/otro.png`)"},
        {"![a](/img/a.png) [a](/img/a.png)",      "![a](/img/a.png) a (`/img/a.png`)"},
        {"\\![a](/img/a.png)",                     "\\!a (`/img/a.png`)"},   // an escaped "!": a link
        {"[q](/wiki/Q+A#uso)",                    "[q](/wiki/~51~2B~41#uso)"},
        {"[u]: /a/b \"t\"",                       "[u]: # \"t\""},
        {"[g]: /guides/intro",                    "[g]: /guides/intro"},
        {"[q]: </wiki/Q+A>",                      "[q]: /wiki/~51~2B~41"},
        {"[^1]: Ver [x](/no/hay).",               "[^1]: Ver x (`/no/hay`)."},
        {"`[x](/no/hay)`",                        "`[x](/no/hay)`"},
        {"[w](https://e.x/no/hay)",               "[w](https://e.x/no/hay)"},
        // A definition is judged by the rules of what uses it: an image's,
        // a link's, or both. One the site cannot serve stays one, leading
        // nowhere, and its uses are judged as links to its target.
        {"![a][i]\n\n[i]: /img/a.png",           "![a][i]\n\n[i]: /img/a.png"},
        {"![i] ![b][]\n\n[I]: /img/a.png\n[b]: /img/a.png", "![i] ![b][]\n\n[I]: /img/a.png\n[b]: /img/a.png"},
        {"![a][Un  Logo]\n\n[un logo]: /img/a.png", "![a][Un  Logo]\n\n[un logo]: /img/a.png"},
        {"![a][i]\n\n[i]: /img/falta.png",       "!a (`/img/falta.png`)\n\n[i]: #"},
        {"![a][i]\n\n[i]: /guides/intro",        "!a (`/guides/intro`)\n\n[i]: #"},   // a page is no image
        {"[a][i]\n\n[i]: /img/a.png",            "a (`/img/a.png`)\n\n[i]: #"},       // not published
        {"![a][i] [b][i]\n\n[i]: /img/a.png",    "![a](/img/a.png) b (`/img/a.png`)\n\n[i]: #"},
        {"![a][i] [b][i]\n\n[i]: /logo.png",     "![a][i] [b][i]\n\n[i]: /logo.png"},
        {"\\![a][i]\n\n[i]: /img/a.png",         "\\!a (`/img/a.png`)\n\n[i]: #"},   // an escaped "!"
        {"![á][ı]\n\n[i]: /guides/intro",        "!á (`/guides/intro`)\n\n[i]: #"},  // the same label folded
        {"![ﬁx]\n\n[FIX]: /guides/intro",        "!ﬁx (`/guides/intro`)\n\n[FIX]: #"},
        {"![á][í]\n\n[i]: /guides/intro",        "![á][í]\n\n[i]: /guides/intro"},      // "Í" is no "I"
        {"`![é]` ![é]\n\n[i]: /guides/intro",     "`![é]` ![é]\n\n[i]: /guides/intro"},
        // A link whose label holds an image is judged too.
        {"[![b](https://img.shields.io/x.svg)](/no/such/page)",
         "![b](https://img.shields.io/x.svg) (`/no/such/page`)"},
        {"[![b](https://img.shields.io/x.svg)](/guides/intro) y",
         "[![b](https://img.shields.io/x.svg)](/guides/intro) y"},
        {"[a ![b](/nada.png) c](/wiki/Q+A)",      "[a !b (`/nada.png`) c](/wiki/~51~2B~41)"},
        {"[![b](/logo.png)![c](/logo.png)](/x)",  "![b](/logo.png)![c](/logo.png) (`/x`)"},
        // No link holds a link: once the inner one is text, the outer stays text.
        {"[[a](/x)](/no/hay)",                    "[a (`/x`)\\](/no/hay)"},
        {"[[a](/guides/intro)](/no/hay)",         "[[a](/guides/intro)\\](/no/hay)"},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(rewrite_relative_links(c.in, place), c.out) << c.in;
    // Without the site, absolute links stay as they are.
    EXPECT_EQ(rewrite_relative_links("[z](/funciones/)", PagePlace{&wiki, "notas/a"}), "[z](/funciones/)");

    EXPECT_EQ(drop_relative_sources("<img src=\"/nada.png\" alt=\"x\"> <img src=\"/logo.png\">", &site_),
              "!x (/nada.png) <img src=\"/logo.png\">");
    EXPECT_EQ(drop_relative_sources("<img srcset=\"/logo.png 1x, /nada.png 2x\">", &site_), "<img>");
    // An image without its file is text, in an HTML block too; one opening
    // an HTML block that goes on below stays an image.
    EXPECT_EQ(
        drop_relative_sources("a <img src=\"/nada.png\" alt=\"x\">\n\n<img src=\"/nada.png\" alt=\"x\">\n", &site_),
        "a !x (/nada.png)\n\n!x (/nada.png)\n");
    EXPECT_EQ(drop_relative_sources("<p><img src=\"/nada.png\" alt=\"*x*\"></p>\n", &site_),
              "<p>!&#42;x&#42; (/nada.png)</p>\n");
    EXPECT_EQ(drop_relative_sources("<img src=\"/nada.png\" alt=\"x\">\n<b>y</b>\n", &site_),
              "<img alt=\"x\">\n<b>y</b>\n");
    EXPECT_EQ(drop_relative_sources("<img src=\"/nada.png\">"), "<img src=\"/nada.png\">");
}

TEST_F(ServedLinksTest, LeavingOutASourceOpensNoReferenceDefinition) {
    struct Case {
        const char* in;
        const char* out;
    };
    // A "[" or "]" of a source ended the label before ":": without it, the
    // block would be a definition, its text gone and what follows read anew
    // (the code span of the last row closed no more, its image shown).
    // clang-format off
    const Case cases[] = {
        {"[<img src=]>`]:<i src=`>",                  "\\[! (\\])`]:<i src=`>"},
        {"- [<img src=]>`]:<i src=`>",                "- \\[! (\\])`]:<i src=`>"},
        {"> [<img src=]>`]:<i src=`>",                "> \\[! (\\])`]:<i src=`>"},
        {"[<img src=]>`]:<i src=`>\n===",             "\\[! (\\])`]:<i src=`>\n==="},
        {"[a]: /x\n[<img src=]>`]:<i src=`>\n[b]: /y", "[a]: /x\n\\[! (\\])`]:<i src=`>\n[b]: /y"},
        {"[<img src=[>]: /x",                         "\\[! (\\[)]: /x"},
        {"[<img src=]>]:x`\n<img src=\"y.png\">`",     "\\[! (\\])]:x`\n<img src=\"y.png\">`"},
        // Nothing to escape: no definition, or one already.
        {"x\n[<img src=]>`]:<i src=`>",               "x\n[! (\\])`]:<i src=`>"},
        {"| a |\n|---|\n| [<img src=]>`]:<i src=`> |", "| a |\n|---|\n| [! (\\])`]:<i src=`> |"},
        {"[<img src=\"/nada.png\">](/guides/intro)",   "[! (/nada.png)](/guides/intro)"},
        {"[<img src=\\]>]: /x",                        "[<img>]: /x"},
    };
    // clang-format on
    for (const auto& c : cases) {
        const std::string out = drop_relative_sources(c.in, &site_);
        EXPECT_EQ(out, c.out) << c.in;
        EXPECT_EQ(drop_relative_sources(out, &site_), out) << c.in;
    }
}

}  // namespace
}  // namespace zorv::site
