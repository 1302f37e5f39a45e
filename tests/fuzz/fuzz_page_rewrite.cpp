// The rewrites of the pages copied into the site: wikilinks, relative links,
// "{{" and stray "<" of knowledge notes and OpenSpec pages, and the reading
// of Markdown code they rest on. Besides running clean, they must keep:
// - the parts of a text join back to it, and prose segments hold no line end;
// - "{{" escaping leaves every code part and comment byte for byte;
// - after the rewrites no tag left raw in prose is unclosed and no "{{" is
//   left in prose: reading the page again changes nothing.
#include <cstdlib>
#include <string>
#include <vector>

#include "site/page_rewrite.hpp"
#include "tests/fuzz/fuzz_support.hpp"
#include "util/markdown_text.hpp"

namespace {

std::vector<std::string> code_parts(std::string_view text) {
    std::vector<std::string> out;
    for (const auto& part : zorv::util::markdown_parts(text)) {
        if (part.kind != zorv::util::MarkdownPartKind::Prose && part.kind != zorv::util::MarkdownPartKind::Other) {
            out.emplace_back(part.text);
        }
    }
    return out;
}

void check(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto index = zorv::site::wiki_link_index(
        {"00-overview", "modules/auth", "modules/api/auth", "features/login", "glossary/token"});
    const auto text = zorv::fuzz::text_of(data, size);
    zorv::fuzz::expect_result_or_error([&] {
        std::string joined;
        for (const auto& part : zorv::util::markdown_parts(text)) {
            joined += part.text;
            check(!part.text.empty());
            if (part.kind == zorv::util::MarkdownPartKind::Prose) check(part.text.find('\n') == std::string::npos);
        }
        check(joined == text);

        check(code_parts(zorv::util::escape_mustache(text)) == code_parts(text));

        std::vector<std::string> unresolved;
        std::string page = zorv::site::convert_wikilinks(text, index, unresolved);
        page = zorv::site::rewrite_relative_links(page);
        page = zorv::util::escape_mustache(zorv::site::escape_stray_lt(zorv::util::escape_mustache(page)));
        check(zorv::site::escape_stray_lt(page) == page);
        check(zorv::util::escape_mustache(page) == page);
        zorv::util::mark_code_braces(page);

        zorv::site::rewrite_wiki_page(text, index, unresolved);
        zorv::site::rewrite_spec_page(text);
    });
    return 0;
}
