// Outside text shown on the terminal or put into one line of a generated
// page, and a note's title put into the text of its link: the escapes leave
// no character that ends a line or reorders what is shown, keep the joiners,
// and the title stays inside its one link and reads back as it was.
#include <algorithm>
#include <string>
#include <utility>
#include <string_view>

#include "tests/fuzz/fuzz_support.hpp"
#include "util/link_text.hpp"
#include "util/text_escape.hpp"
#include "util/utf8_text.hpp"

namespace {

using zorv::util::LinkSyntax;

void check(bool holds) {
    if (!holds) __builtin_trap();
}

bool is_shown_as_escape(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF || cp == 0x200E ||
           cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

bool is_joiner(char32_t cp) { return cp >= 0x200B && cp <= 0x200D; }

// Checks an escaped text: valid UTF-8, none of the escaped characters left
// (line feeds and tabs, and "\r" before "\n", when `lines`), and as many
// joiners as the input when `joiners` says they are kept, none otherwise.
// Names written into files escape the joiners and keep the byte order mark.
void check_escaped(std::string_view in, std::string_view out, bool lines, bool joiners) {
    check(zorv::util::is_valid_utf8(out));
    std::size_t joiners_in = 0;
    std::size_t joiners_out = 0;
    for (std::size_t i = 0; i < in.size();) {
        char32_t cp = 0;
        i += std::max<std::size_t>(zorv::util::utf8_decode(in, i, cp), 1);
        if (is_joiner(cp)) ++joiners_in;
    }
    for (std::size_t i = 0; i < out.size();) {
        char32_t cp = 0;
        const std::size_t at = i;
        i += std::max<std::size_t>(zorv::util::utf8_decode(out, i, cp), 1);
        const bool layout = lines && (cp == '\n' || cp == '\t' || (cp == '\r' && out.substr(at + 1, 1) == "\n"));
        const bool kept_mark = !joiners && cp == 0xFEFF;
        check(layout || kept_mark || (!is_shown_as_escape(cp) && (joiners || !is_joiner(cp))));
        if (is_joiner(cp)) ++joiners_out;
    }
    if (joiners && zorv::util::is_valid_utf8(in)) check(joiners_in == joiners_out);
}

std::size_t run_end(std::string_view text, std::size_t at) {
    while (at < text.size() && text[at] == '`') ++at;
    return at;
}

bool is_ascii_punct(char c) {
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

// Reads link text back as a Markdown reader does, for the marks that matter
// here: a backslash before punctuation escapes it, a run of backticks opens
// code closed by the next run of the same length. Checks that no bracket,
// no backtick that opens nothing and (with `lt`) no "<" stands unescaped
// outside code, and returns the text with our escapes undone.
std::string read_back(std::string_view out, LinkSyntax syntax, bool lt) {
    std::string text;
    std::size_t i = 0;
    while (i < out.size()) {
        const char c = out[i];
        if (c == '\\' && i + 1 < out.size() && is_ascii_punct(out[i + 1])) {
            const char next = out[i + 1];
            const bool ours =
                next == '\\' || (syntax == LinkSyntax::Markdown && (next == '[' || next == ']' || next == '`'));
            if (!ours) text += c;
            text += next;
            i += 2;
            continue;
        }
        if (c == '`') {
            const std::size_t end = run_end(out, i);
            std::size_t close = out.find('`', end);
            while (close != std::string_view::npos && run_end(out, close) - close != end - i) {
                close = out.find('`', run_end(out, close));
            }
            check(close != std::string_view::npos);  // a stray backtick is escaped
            const std::size_t stop = close + (end - i);
            text += out.substr(i, stop - i);
            i = stop;
            continue;
        }
        check(c != '[' && c != ']' && !(lt && c == '<'));
        if (c == '&') {
            bool matched = false;
            for (auto [entity, ch] :
                 {std::pair<std::string_view, char>{"&lt;", '<'}, {"&#91;", '['}, {"&#93;", ']'}, {"&#96;", '`'}}) {
                if (out.substr(i).starts_with(entity)) {
                    text += ch;
                    i += entity.size();
                    matched = true;
                    break;
                }
            }
            if (matched) continue;
        }
        text += c;
        ++i;
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = zorv::fuzz::text_of(data, size);
    const std::string line = zorv::util::escape_control_chars(input);
    check_escaped(input, line, false, true);
    check_escaped(input, zorv::util::escape_terminal_text(input), true, true);
    check_escaped(input, zorv::util::escape_control_and_zero_width_chars(input), false, false);

    // A title of one line; "&" is left as it is, so a title holding one may
    // read back as an entity.
    const bool reads_back = line.find('&') == std::string::npos;
    for (const bool lt : {false, true}) {
        // Without `lt` a "<" may open raw HTML ("<!x`>"), whose backticks
        // open no code; the reader above knows no HTML, so such a title is
        // read back only with `lt`.
        const bool readable = lt || line.find('<') == std::string::npos;
        const std::string markdown = zorv::util::link_text(line, LinkSyntax::Markdown, lt);
        if (readable) {
            const std::string back = read_back(markdown, LinkSyntax::Markdown, lt);
            check(!reads_back || back == line);
        }

        const std::string wikilink = zorv::util::link_text(line, LinkSyntax::Wikilink, lt);
        check(wikilink.find("[[") == std::string::npos && wikilink.find("]]") == std::string::npos);
        check(!wikilink.ends_with("]") && !wikilink.starts_with("["));
        if (readable) {
            const std::string back = read_back(wikilink, LinkSyntax::Wikilink, lt);
            check(!reads_back || back == line);
        }
    }
    return 0;
}
