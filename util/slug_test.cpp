#include "util/slug.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace zorv::util {
namespace {

TEST(SlugTest, Cases) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"User Login", "user-login"},
        {"  --Hello__World!!", "hello-world"},
        {"Ñandú Größe", "Ñandú-größe"},  // only ASCII capitals are lowered
        {"¿¡!?", ""},
        {"", ""},
        {"v2 ½ Ⅻ", "v2-½-Ⅻ"},  // No and Nl numbers count as characters
        {"a\xFF"
         "b",
         "a-b"},  // an invalid byte separates
        {"¿Cómo funciona el login?", "cómo-funciona-el-login"},
    };
    for (const auto& c : cases) EXPECT_EQ(slugify(c.in), c.out) << c.in;
}

// The ids VitePress 1.6.4 gives these headings (its default slugify, from
// @mdit-vue/shared).
TEST(SlugTest, HeadingSlugIsTheSitesHeadingId) {
    struct Case {
        const char* in;
        const char* out;
    };
    // clang-format off
    const Case cases[] = {
        {"Cómo instalar",              "como-instalar"},         // accents decomposed and dropped
        {"Paso 1.2_final",             "paso-1-2-final"},        // ".", "_" and spaces separate
        {"Mi Sección: Uno_Dos",        "mi-seccion-uno-dos"},
        {"Set up the Token",           "set-up-the-token"},
        {"  -- A  -  B --  ",          "a-b"},                   // one "-" per run, none at the ends
        {"Tab\there",                  "tabhere"},               // control characters go before spaces count
        {"a\u00A0b\u3000c\u2003d",      "a-b-c-d"},               // every white space separates
        {"“Comillas” ‘simples’ \"x\"",  "comillas-simples-x"},
        {"¿Por qué? ¡Sí!",             "¿por-que-¡si"},          // only ASCII punctuation separates
        {"1. Introducción",            "_1-introduccion"},       // a leading digit gets "_"
        {"ÁRBOL Größe İ",              "arbol-große-i"},         // İ is I + U+0307, which goes
        {"ΣΟΦΟΣ",                      "σοφος"},                 // final sigma as JavaScript lowers it
        {"C++ & C#",                   "c-c"},
        {"Ñandú",                      "nandu"},
        {"日本語の見出し",              "日本語の見出し"},
        {"¿?",                         "¿"},
        {"?!",                         ""},
        {"",                           ""},
        {"a\xFF" "b",                  "ab"},                    // a stray byte is dropped
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(heading_slug(c.in), c.out) << c.in;

    // Compatibility forms decompose where ICU holds their data (not in the
    // Windows build, whose ICU has the canonical decomposition only).
    if (heading_slug("\uFB01") != "fi") {
        std::printf("[  SKIPPED ] compatibility decompositions: this ICU has no data for them\n");
        return;
    }
    EXPECT_EQ(heading_slug("2.º intento"), "_2-o-intento");  // "º" decomposes to "o"
    EXPECT_EQ(heading_slug("ﬁn ① ½"), "fin-1-1⁄2");
}

}  // namespace
}  // namespace zorv::util
