#include "cli/commands/ask.hpp"

#include <gtest/gtest.h>

namespace zorv::cli {
namespace {

TEST(AskTest, Slugs) {
    EXPECT_EQ(ask_slug("¿Cómo funciona el login?"), "cómo-funciona-el-login");
    EXPECT_EQ(ask_slug("¿¡!?"), "pregunta");
    // Cut to 60 characters, not bytes.
    EXPECT_EQ(ask_slug(std::string(200, 'a')), std::string(60, 'a'));
    std::string enes;
    for (int i = 0; i < 70; ++i) enes += "ñ";
    std::string want;
    for (int i = 0; i < 60; ++i) want += "ñ";
    EXPECT_EQ(ask_slug(enes), want);
    // A hyphen left at the cut stays.
    EXPECT_EQ(ask_slug(std::string(59, 'b') + " c"), std::string(59, 'b') + "-");
}

TEST(AskTest, Titles) {
    struct Case {
        const char* question;
        const char* heading;
        const char* yaml;
    } cases[] = {
        {"¿Por qué \"x\"?", "¿Por qué 'x'?", "¿Por qué 'x'?"},
        {"C:\\ruta", "C:\\ruta", "C:\\\\ruta"},
        {"una\nlínea\r\tmás", "una línea  más", "una línea  más"},
        {"sep\u2028arado\u0085", "sep arado ", "sep arado "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ask_heading_title(c.question), c.heading) << c.question;
        EXPECT_EQ(ask_yaml_title(c.question), c.yaml) << c.question;
    }
}

}  // namespace
}  // namespace zorv::cli
