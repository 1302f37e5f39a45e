// The rewrites that keep a copied page's links, addresses and sources within
// what the site holds, whatever the text: each ends without a fault, and the
// sources rewrite leaves its own output as it is.
//
// The link and address rewrites run once, on the page as written. What they
// write (backticks of inline code, a link turned into text) may pair with a
// stray backtick or an unclosed comment of the text and so read differently
// a second time, so they are not asked to leave their own output alone.
#include <cstdlib>

#include "site/page_rewrite.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const zorv::site::CopiedPages pages{"wiki", {"notas/a", "notas/b c", "notas/C#", "otra/d", "index"}};
    static const zorv::site::PagePlace place{&pages, "notas/a"};
    const auto text = zorv::fuzz::text_of(data, size);
    (void)zorv::site::rewrite_relative_links(text, place);
    (void)zorv::site::quote_localhost_urls(text);
    // Sources are dropped from the tags a page keeps, after the stray "<" were escaped.
    const std::string sources = zorv::site::drop_relative_sources(zorv::site::escape_stray_lt(text));
    if (zorv::site::drop_relative_sources(sources) != sources) std::abort();
    return 0;
}
