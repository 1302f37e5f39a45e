#include "util/link_text.hpp"

#include <gtest/gtest.h>

namespace zorv::util {
namespace {

TEST(LinkTextTest, TitlesStayInsideTheirLink) {
    struct Case {
        std::string in, markdown, wikilink;
    } cases[] = {
        // clang-format off
        // Ordinary titles come out as they were.
        {"Autenticación", "Autenticación", "Autenticación"},
        {"Entrada | salida # 1 (v2) & \"x\" 🚀", "Entrada | salida # 1 (v2) & \"x\" 🚀", "Entrada | salida # 1 (v2) & \"x\" 🚀"},
        {"ruta C:\\temp\\x", "ruta C:\\temp\\x", "ruta C:\\temp\\x"},
        {"", "", ""},
        // A title cannot close its link and open another.
        {"B]] [[x|y]] | z", "B\\]\\] \\[\\[x|y\\]\\] | z", "B&#93;&#93; &#91;&#91;x|y&#93;&#93; | z"},
        {"a](evil.md) [b", "a\\](evil.md) \\[b", "a&#93;(evil.md) &#91;b"},
        {"Lista[0]", "Lista\\[0\\]", "Lista&#91;0&#93;"},
        // A backslash that would escape the closing bracket, or an escape of ours.
        {"C:\\", "C:\\\\", "C:\\\\"},
        {"a\\]", "a\\\\\\]", "a\\\\&#93;"},
        {"a\\\\b", "a\\\\\\b", "a\\\\\\b"},
        // Code spans stay as they are; a backtick that opens none is text.
        {"Uso de `Vec<T>` en código", "Uso de `Vec<T>` en código", "Uso de `Vec<T>` en código"},
        {"`a[0]` y b[1]", "`a[0]` y b\\[1\\]", "`a[0]` y b&#91;1&#93;"},
        {"un ` suelto", "un \\` suelto", "un &#96; suelto"},
        {"``x`y`` z`", "``x`y`` z\\`", "``x`y`` z&#96;"},
        {"\\`x`", "\\\\`x`", "\\\\`x`"},
        // In a wikilink no "]]" is left, code or not.
        {"`]]` y `[[`", "`]]` y `[[`", "&#96;&#93;&#93;&#96; y &#96;&#91;&#91;&#96;"},
        {"`x]`", "`x]`", "`x]`"},
        // clang-format on
    };
    for (const auto& c : cases) {
        EXPECT_EQ(link_text(c.in, LinkSyntax::Markdown, false), c.markdown) << c.in;
        EXPECT_EQ(link_text(c.in, LinkSyntax::Wikilink, false), c.wikilink) << c.in;
    }
}

TEST(LinkTextTest, LessThanIsEscapedOutsideCodeSpansOnly) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"Caja <div> y </title>", "Caja &lt;div> y &lt;/title>"},
        {"Uso de `Vec<T>` en <b>", "Uso de `Vec<T>` en &lt;b>"},
        {"`<` suelto: ` <x", "`<` suelto: \\` &lt;x"},
        {"a\\<b", "a\\\\&lt;b"},
        // With "<" escaped there is no tag: the backticks pair as the link shows them.
        {"<abbr title=\"tecla `\">k</abbr> `nombre`", "&lt;abbr title=\"tecla `\">k</abbr> `nombre\\`"},
    };
    for (const auto& c : cases) EXPECT_EQ(link_text(c.in, LinkSyntax::Markdown, true), c.out) << c.in;
    // A backtick inside a tag's attribute or an autolink opens no code span.
    EXPECT_EQ(link_text("<abbr title=\"tecla `\">k</abbr> `nombre`", LinkSyntax::Markdown, false),
              "<abbr title=\"tecla \\`\">k</abbr> `nombre`");
    EXPECT_EQ(link_text("<http://a.b/`c> y `z`", LinkSyntax::Markdown, false), "<http://a.b/\\`c> y `z`");
    EXPECT_EQ(link_text("` <x", LinkSyntax::Wikilink, true), "&#96; &lt;x");
}

}  // namespace
}  // namespace zorv::util
