// A project's name as the site writes it into a heading: plain text that no
// Markdown reader finds code, a comment, a tag, a reference or a template
// expression in, that reads back as the name, and that the rewrite of the
// site's pages leaves as it is.
#include <cctype>
#include <string>
#include <string_view>

#include "site/page_rewrite.hpp"
#include "site/scaffold.hpp"
#include "tests/fuzz/fuzz_support.hpp"
#include "util/markdown_text.hpp"
#include "util/text_escape.hpp"
#include "util/utf8_text.hpp"

namespace {

void check(bool holds) {
    if (!holds) __builtin_trap();
}

bool is_ascii_punct(char c) {
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

// Reads the text back as a Markdown reader does: a backslash before ASCII
// punctuation escapes it, the character references the escape writes stand
// for their characters. Checks that no mark a reader acts on stands bare.
std::string read_back(std::string_view out) {
    std::string text;
    for (std::size_t i = 0; i < out.size();) {
        const char c = out[i];
        if (c == '\\' && i + 1 < out.size() && is_ascii_punct(out[i + 1])) {
            text += out[i + 1];
            i += 2;
            continue;
        }
        check(c != '<' && c != '{' && c != '[' && c != ']' && c != '`' && c != '*' && c != '\\');
        // "_" only inside a word, where it makes no emphasis.
        if (c == '_')
            check(i > 0 && i + 1 < out.size() && std::isalnum(static_cast<unsigned char>(out[i - 1])) &&
                  std::isalnum(static_cast<unsigned char>(out[i + 1])));
        if (c == '&') {
            bool read = false;
            for (const auto& [reference, shown] : {std::pair<std::string_view, char>{"&lt;", '<'},
                                                   {"&#123;", '{'},
                                                   {"&amp;", '&'},
                                                   {"&#58;", ':'},
                                                   {"&#59;", ';'}}) {
                if (out.substr(i).starts_with(reference)) {
                    text += shown;
                    i += reference.size();
                    read = true;
                    break;
                }
            }
            if (read) continue;
        }
        text += c;
        ++i;
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = zorv::fuzz::text_of(data, size);
    const std::string name = zorv::util::escape_control_and_zero_width_chars(input);
    const std::string literal = zorv::util::markdown_literal_text(name);
    check(zorv::util::is_valid_utf8(literal));
    check(read_back(literal) == name);
    for (const auto& part : zorv::util::markdown_parts("# " + literal))
        check(part.kind == zorv::util::MarkdownPartKind::Prose || part.kind == zorv::util::MarkdownPartKind::Other);
    check(zorv::site::home_heading(input) ==
          zorv::site::guard_page_text("# " + literal, zorv::site::PageGuard::Region));
    return 0;
}
