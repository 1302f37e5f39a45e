#include "util/slug.hpp"

#include <gtest/gtest.h>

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

TEST(SlugTest, HeadingSlug) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Mi Sección: Uno_Dos", "mi-sección-unodos"},
        {"Set up the Token", "set-up-the-token"},
        {"  -- A  -  B --  ", "a-b"},        // runs of spaces and dashes give one "-"
        {"Tab\there", "tabhere"},            // tabs are dropped, not separators
        {"ÁRBOL Größe İ", "árbol-größe-i̇"},  // full lower-case mapping
        {"v2.0 ½", "v20-½"},
        {"¿?", ""},
        {"", ""},
        {"a\xFF"
         "b",
         "ab"},
    };
    for (const auto& c : cases) EXPECT_EQ(heading_slug(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace zorv::util
