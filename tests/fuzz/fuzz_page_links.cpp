// The rewrites that keep a copied page's links, addresses and sources within
// what the site holds: each one leaves its own output as it is (a link it
// kept leads to a page held, one it turned into text stays text), whatever
// the text.
#include <cstdlib>

#include "site/page_rewrite.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const zorv::site::CopiedPages pages{"wiki", {"notas/a", "notas/b c", "notas/C#", "otra/d", "index"}};
    static const zorv::site::PagePlace place{&pages, "notas/a"};
    const auto text = zorv::fuzz::text_of(data, size);
    const std::string links = zorv::site::rewrite_relative_links(text, place);
    if (zorv::site::rewrite_relative_links(links, place) != links) std::abort();
    const std::string quoted = zorv::site::quote_localhost_urls(text);
    if (zorv::site::quote_localhost_urls(quoted) != quoted) std::abort();
    // Sources are dropped from the tags a page keeps, after the stray "<" were escaped.
    const std::string sources = zorv::site::drop_relative_sources(zorv::site::escape_stray_lt(text));
    if (zorv::site::drop_relative_sources(sources) != sources) std::abort();
    return 0;
}
