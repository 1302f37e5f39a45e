#include "util/markdown_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/differential/word_classes.hpp"

namespace zorv::util {
namespace {

TEST(MarkdownCodeSpan, Table) {
    struct Case {
        const char* text;
        const char* span;
    };
    const Case cases[] = {
        {"api", "`api`"},
        {"Ñandú módulo", "`Ñandú módulo`"},
        {"a`b", "``a`b``"},
        {"`x``", "``` `x`` ```"},
        {"dos\nlíneas\r\n## ADDED", "`dos líneas  ## ADDED`"},
    };
    for (const auto& c : cases) EXPECT_EQ(markdown_code_span(c.text), c.span) << c.text;
    EXPECT_EQ(single_line("a\tb\x7f"
                          "c\n"),
              "a b c ");
}

// Two labels match where the site's reader matches them: JavaScript's white
// space trimmed and joined, then lower case and upper case by the full
// mappings. What the reader keeps apart stays apart.
TEST(ReferenceLabelKey, MatchesAsTheSitesReader) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // clang-format off
    const Case cases[] = {
        {"Alpha  Ref",             "alpha ref",         true},
        {" \t\v\fr\n x\r",          "R X",               true},
        {"r\u00A0x",               "r x",               true},   // no-break space
        {"\u3000r\u2028\u205Fx\uFEFF", "r x",               true},   // ideographic space, line separator, BOM
        {"r\u1680\u2000\u200Ax",    "R X",               true},
        {"STRASSE",                "straße",            true},
        {"\u1E9E",                 "ss",                true},   // capital sharp s
        {"\u212A",                 "k",                 true},   // Kelvin sign
        {"\u017Ft",                "ST",                true},   // long s
        {"\uFB01",                 "FI",                true},   // ligature
        {"\u0131",                 "I",                 true},   // dotless i
        {"\u03C2",                 "\u03A3",            true},   // final and capital sigma
        {"\u03D0",                 "\u03B2",            true},   // beta symbol
        {"\u1FB3",                 "\u03B1\u03B9",       true},   // alpha with ypogegrammeni
        {"\u0149",                 "\u02BCN",           true},
        {"\u0130",                 "i\u0307",           true},   // capital I with dot: "i" and a dot above
        {"\u0130",                 "i",                 false},
        {"\u01F0",                 "j\u030C",           true},
        {"\u00E9",                 "e\u0301",           false},  // no normalisation
        {"r\u0085x",               "r x",               false},  // next line: no white space there
        {"r\u200Bx",               "r x",               false},  // zero-width space
        {"r\u180Ex",               "r x",               false},
        {"a",                      "b",                 false},
    };
    // clang-format on
    for (const auto& c : cases) {
        EXPECT_EQ(reference_label_key(c.a) == reference_label_key(c.b), c.same) << c.a << " / " << c.b;
    }
    EXPECT_EQ(reference_label_key(" \u00A0\uFEFF\t"), "");
    // A code point our tables leave unassigned may have a case in a newer reader's.
    EXPECT_TRUE(reference_label_may_match_otherwise("a\U000E0080b"));
    EXPECT_FALSE(reference_label_may_match_otherwise("Stra\u00DFe \u03D0 \u212A"));
    EXPECT_EQ(reference_label_key("a \xFF b"), reference_label_key("A \xEF\xBF\xBD B"));  // not UTF-8: U+FFFD
}

// Raw HTML that spans lines is one piece, even where a later line of it
// starts with "<"; pieces that merely follow one another stay apart.
TEST(ReadMarkdown, RawHtmlPiecesAreWhole) {
    const struct {
        std::string text;
        std::vector<std::string> pieces;
    } cases[] = {
        {"y<!--d\n<-->", {"<!--d\n<-->"}},
        {"a <!-- x\n<b> -->", {"<!-- x\n<b> -->"}},
        {"a <span\ntitle=\"x\">b</span>", {"<span\ntitle=\"x\">", "</span>"}},
        {"a <i>\n<b>c</b></i>", {"<i>", "<b>", "</b>", "</i>"}},
        {"a <?php x\n<y ?> z", {"<?php x\n<y ?>"}},
    };
    for (const auto& c : cases) {
        const MarkdownReading reading = read_markdown(c.text);
        std::vector<std::string> pieces;
        for (const auto& [first, end] : reading.raw_html) pieces.push_back(c.text.substr(first, end - first));
        EXPECT_EQ(pieces, c.pieces) << c.text;
    }
}

// A tag is raw HTML only where the site's reader (markdown-it) reads one:
// an end tag is "</name", white space and ">"; an unquoted attribute value
// ends at white space or a control character.
TEST(ReadMarkdown, TagsAreRawHtmlAsTheSiteReadsThem) {
    const struct {
        std::string text;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a <b>x</b/> c", {"<b>"}},
        {"a <b>x</b /> c", {"<b>"}},
        {"a <b>x</b\n/> c", {"<b>"}},
        {"> a <b>x</b\n> /> c", {"<b>"}},
        {"a <b>x</b > c", {"<b>", "</b >"}},
        {"a <b title=x\x01>y</b> c", {"</b>"}},
        {std::string("a <b x=\0>y</b> c", 16), {std::string("<b x=\0>", 7), "</b>"}},
        {"a <b title=x\v>y</b> c", {"<b title=x\v>", "</b>"}},
        {"a <b title = 'x' id/>y", {"<b title = 'x' id/>"}},
        {"a <br/> <i\ttitle=\"a>b\">", {"<br/>", "<i\ttitle=\"a>b\">"}},
    };
    for (const auto& c : cases) {
        const MarkdownReading reading = read_markdown(c.text);
        std::vector<std::string> pieces;
        for (const auto& [first, end] : reading.raw_html) pieces.push_back(c.text.substr(first, end - first));
        EXPECT_EQ(pieces, c.pieces) << c.text;
    }
}

// A line a block's text reaches is text the site shows; a reference
// definition's is none, wherever it stands, and a line shaped as one that
// goes on a paragraph is the paragraph's.
TEST(ReadMarkdown, BlockTextReachesTheLinesItShows) {
    const struct {
        std::string text;
        std::string line;  // the "[" looked at is the first of this line's
        bool shown;
    } cases[] = {
        {"[a]: /u\n", "[a]: /u", false},
        {"x\n\n[a]: /u\ny\n", "[a]: /u", false},
        {"[b]: /v\n[a]: /u\ny\n", "[a]: /u", false},
        {"> x\n>\n> [a]: /u\n>     y\n", "[a]: /u", false},
        {"x\n[a]: /u\n", "[a]: /u", true},
        {"[a]: /u b\n", "[a]: /u", true},
        {"| x |\n|---|\n[a]: /u\n", "[a]: /u", true},
        {"<div>\n[a]: /u\n</div>\n", "[a]: /u", true},
        // The site's containers: their marker lines stand apart from the
        // lines around them, but for a name it does not know or a closing
        // line of no open container.
        {"::: tip\n[a]: /u\n:::\n", "[a]: /u", false},
        {"x\n:::tip Ojo\n[a]: /u\n", "[a]: /u", false},
        {"::: tip\nx\n:::\n[a]: /u\n", "[a]: /u", false},
        {":::: details\n::: tip\nx\n::::  \n[a]: /u\n", "[a]: /u", false},
        {"<b>\n::: tip\n[a]: /u\n", "[a]: /u", true},
        {"[b]: /v\n<b>\n::: tip\n[a]: /u\n", "[a]: /u", true},
        {"::: nota\n[a]: /u\n", "[a]: /u", true},
        {"x\n:::\n[a]: /u\n", "[a]: /u", true},
        {"::: tip\nx\n::\n[a]: /u\n", "[a]: /u", true},
        {"x\n    ::: tip\n[a]: /u\n", "[a]: /u", true},
    };
    for (const auto& c : cases) {
        const MarkdownReading reading = read_markdown(c.text);
        EXPECT_EQ(reading.in_block_text(c.text.find(c.line)), c.shown) << c.text;
    }
}

TEST(UnpairedEmphasisMarks, AreTheMarksNoOtherOfTheTextPairsWith) {
    const struct {
        std::string text;
        std::vector<std::size_t> marks;
    } cases[] = {
        {"a*b", {1}},      {"*a*", {}},       {"**a** c_d", {7}},  {"_a", {0}},
        {"a\\*b *c", {5}}, {"# *a", {2}},     {"- *a*", {}},       {"<b title=\"*\">", {}},
        {"`*`", {}},       {"***a*", {0, 1}}, {"snake_case", {5}}, {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(unpaired_emphasis_marks(c.text), c.marks) << c.text;
}

TEST(EscapeMustache, OnlyProseIsEscaped) {
    struct Case {
        const char* text;
        const char* escaped;
    };
    const Case cases[] = {
        {"{{ value }}", "&#123;&#123; value }}"},
        {"{{{", "&#123;&#123;{"},
        {"{{{{", "&#123;&#123;&#123;&#123;"},
        {"a `{{ code }}` b {{", "a `{{ code }}` b &#123;&#123;"},
        // A backtick run without a closing run of its length is text.
        {"x {{ `y {{", "x &#123;&#123; `y &#123;&#123;"},
        {"``{{``", "``{{``"},
        {"```\n{{ fenced }}\n  ```\n{{ after }}", "```\n{{ fenced }}\n  ```\n&#123;&#123; after }}"},
        {"  ```js\n{{\n", "  ```js\n{{\n"},
        {"~~~\n{{\n~~~\n\n    {{", "~~~\n{{\n~~~\n\n    {{"},
        {"a {{\r\nb {{", "a &#123;&#123;\r\nb &#123;&#123;"},
        // A "{" a backslash escapes keeps its escape: an entity after the
        // backslash would show as written.
        {"a \\{{ b }}", "a \\{&#123; b }}"},
        {"a \\\\{{ b }}", "a \\\\&#123;&#123; b }}"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(escape_mustache(c.text), c.escaped) << c.text;
}

// A name from outside reads as plain text: what Markdown or the site's
// plugins would read in it is escaped, ordinary names stay as they are.
TEST(MarkdownLiteralText, ShowsTheTextAsItIs) {
    struct Case {
        const char* text;
        const char* literal;
    };
    // clang-format off
    const Case cases[] = {
        {"Documentación ñandú",            "Documentación ñandú"},
        {"mi-proyecto v1.2 (beta), it's",  "mi-proyecto v1.2 (beta), it's"},
        {"mi_proyecto C# R&D Q&A",         "mi_proyecto C# R&D Q&A"},
        {"_a_ «_b_» c_ ñ_d",               "\\_a\\_ «\\_b\\_» c\\_ ñ\\_d"},
        {"Docs: guía & notas",             "Docs: guía & notas"},
        {"<!--@include: ../SECRET.txt-->", "&lt;!--\\@include: ../SECRET.txt-->"},
        {"![a](../SECRET.txt)",            "!\\[a\\]\\(../SECRET.txt)"},
        {"[r]: ../.env",                   "\\[r\\]&#58; ../.env"},
        {"x {onclick=alert(1)}",           "x &#123;onclick=alert(1)}"},
        {"Docs {#inicio}",                 "Docs &#123;#inicio}"},
        {"[muerto](/no-existe) [[nota]]",  "\\[muerto\\]\\(/no-existe) \\[\\[nota\\]\\]"},
        {"{{ 7*6 }}",                      "&#123;&#123; 7\\*6 }}"},
        {"<script>alert(1)</script>",      "&lt;script>alert(1)&lt;/script>"},
        {"::: tip",                        "&#58;&#58;: tip"},
        {"`code` | a_b ~~c~~ $x$ \\ \\*",  "\\`code\\` \\| a_b \\~\\~c\\~\\~ \\$x\\$ \\\\ \\\\\\*"},
        {"# C# ##",                        "\\# C# \\##"},
        {":smile: 8-) ;) <3 a@b.co",       "&#58;smile: 8-\\) &#59;) &lt;3 a\\@b.co"},
        {"http://localhost:5173 //x",      "http&#58;\\//localhost&#58;5173 \\//x"},
        {"&copy; &#60; &#x3C; &amp; &#a; &;",         "&amp;copy; &amp;#60; &amp;#x3C; &amp;amp; &amp;#a; &;"},
        {"---",                            "---"},
    };
    // clang-format on
    for (const auto& c : cases) {
        const std::string literal = markdown_literal_text(c.text);
        EXPECT_EQ(literal, c.literal) << c.text;
        // No code span or comment left for a reader to find.
        for (const auto& part : markdown_parts("# " + literal))
            EXPECT_TRUE(part.kind == MarkdownPartKind::Prose || part.kind == MarkdownPartKind::Other)
                << c.text << ": " << part.text;
    }
}

// Code as Markdown reads it stays as written; "{{" in prose is escaped.
TEST(MarkdownParts, CodeIsRecognisedAsMarkdownDoes) {
    struct Case {
        const char* text;
        const char* escaped;
    };
    // clang-format off
    const Case cases[] = {
        // Fences of backticks or tildes, closed by a run of their character at least as long.
        {"~~~\n{{ x }}\n~~~\n{{", "~~~\n{{ x }}\n~~~\n&#123;&#123;"},
        {"````\n```\n{{ x }}\n````\n{{", "````\n```\n{{ x }}\n````\n&#123;&#123;"},
        {"```\n~~~\n{{\n`````\n{{", "```\n~~~\n{{\n`````\n&#123;&#123;"},
        {"```js\n{{", "```js\n{{"},                          // open to the end
        {"```a``` {{", "```a``` &#123;&#123;"},                  // a backtick in the info: a code span
        {"    ```\n{{", "    ```\n&#123;&#123;"},              // indented code, not a fence
        // Indented code blocks; an indented line inside a paragraph is prose.
        {"a\n\n    {{ x }}\n\n    {{ y }}\nb {{", "a\n\n    {{ x }}\n\n    {{ y }}\nb &#123;&#123;"},
        {"a\n    {{ x }}", "a\n    &#123;&#123; x }}"},
        {"\t{{ x }}", "\t{{ x }}"},
        // A lone carriage return ends a line, as it does for the site's reader.
        {"\t{{ x }}\r{{ y", "\t{{ x }}\r&#123;&#123; y"},
        {"```\r{{\r```\r{{", "```\r{{\r```\r&#123;&#123;"},
        {"\t{{ x }}\r\n{{ y", "\t{{ x }}\r\n&#123;&#123; y"},
        // Lists and quotes hold code; a fence ends with the item or quote holding it.
        {"1. a\n   ```\n   {{\n   ```\n", "1. a\n   ```\n   {{\n   ```\n"},
        {"- a\n\n      {{ code\n\n    {{ prose", "- a\n\n      {{ code\n\n    &#123;&#123; prose"},
        {"- a\n  ```\n  {{\n{{ fuera", "- a\n  ```\n  {{\n&#123;&#123; fuera"},
        {"> ```\n> {{\n> ```\n{{", "> ```\n> {{\n> ```\n&#123;&#123;"},
        {"> ```\n> {{\n{{", "> ```\n> {{\n&#123;&#123;"},
        // Code spans of any backtick run, over the lines of a paragraph.
        {"``a ` {{ b`` {{", "``a ` {{ b`` &#123;&#123;"},
        {"`a\nb {{` {{", "`a\nb {{` &#123;&#123;"},
        {"`a\n\nb {{` c", "`a\n\nb &#123;&#123;` c"},
        {"\\`{{ x`", "\\`&#123;&#123; x`"},
        {"[a](x`y) `{{ z }}`", "[a](x`y) `{{ z }}`"},       // a backtick in a link target opens nothing
        {"| a | `b|c {{` |\n|-|-|-|\n", "| a | `b|c &#123;&#123;` |\n|-|-|-|\n"},  // cells first
        // No code spans in an HTML block; comments are left alone.
        {"<div>\n`{{ x }}`\n</div>", "<div>\n`&#123;&#123; x }}`\n</div>"},
        {"a <!-- {{ --> {{", "a <!-- {{ --> &#123;&#123;"},
        {"<!--\n{{\n-->", "<!--\n{{\n-->"},
        // The site's reader (markdown-it 14) takes "--" inside a comment, and
        // a comment over lines of one paragraph.
        {"a <!-- b -- {{ -->", "a <!-- b -- {{ -->"},
        {"a <!-- \n{{ --> {{", "a <!-- \n{{ --> &#123;&#123;"},
        {"a <!-- \n\n{{ -->", "a <!-- \n\n&#123;&#123; -->"},
        // A backtick in an autolink or in a tag's attribute opens no code span.
        {"<http://a.b/`c> y {{ .Name }} `z`", "<http://a.b/`c> y &#123;&#123; .Name }} `z`"},
        {"<abbr title=\"tecla `\">x</abbr> {{ `nombre {{`", "<abbr title=\"tecla `\">x</abbr> &#123;&#123; `nombre {{`"},
        // A line starting with a tag goes on with the paragraph and its code span.
        {"`cmd <x>\n<arg>` {{", "`cmd <x>\n<arg>` &#123;&#123;"},
        // A list marker and five spaces: indented code inside the item, not a fence.
        {"-     ```\n{{", "-     ```\n&#123;&#123;"},
        // A lazy continuation line belongs to the quote's paragraph.
        {"> `a\nb {{` {{", "> `a\nb {{` &#123;&#123;"},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(escape_mustache(c.text), c.escaped) << c.text;
}

// Where md4c and the site's reader (markdown-it) part, the reading follows
// the site's reader; every expected line is markdown-it's own.
TEST(ReadMarkdown, ClassesAsTheSitesReader) {
    struct Case {
        const char* text;
        const char* classes;
    };
    // clang-format off
    const Case cases[] = {
        // A table needs a header with a pipe and as many cells as its
        // delimiter row ("|" alone has none).
        {"|\n-\n\tw1", "w1:code"},
        {"w1\n---|\n```w2", "w1:text w2:code"},
        {"w1\n|---\n<div>w2", "w1:text w2:block"},
        // A table comes before the fence, list item or HTML block its header would open.
        {"~~~|w1\n-|-", "w1:text"},
        {"-     |w1\n-|-", "w1:text"},
        {"<details>|w1\n-|-", "w1:text"},
        // Its rows end at indented code and at a block that ends a quote's paragraph.
        {"a|b\n-|-\nw1\n\tw2", "w1:text w2:code"},
        {"a|b\n-|-\nw1\n~~~w2", "w1:text w2:code"},
        {"a|b\n-|-\nw1\n<!--w2", "w1:text w2:block"},
        {"> a|b\n> -|-\n> w1\n>     w2", "w1:text w2:code"},
        // A paragraph goes on over a fence or an HTML block indented four
        // columns past it (lazy lines too) and over an empty list item.
        {"w1\n\t```w2", "w1:text w2:text"},
        {"w1\n    <!--w2", "w1:text w2:text"},
        {"- w1\n      ```w2", "w1:text w2:text"},
        {"> w1\n    ```w2", "w1:text w2:text"},
        {"`w1\n1. \nw2`", "w1:code w2:code"},
        {"`w1\n* \nw2`", "w1:code w2:code"},
        {"- w1\n* `w2`", "w1:text w2:code"},
        {"* `w1` w2:\n    ```mjs\n    w3\n", "w1:code w2:text w3:code"},  // two columns past the item's text
        {"\\`w1\n\t<!--w2", "w1:text w2:text"},  // the paragraph's text opens with an escape
        // A delimiter row under a header without a pipe is the paragraph's text.
        {"w1\n|---\n    <!--w2", "w1:text w2:text"},
        {"w1\n---|\n\t```w2", "w1:text w2:text"},
        {"w1\n---|\n~~~w2", "w1:text w2:code"},
        // A quote goes on over a ">" indented four columns or more.
        {">w1\n\t>\n\tw2", "w1:text w2:code"},
        {">\n    >w1", "w1:text"},
        {"w1\n\n    >w2", "w1:text w2:code"},
        // A fence right after one that ended with its quote opens.
        {">```\n```w1", "w1:code"},
        // A tag the site reads as text opens no HTML block and hides nothing
        // after it: an end tag ending in "/>", a value going on past a
        // control character.
        {"</w1/>\n`w2`", "w1:text w2:code"},
        {"> </w1 />\n> `w2`", "w1:text w2:code"},
        {"a </w1/> `w2`", "w1:text w2:code"},
        {"<b title=x\x01>\n`w1`", "w1:code"},
        {"<b title=\"`\"\x01>w1`", "w1:code"},
        {"</b>\n`w1`", "w1:block"},
        // A declaration needs no blank after its name, and ends its paragraph's way.
        {"<!w1>", "w1:html"},
        {"a <!doctype\nw1> b", "w1:html"},
        {"<!w1\n\nw2>", "w1:text w2:text"},
        // A link's text scanned to the end past a run that nothing closes
        // leaves the code spans of that run's length as text.
        {"[`w1` `", "w1:text"},
        {"[`w1` ` ] `w2`", "w1:text w2:text"},
        {"[`w1`\n`", "w1:text"},
        {"[`w1`](u) `w2`", "w1:code w2:code"},
        {"<ht:`>[`w1` `", "w1:text"},  // an autolink is passed whole
        {"`[w1`", "w1:code"},
        {"# [`w1` `", "w1:text"},  // a heading's text too, read on its own
        {"a\n[`w1` `\n===", "w1:text"},
        {"# [`w1` `\n`w2`", "w1:text w2:code"},
        {"| [`w1` ` | `w2` |\n|---|---|\n| `w3` | [`w4` ` |", "w1:text w2:code w3:code w4:text"},  // each cell
        {"| a |\n|---|\n| [[`w1 <img src=y>`]` b |", "w1:text"},
        // The same, where md4c opened an HTML block at a name only starting
        // with "pre" (a paragraph to the site's reader): judged on the
        // paragraph as the site reads it.
        {"[`\n<prex w1 [[]]`", "w1:code"},
        {"[`a`[[`w1]]\n<Preg", "w1:text"},
        // A comment's HTML block in a list item ends at a blank line outside the item's text.
        {"- <!--\n\n  w1", "w1:text"},
        {"- <!--\n  \n  w1 -->", "w1:block"},
        {"- <!--\n<!--\n\nw1", "w1:block"},
        // A comment's HTML block ends on the line of its "-->", "<!-->" included.
        {"<!-->\n    w1", "w1:code"},
        {"<!-- a -->\n    w1", "w1:code"},
        {"<!--->\nw1", "w1:text"},
        // A table's rows are cut into cells first: code and raw HTML over a
        // "|" are none; a header row may open with ">" or follow a comment.
        {"<a e=\"|w1\">\n-|-", "w1:text"},
        {"<!--|w1-->\n-|-", "w1:text"},
        {"<!w1|>\n-|-", "w1:text"},
        {">`|w1`\n-|-", "w1:text"},
        {">|`\n-|-\n    w1", "w1:code"},
        {"<!-->\n<div |w1\n-|-", "w1:text"},
        {"n\n|---\n<div\np|>\n-|-\nw1", "w1:block"},  // a "<div>" block holds the rows
        // A comment's line ends a table or a paragraph over a row that is
        // none; the line after it is read as after any comment's block.
        {"|w1|x|\n|---|---|\n<!-- a -->\n    w2", "w1:text w2:code"},
        {"w1\n|---|---|\n<?a?>\n\tw2", "w1:text w2:code"},
        {"<s>\n-|\n<!-->\n\tw1", "w1:block"},
        // In a list: an item's delimiter row needs the item's column, a list
        // going on takes a header row opening with its marker, and a line
        // that ends the item's paragraph ends the item before its table.
        {"- `w1\n-|`\n-|-", "w1:code"},
        {"-\n-     w1|3\n-|-", "w1:code"},
        {"- 2\n<details>|w1\n-|-", "w1:text"},
        {"-\n<div |w1\n-|-", "w1:text"},
        {"-\n- |\n    ```w1", "w1:code"},
        {"- 9\n-|\n    <!--w1", "w1:block"},
        // A quote is no paragraph continuation; an item's paragraph takes its
        // column from the item; empty items go on with the paragraph above.
        {")\n>   <!--w1", "w1:block"},
        {"(\n   ><details>w1", "w1:block"},
        {")\n>*\n    w1", "w1:code"},
        {"-\n  6\n    ```w1", "w1:code"},
        {"-\n  3\n    <!--w1", "w1:block"},
        {"(\n1. \n\t```w1", "w1:text"},
        // An empty item with a blank line after it ends there, whatever its
        // marker (trailing blanks, CRLF, in a quote or a list): what follows
        // is read outside it, an indented fence or comment as its paragraph's
        // text, and indented code as code.
        {"-\n\n  w1\n    ```\n    w2", "w1:text w2:text"},
        {"*\n\n  w1\n    ```\n    w2", "w1:text w2:text"},
        {"+\n\n  w1\n    <!--w2", "w1:text w2:text"},
        {"1.\n\n   w1\n     ```\n     w2", "w1:text w2:text"},
        {"1)\n\n   w1\n     <!--w2", "w1:text w2:text"},
        {"-   \n\n  w1\n    ```\n    w2", "w1:text w2:text"},
        {"-\r\n\r\n  w1\r\n    ```\r\n    w2", "w1:text w2:text"},
        {"> -\n>\n>   w1\n>     ```\n>     w2", "w1:text w2:text"},
        {"- w0\n  -\n\n    w1\n      ```\n      w2", "w0:text w1:text w2:text"},
        {"-\n\n  w1\n\n    w2", "w1:text w2:code"},
        {"> -\n>\n>     w1", "w1:code"},
        {"> 1.  \n>\n>     w1\n> w2", "w1:code w2:text"},
        {"- w0\n  -\n\n      w1", "w0:text w1:code"},
        {"-\n\n  - w1\n      ```\n      w2", "w1:text w2:code"},  // the list goes on
        {"`w1\n1.\n\t>\n\tw2`", "w1:code w2:code"},  // no item: the paragraph goes on
        // A list item ends a quote whose paragraph it would go on with lazily.
        {">`w1\n1.\n`", "w1:text"},
        {"> > `w1\n> *\n`", "w1:text"},
        {"> a\nb\n+\n\n    w1", "w1:code"},
        // One with blanks after its marker goes on with a paragraph all the
        // same, and so do the lines after it (md4c reads them as the item's).
        {"`\n1. \n\t\t<!--w1", "w1:text"},
        {"`\n1. \n\t\t<!w1>", "w1:html"},
        // A list marker inside an HTML block holds no item.
        {"<details\n- .\n\n  9\n    <!--w1", "w1:text"},
        {"-     w1\n  0\n    <!--w2", "w1:code w2:block"},  // code opened on the marker's line
        // A block opening four columns past an item's containers but before
        // its text ends the item's paragraph and the list: it is code.
        {"-    0\n    <!--w1\n    w2\n\nw3", "w1:code w2:code w3:text"},
        {"-    0\n    # w1", "w1:code"},
        {"1.   0\n    > w1", "w1:code"},
        {"- a\n  -    0\n      <div>w1", "w1:code"},
        {"-    0\n\n     b\n    ```w1", "w1:code"},
        {"-    0\n    - w1", "w1:text"},
        {"-    0\n    <b>w1", "w1:text"},
        // A fence or an HTML block that its quote or list item ends: the
        // next line is read anew (md4c closes the fence with it, passes over
        // a run of its character, and reads indented code as text).
        {">```\n```\nw1", "w1:code"},
        {">```\n\tw1", "w1:code"},
        {"1. ```\n```w1", "w1:code"},
        {"-\t```\n```w1", "w1:code"},
        {"1. ```\n`\nw1`", "w1:code"},
        {"1. ```\n   a\n```\nw1", "w1:code"},
        {"- a\n  ```\n```\nw1", "w1:code"},
        {"> - ```\n> ```\nw1", "w1:text"},
        {"- > ```\n>a\n\tw1", "w1:text"},
        {"1.   <!--\n    w1", "w1:code"},
        {"1.\n   <!--\n\n\tw1", "w1:text"},
        // Each reference definition is a block of its own: the line after
        // it opens a block, code where indented four columns past its
        // container's text (the definitions' own indentation aside), and
        // outside its quote or list item where it would go on lazily.
        {"[a]: /u\n    w1", "w1:code"},
        {"[a]: /u\n [b]: /v\n   [c]: /w\n    w1 {x}", "w1:code"},
        {"[a]: /u\n    [w1]: /v\n\nw2", "w1:code w2:text"},
        {"> [a]: /u\n>     w1", "w1:code"},
        {"- [a]: /u\n      w1", "w1:code"},
        {"- x\n\n   [a]: /u\n      w1", "w1:code"},
        {"- x\n\n   [a]: /u\n     w1", "w1:text"},
        {"[a]:\n  /u\n    w1", "w1:code"},
        {"[a\nb]: /u\n    w1", "w1:code"},
        {"> [a]: /u\n    w1", "w1:code"},
        {"[a]: /u\n   w1", "w1:text"},
        {"w0\n[a]: /u\n    w1", "w0:text w1:text"},
        {"[](x)\n    w1", "w1:text"},
        // A link's target follows a link's text; an autolink's scheme opens
        // with a letter; a comment opening before a code span's run wins.
        {"](`w1)`", "w1:code"},
        {"<)p:`>w1`", "w1:code"},
        // A run left as text in a line opening with a fence's run: no fence.
        {"[`\n```9` w1\n`", "w1:text"},
        {")<!--\nw1`-->`", "w1:html"},
        // A run md4c read from inside a comment is hidden before the runs
        // after it are judged: they pair as the site's reader pairs them.
        {"``<!--`--/-->`w1[](`)`>`<w2>`", "w1:code w2:html"},
        // A comment md4c leaves as text ends, to the site's reader, at the
        // first "-->" not inside a "--->", even after an autolink.
        {"r<!----->w1-->", "w1:html"},
        {"w<!--w1--->", "w1:text"},
        {"w<!-- w1 ---> w2 -->", "w1:html w2:html"},
        {"2<!----w3<tp:-->", "w3:html"},
        // Each such comment of a block is one, "--" inside included.
        {"x <!-- -- w1 --> w2 <!-- -- w3 -->", "w1:html w2:text w3:html"},
        {"a <!--> w1 <!---> w2 <!-- w3 --- w4 -->", "w1:text w2:text w3:html w4:html"},
        {"a <!-- w1 ---> w2 <!-- -- w3 --> w4 <!-->", "w1:html w2:html w3:html w4:text"},
        // A comment's or a fence's line indented four columns past a
        // paragraph goes on with it, and so do the lines after it; a block
        // that does interrupt the paragraph later is read as usual.
        {"1\n    <!-->\n    w1", "w1:text"},
        {"-\n5\n    <!--w1\n\n", "w1:text"},
        {"1\n    <!--\n    ```w1", "w1:text"},
        {"2\n    <!--\n<!-->\n    w1", "w1:code"},
        {"--\n\t<!--\n\n<!-->\n\tw1", "w1:code"},
        {"1\n    <!--\n<div\n5|w1\n-|-", "w1:block"},
        {"i\n    <!--\n<!--\n<div\t-->\n1\n|---\n<div w1", "w1:block"},
        {"y\n    <!--\n0|4\n-|-\n-->`w1\n\t`", "w1:text"},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(differential::word_classes(c.text), c.classes) << c.text;
}

TEST(MarkCodeBraces, CodeHoldingBracesIsShownAsWritten) {
    struct Case {
        const char* text;
        const char* marked;
    };
    // clang-format off
    const Case cases[] = {
        {"a `{{ x }}` b `{ {` `}}`", "a `{{ x }}`{v-pre} b `{ {` `}}`"},
        {"## La clave `{{ x }}`\n", "<div v-pre>\n\n## La clave `{{ x }}`\n</div>\n"},
        {"# T `{{ x }}` y `{{ y }}`\ntexto", "<div v-pre>\n\n# T `{{ x }}` y `{{ y }}`\n</div>\n\ntexto"},
        {"> ## `{{ x }}`", "> <div v-pre>\n>\n> ## `{{ x }}`\n> </div>\n"},
        {"- ## `{{ x }}`", "- ## `{{ x }}`{v-pre}"},
        {"```\n{{ x }}\n```\n", "```\n{{ x }}\n```\n"},  // the site keeps fenced blocks as written
        {"a\n\n    {{ x }}\nb\n", "a\n\n<div v-pre>\n\n    {{ x }}\n</div>\n\nb\n"},
        {"a\r\n\r\n    {{ x }}", "a\r\n\r\n<div v-pre>\r\n\r\n    {{ x }}\r\n</div>\r\n"},
        {"> a\n>\n>     {{ x }}\n\n", "> a\n>\n> <div v-pre>\n>\n>     {{ x }}\n> </div>\n\n"},
        {"- a\n\n      {{ x }}\n", "- a\n\n  <div v-pre>\n\n      {{ x }}\n  </div>\n"},
        {"-     {{ x }}\n", "-     {\u2060{ x }}\n"},
        // An empty item with a blank line after it holds nothing more: no fence here.
        {"-\n\n  a\n    ```\n    {{ x }}\n    ```\n", "-\n\n  a\n    ```\n    {{ x }}\n    ```{v-pre}\n"},
        {"> -\n>\n>     {{ x }}\n", "> -\n>\n> <div v-pre>\n>\n>     {{ x }}\n> </div>\n"},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(mark_code_braces(c.text), c.marked) << c.text;
}

TEST(RewriteProse, SegmentsExcludeLineEndingsAndCode) {
    std::vector<std::string> seen;
    auto marked = rewrite_prose("a`b`c`d\r\n```\nx\n```\ne\n", [&](std::string_view segment) {
        seen.emplace_back(segment);
        return "[" + std::string(segment) + "]";
    });
    EXPECT_EQ(marked, "[a]`b`[c`d]\r\n```\nx\n```\n[e]\n");
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "c`d", "e"}));
}

}  // namespace
}  // namespace zorv::util
