#include "util/url_text.hpp"

#include "util/hash.hpp"
#include "util/site_pages.hpp"

#include <gtest/gtest.h>

#include <set>

namespace zorv::util {
namespace {

TEST(UrlText, PercentEncodePath) {
    struct Case {
        std::string_view path;
        std::string_view encoded;
    };
    const Case cases[] = {
        {"notas/plain-name_1.md", "notas/plain-name_1.md"},
        {"f x.md", "f%20x.md"},
        {"f%20x.md", "f%2520x.md"},
        {"a#b?c.md", "a%23b%3Fc.md"},
        {"a(b).md", "a%28b%29.md"},
        {"x)](javascript:alert(1)", "x%29]%28javascript:alert%281%29"},
        {"línea\nnueva\t\x7f.md", "línea%0Anueva%09%7F.md"},
        {"a\\b.md", "a%5Cb.md"},
        {"ñandú/日本.md", "ñandú/日本.md"},
        {std::string_view("a\0b", 3), "a%00b"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(percent_encode_path(c.path), c.encoded) << c.path;
}

TEST(UrlText, PercentDecodedAsTheSiteBuildDecodes) {
    const struct {
        const char* in;
        std::optional<std::string> out;
    } cases[] = {
        {"a%20b%2Fc", "a b/c"},
        {"Mayu%CC%81sculas%c3%a1", "Mayu\xCC\x81sculas\xC3\xA1"},
        {"", ""},
        {"100%", std::nullopt},  // an escape cut short
        {"%4", std::nullopt},
        {"%zz", std::nullopt},     // not hexadecimal
        {"%C3", std::nullopt},     // half a character
        {"%FF%FE", std::nullopt},  // no UTF-8
    };
    for (const auto& c : cases) EXPECT_EQ(percent_decoded(c.in), c.out) << c.in;
}

TEST(UrlText, SitePagePath) {
    struct Case {
        std::string_view path;
        const char* page;
    };
    // clang-format off
    const Case cases[] = {
        {"notas/guía de instalación",  "notas/guía de instalación"},  // what the site serves stays
        {"notas/función (beta)",       "notas/función (beta)"},
        {"a!b$c&d'e+f,g;h=i@j^k{l}m",  "a!b$c&d'e+f,g;h=i@j^k{l}m"},
        {"notas/v1.2.final",           "notas/v1.2.final"},
        {"C#",                         "C~23"},
        {"50% más",                    "50~25 más"},
        {"¿Por qué falla?",            "¿Por qué falla~3F"},
        {"p%20q",                      "p~2520q"},
        {"a[b]",                       "a~5Bb~5D"},
        {"a\\b",                       "a~5Cb"},
        {".oculta/.x.y",               "~2Eoculta/~2Ex.y"},          // a leading "." in every name
        {"C~23",                       "C~7E23"},                    // "~" too, so no two paths meet
        {"dir#1/nota",                 "dir~231/nota"},
        {std::string_view("a\x01\x7F", 3), "a~01~7F"},
        {"notas/fin ",                 "notas/fin~20"},              // the site loses a page named so
        {"notas/punto.  ",             "notas/punto.~20~20"},
        {"carpeta /a b",               "carpeta /a b"},              // spaces elsewhere stay
        {" inicio",                    " inicio"},
        {"",                           ""},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(site_page_path(c.path), c.page) << c.path;
}

// What the site's build and reader take off or read apart in a page's name
// is written so that the page is built as itself and links reach it.
TEST(UrlText, SitePagePathWritesWhatTheSiteReadsApart) {
    struct Case {
        std::string_view path;
        const char* page;
    };
    // clang-format off
    const Case cases[] = {
        // An extension the build takes off: the page would be looked for,
        // and every link to it checked, without it.
        {"x.html",                 "x~2Ehtml"},
        {"notas/x.html",           "notas/x~2Ehtml"},
        {"index.html",             "index~2Ehtml"},          // else its folder's index
        {"notas/index.html",       "notas/index~2Ehtml"},
        {"x.html.html",            "x.html~2Ehtml"},         // the last one only
        {"x.md",                   "x~2Emd"},
        {"x.html.md",              "x.html~2Emd"},
        {".html",                  "~2Ehtml"},
        // Only as the build writes them, in lower case.
        {"x.HTML",                 "x.HTML"},
        {"x.Html",                 "x.Html"},
        {"x.MD",                   "x.MD"},
        {"x.htm",                  "x.htm"},
        {"x.htmlx",                "x.htmlx"},
        // A folder's name ending in ".html", in any case: the build would
        // write the page "x" as the file of that name.
        {"x.html/y",               "x~2Ehtml/y"},
        {"x.HTML/index",           "x~2EHTML/index"},
        {"index.html/y",           "index~2Ehtml/y"},
        {"x.md/y.html",            "x.md/y~2Ehtml"},
        {"x.htm/y.HTML",           "x.htm/y.HTML"},
        {"x.html ",                "x.html~20"},             // ends in "~20" as written
        // An extension of a file that is no page, in any case.
        {"Node.js",                "Node~2Ejs"},
        {"datos.JSON",             "datos~2EJSON"},
        {"a.b.PNG",                "a.b~2EPNG"},
        {"informe.xhtml",          "informe~2Exhtml"},
        {"v1.2",                   "v1.2"},
        {"a.jsx",                  "a.jsx"},
        {"Node.js/uso",            "Node.js/uso"},
        // "index", one character and "md" open a name: the reader cuts
        // links there.
        {"index-md",               "index~2Dmd"},
        {"Index_MD/nota",          "Index~5FMD/nota"},
        {"guia/indexXmdY/nota",    "guia/index~58mdY/nota"},
        {"index.md",               "index~2Emd"},
        {"index.md.txt",           "index~2Emd~2Etxt"},
        {"index#md",               "index~23md"},
        {"indexmd",                "indexmd"},
        {"indexmdx",               "indexmdx"},
        {"reindex-md",             "reindex-md"},
        {"índex-md",               "índex-md"},
        // A folder in which the build finds no page, at any depth.
        {"node_modules/p",         "~6Eode_modules/p"},
        {"a/dist/b",               "a/~64ist/b"},
        {"node_modules/dist/x",    "~6Eode_modules/~64ist/x"},
        {"dist",                   "dist"},                  // a page of that name is built
        {"a/node_modules",         "a/node_modules"},
        {"Dist/x",                 "Dist/x"},                // only as the build writes them
        {"Node_Modules/x",         "Node_Modules/x"},
        {"distx/y",                "distx/y"},
        {"public/y",               "public/y"},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(site_page_path(c.path), c.page) << c.path;
}

TEST(UrlText, SiteModuleNameFoldsAsTheSiteBuildDoes) {
    struct Case {
        std::string_view page;
        const char* module;
    };
    // clang-format off
    const Case cases[] = {
        {"wiki/faq/guia.md",        "wiki_faq_guia.md"},
        {"wiki/faq/Guia.md",        "wiki_faq_guia.md"},           // lower-cased
        {"wiki/Q&A.md",             "wiki_q_a.md"},
        {"wiki/Q+A.md",             "wiki_q_a.md"},
        {"wiki/a/b.md",             "wiki_a_b.md"},                // "/" and "_" meet
        {"wiki/a_b.md",             "wiki_a_b.md"},
        {"wiki/\"#$&*+,:;<=>?[]^`{|}.md", "wiki_____________________.md"},
        {"wiki/a!'()@~-.md",        "wiki_a!'()@~-.md"},           // kept
        {"wiki/ÑANDÚ ΣΑΣ.md",       "wiki_ñandú σασ.md"},          // full lower-casing
        {"wiki/ΣΑΣ",                "wiki_σας"},                   // a final sigma
        {"__x.md",                  "x.md"},                       // the "_"s that open it go
        {"/x/y.md",                 "x_y.md"},
        {"C:/x.md",                 "c:x.md"},                     // a drive letter is kept
        {std::string_view("a\x01\x7F.md", 6), "a__.md"},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(site_module_name(c.page), c.module) << c.page;
}

TEST(UrlText, SitePageNamesKeepNotesApart) {
    struct Case {
        std::vector<std::string> paths;
        std::vector<std::optional<std::string>> pages;
    };
    // clang-format off
    const Case cases[] = {
        // Nothing meets: every name as site_page_path gives it.
        {{"faq/guia", "C#", "Q&A", "notas/función (beta)"}, {"faq/guia", "C~23", "Q&A", "notas/función (beta)"}},
        // Names the module name folds together: one keeps its name (the
        // one in its strict form already, else the first in byte order),
        // the others take their strict form.
        {{"Q&A", "Q+A", "otra"},                     {"Q&A", "~51~2B~41", "otra"}},
        {{"q+a", "q&a"},                             {"q~2Ba", "q&a"}},
        {{"faq/{", "faq/$"},                         {"faq/~7B", "faq/$"}},
        {{"faq/Guia", "faq/guia"},                   {"faq/~47uia", "faq/guia"}},
        {{"a/b", "a_b"},                             {"a/b", "a~5Fb"}},
        {{"Ñandú", "ñandú"},                         {"~C3~91andú", "ñandú"}},
        {{"C#", "c#"},                               {"~43~23", "c~23"}},
        {{"Dir/Nota", "dir/nota", "Dir/otra"},       {"~44ir/~4Eota", "dir/nota", "Dir/otra"}},
        {{"A_B", "a/b", "A/B"},                      {"~41~5F~42", "a/b", "~41/~42"}},
        {{"X_Y", "X/Y"},                             {"~58~5F~59", "X/Y"}},
        // A name the site reads apart, beside the names it would be taken for.
        {{"a.html", "a", "a/index"},                 {"a~2Ehtml", "a", "a/index"}},
        {{"A.html", "a.html"},                       {"~41~2Ehtml", "a~2Ehtml"}},
        {{"X.md", "x.md", "x"},                      {"~58~2Emd", "x~2Emd", "x"}},
        {{"Index-MD", "index-md"},                   {"~49ndex~2D~4D~44", "index~2Dmd"}},
        {{"dist/A", "dist/a"},                       {"~64ist/~41", "~64ist/a"}},
        {{"node_modules/x", "node/modules/x"},       {"~6Eode_modules/x", "node/modules/x"}},
    };
    // clang-format on
    for (const auto& c : cases) {
        const SitePageNames names = site_page_names("wiki", c.paths);
        EXPECT_EQ(names.pages, c.pages) << c.paths.front();
        EXPECT_TRUE(names.left_out.empty()) << c.paths.front();
        // The same names whatever order the notes come in.
        std::vector<std::string> reversed(c.paths.rbegin(), c.paths.rend());
        const SitePageNames again = site_page_names("wiki", reversed);
        for (std::size_t i = 0; i < c.paths.size(); ++i)
            EXPECT_EQ(again.pages[c.paths.size() - 1 - i], c.pages[i]) << c.paths[i];
    }
}

TEST(UrlText, SitePageNamesKeepClearOfTheSitesOwnPages) {
    // The docs folder's own pages, which the site builds beside the copies.
    const auto taken = site_modules_of({"wiki_faq_guia.md", "Wiki/Q&A.md", "wiki_q~26a.md", "wiki_~71~26a.md",
                                        "wiki_notas.md", "guides/intro.md", "wiki_x/y.md"});
    struct Case {
        std::vector<std::string> paths;
        std::vector<std::optional<std::string>> pages;
    };
    // clang-format off
    const Case cases[] = {
        // A page of the docs folder holds the name: the note takes its
        // strict form, and where that meets one too, writes more of its
        // last name as "~XX".
        {{"faq/guia"},                  {"faq/~67uia"}},
        {{"faq/Guia"},                  {"faq/~47uia"}},
        {{"Q&A"},                       {"~51~26~41"}},
        {{"q&a"},                       {"~71~26~61"}},
        {{"q&a", "Q&A"},                {"~71~26~61", "~51~26~41"}},
        // A folder's name: the last name is written.
        {{"x/y"},                       {"x/~79"}},
        // Names no page of the docs folder holds stay.
        {{"notas/a", "guides/intro"},   {"notas/a", "guides/intro"}},
    };
    // clang-format on
    for (const auto& c : cases) {
        const SitePageNames names = site_page_names("wiki", c.paths, 255, taken);
        EXPECT_EQ(names.pages, c.pages) << c.paths.front();
        EXPECT_TRUE(names.left_out.empty() && names.left_out_by_taken.empty()) << c.paths.front();
        for (const auto& page : names.pages) {
            EXPECT_FALSE(taken.contains(site_module_name("wiki/" + *page + ".md"))) << *page;
        }
    }
    // A page of the docs folder that holds every name a note can take: the
    // note is left out, naming it.
    const auto all = site_modules_of({"wiki_a.md", "wiki_~61.md"});
    const SitePageNames names = site_page_names("wiki", {"a", "b"}, 255, all);
    EXPECT_EQ(names.pages, (std::vector<std::optional<std::string>>{std::nullopt, "b"}));
    EXPECT_EQ(names.left_out_by_taken, (std::vector<std::pair<std::size_t, std::string>>{{0, "wiki_a.md"}}));
}

TEST(UrlText, SitePageNamesLeaveOutWhatCannotBeToldApart) {
    // Strict forms longer than the file system takes: the note that keeps
    // its name keeps it, the others are left out naming it.
    const std::vector<std::string> paths{"ÁÉÍÓÚ", "áéíóú", "ÁéÍóÚ", "libre"};
    const SitePageNames names = site_page_names("wiki", paths, 20);
    EXPECT_EQ(names.pages, (std::vector<std::optional<std::string>>{std::nullopt, "áéíóú", std::nullopt, "libre"}));
    EXPECT_EQ(names.left_out, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}, {2, 1}}));
    // Where none is in its strict form, the first in byte order keeps it.
    const SitePageNames upper = site_page_names("wiki", {"ÉÍÓÚ_X", "ÉÍÓÚ/X"}, 20);
    EXPECT_EQ(upper.pages, (std::vector<std::optional<std::string>>{std::nullopt, "ÉÍÓÚ/X"}));
    EXPECT_EQ(upper.left_out, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}}));
}

TEST(UrlText, SitePageNamesShortenPagesTooLongForTheBuild) {
    // The build writes "<module name>.<8 characters>.lean.js" for a page:
    // with "wiki/" and ".md", a page name of 230 bytes is the longest whose
    // files it can write, and a short name keeps 220 bytes of it.
    const std::string n230(230, 'n');
    const std::string n237(237, 'n');  // a note "nnn…n.md" of 240 bytes
    const std::string a100(100, 'a');
    const std::string b100(100, 'b');
    const std::string a150(150, 'a');
    const std::string b150(150, 'b');
    std::string enes;
    for (int i = 0; i < 120; ++i) enes += "ñ";
    const std::string hashes(100, '#');
    auto tail = [](const std::string& path) { return "~~" + hash_bytes(path).substr(0, 8); };
    struct Case {
        std::string path;
        std::string page;
    };
    const Case cases[] = {
        {n230, n230},
        {n230 + "n", std::string(220, 'n') + tail(n230 + "n")},
        {n237, std::string(220, 'n') + tail(n237)},
        // Deep paths: the folders that fit stay; a cut inside a folder's
        // name puts the page in the folder above.
        {a100 + "/" + b100 + "/" + std::string(40, 'c'),
         a100 + "/" + b100 + "/" + std::string(18, 'c') + tail(a100 + "/" + b100 + "/" + std::string(40, 'c'))},
        {a150 + "/" + b150 + "/c", a150 + "/" + std::string(69, 'b') + tail(a150 + "/" + b150 + "/c")},
        {a100 + "/" + std::string(118, 'b') + "/" + b100,
         a100 + "/" + std::string(118, 'b') + "/" + tail(a100 + "/" + std::string(118, 'b') + "/" + b100)},
        {a100 + "/" + std::string(119, 'b') + "/" + b100,
         a100 + "/" + std::string(119, 'b') + tail(a100 + "/" + std::string(119, 'b') + "/" + b100)},
        // Never inside a character, nor inside a "~XX".
        {enes, enes.substr(0, 220) + tail(enes)},
        {"x" + enes, "x" + enes.substr(0, 218) + tail("x" + enes)},
        {hashes,
         [] {
             std::string page;
             for (int i = 0; i < 73; ++i) page += "~23";
             return page;
         }() +
             tail(hashes)},
    };
    for (const auto& c : cases) {
        const SitePageNames names = site_page_names("wiki", {c.path, "corta"});
        ASSERT_TRUE(names.pages[0]) << c.path;
        EXPECT_EQ(*names.pages[0], c.page) << c.path;
        EXPECT_LE(("wiki/" + *names.pages[0] + ".md.Bx3k9ZqP.lean.js").size(), 255u) << c.path;
        EXPECT_EQ(names.pages[1], "corta");
    }
    // Specs too, in their folder.
    const std::string spec(240, 's');
    EXPECT_EQ(site_page_names("specs", {spec}).pages[0], std::string(219, 's') + tail(spec));
}

TEST(UrlText, SitePageNamesKeepShortNamesApart) {
    const std::string n237(237, 'n');
    auto tail = [](const std::string& path, int round) {
        return "~~" + hash_bytes(round == 0 ? path : path + "\n" + std::to_string(round)).substr(0, 8);
    };
    // Two notes the build would fold together, and two that share the
    // part a short name keeps: each gets a name of its own, whatever order
    // they come in.
    const std::vector<std::string> paths{n237, std::string(237, 'N'), n237 + "x", "n"};
    const SitePageNames names = site_page_names("wiki", paths);
    std::set<std::string> modules;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        ASSERT_TRUE(names.pages[i]) << i;
        EXPECT_TRUE(modules.insert(site_module_name("wiki/" + *names.pages[i] + ".md")).second) << *names.pages[i];
    }
    EXPECT_EQ(names.pages[0], std::string(220, 'n') + tail(n237, 0));
    EXPECT_EQ(names.pages[2], std::string(220, 'n') + tail(n237 + "x", 0));
    EXPECT_EQ(names.pages[3], "n");
    EXPECT_TRUE(names.pages[1]->starts_with("~4E~4E~4E")) << *names.pages[1];
    std::vector<std::string> reversed(paths.rbegin(), paths.rend());
    const SitePageNames again = site_page_names("wiki", reversed);
    for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(again.pages[paths.size() - 1 - i], names.pages[i]);

    // A page of the docs folder holding the short name: another hash.
    const std::string first = std::string(220, 'n') + tail(n237, 0);
    const auto taken = site_modules_of({"wiki/" + first + ".md"});
    EXPECT_EQ(site_page_names("wiki", {n237}, 255, taken).pages[0], std::string(220, 'n') + tail(n237, 1));
    // A note named like a short name keeps its name apart: its "~" are
    // written "~7E".
    const SitePageNames named = site_page_names("wiki", {"n~~12345678"});
    EXPECT_EQ(named.pages[0], "n~7E~7E12345678");
}

}  // namespace
}  // namespace zorv::util
