#include "util/url_text.hpp"

#include <gtest/gtest.h>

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
        {"",                           ""},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(site_page_path(c.path), c.page) << c.path;
}

}  // namespace
}  // namespace zorv::util
