// The rewrites of the pages copied into the site: wikilinks, relative links and
// stray "<" of knowledge notes, and the OpenSpec pages.
#include "site/page_rewrite.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto index = zorv::site::wiki_link_index(
        {"00-overview", "modules/auth", "modules/api/auth", "features/login", "glossary/token"});
    const auto text = zorv::fuzz::text_of(data, size);
    zorv::fuzz::expect_result_or_error([&] {
        std::vector<std::string> unresolved;
        zorv::site::rewrite_wiki_page(text, index, unresolved);
        zorv::site::rewrite_spec_page(text);
        zorv::site::convert_wikilinks(text, index, unresolved);
        zorv::site::rewrite_relative_links(text);
        zorv::site::escape_stray_lt(text);
    });
    return 0;
}
