/*
 * Checks how the ask command turns a question into a note's file name and titles. The slug keeps
 * accented letters and falls back to a fixed name. It is cut by characters and gets a prefix where
 * Windows reserves the name for a device. The titles swap double quotes for single ones and
 * flatten line breaks.
 */
#include "cli/commands/ask.hpp"

#include <gtest/gtest.h>

#include <utility>

#include "platform/os.hpp"

namespace zorv::cli {
namespace {

TEST(AskTest, Slugs) {
    EXPECT_EQ(ask_slug("¿Cómo funciona el login?"), "cómo-funciona-el-login");
    EXPECT_EQ(ask_slug("¿¡!?"), "pregunta");
    // Cut to 60 characters, not bytes.
    EXPECT_EQ(ask_slug(std::string(200, 'a')), std::string(60, 'a'));
    // Each "ñ" is two bytes, so 70 of them must be cut at 60 characters (120 bytes) without
    // splitting a letter.
    std::string enes;
    for (int i = 0; i < 70; ++i) enes += "ñ";
    std::string want;
    for (int i = 0; i < 60; ++i) want += "ñ";
    EXPECT_EQ(ask_slug(enes), want);
    // A hyphen left at the cut stays.
    EXPECT_EQ(ask_slug(std::string(59, 'b') + " c"), std::string(59, 'b') + "-");
}

// Questions whose slug Windows keeps for a device get a name it gives a file
// there; elsewhere the slug is the name.
TEST(AskTest, SlugsThatNameADevice) {
    const bool windows = platform::current_os() == platform::OsKind::Windows;
    for (const auto& [question, slug] : {std::pair{"con", "con"},
                                         {"¿Con?", "con"},
                                         {"AUX", "aux"},
                                         {"nul", "nul"},
                                         {"com1", "com1"},
                                         {"LPT9", "lpt9"}}) {
        EXPECT_EQ(ask_slug(question), windows ? "pregunta-" + std::string(slug) : std::string(slug)) << question;
    }
    EXPECT_EQ(ask_slug("con qué"), "con-qué");
    // Only the bare word is reserved: a device word followed by more words, or COM with two
    // digits, keeps its plain slug on every system.
    EXPECT_EQ(ask_slug("com10"), "com10");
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
    // In the third case "\r" and "\t" each become one space, hence the two spaces. The last case
    // shows that U+2028 and U+0085 are treated as line breaks too.
    for (const auto& c : cases) {
        EXPECT_EQ(ask_heading_title(c.question), c.heading) << c.question;
        EXPECT_EQ(ask_yaml_title(c.question), c.yaml) << c.question;
    }
}

}  // namespace
}  // namespace zorv::cli
