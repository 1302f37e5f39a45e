// The rewrites that keep a copied page's links, addresses and sources within
// what the site holds, whatever the text: each ends without a fault, and the
// sources rewrite leaves its own output as it is. The readers of the site's
// configuration and of a page's references, and the rule the copy and the
// build's guard keep on an image's address and a srcset, end without a
// fault too.
//
// Absolute targets are judged against a site of a few pages: a target that
// is kept, or led to a page's served name, is kept as it is when judged
// again, as a link and as an image alike.
//
// The link and address rewrites run once, on the page as written. What they
// write (backticks of inline code, a link turned into text) may pair with a
// stray backtick or an unclosed comment of the text and so read differently
// a second time, so they are not asked to leave their own output alone.
#include <cstdlib>

#include "site/page_rewrite.hpp"
#include "site/served_links.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace {

// A site whose docs folder does not exist: only its pages are served.
zorv::site::ServedSite fuzz_site() {
    zorv::site::ServedSite site;
    site.docs = "/nonexistent-zorv-fuzz-docs";
    site.pages = {"index", "guides/intro", "guides/index", "estado", "a b"};
    zorv::site::add_copied_pages(site, "wiki", {"notas/a", "notas/b c", "notas/C#", "Q+A", "index", "fuera"},
                                 {"notas/a", "notas/b c", "notas/C~23", "~51~2B~41", "index", std::nullopt});
    return site;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const zorv::site::CopiedPages pages{"wiki", {"notas/a", "notas/b c", "notas/C#", "otra/d", "index"}};
    static const zorv::site::ServedSite site = fuzz_site();
    static const zorv::site::PagePlace place{&pages, "notas/a", &site};
    const auto text = zorv::fuzz::text_of(data, size);
    (void)zorv::site::rewrite_relative_links(text, place);
    const std::string_view target = text.substr(0, text.find('\n'));
    if (target.starts_with('/')) {
        for (const bool image : {false, true}) {
            const auto judged = zorv::site::served_link_target(target, image, site);
            if (judged && zorv::site::served_link_target(*judged, image, site) != judged) std::abort();
        }
    }
    // A site's configuration and a page's uses of references, read from any
    // text: a pattern read without wildcards leaves out the page it names.
    for (const auto& pattern : zorv::site::site_config_pages(text).excluded) {
        if (pattern.find_first_of("*?") == std::string::npos && !zorv::site::excluded_by(pattern, pattern))
            std::abort();
        (void)zorv::site::excluded_by(pattern, target);
    }
    const auto uses = zorv::site::reference_uses(text);
    if ((zorv::site::reference_use(uses, target) & ~(zorv::site::kLinkUse | zorv::site::kImageUse)) != 0) std::abort();
    (void)zorv::site::leads_off_site(target);
    // The rule of the build's guard on an image's address and on a srcset.
    (void)zorv::site::site_loads_source(target, site);
    (void)zorv::site::site_loads_srcset(target, site);
    (void)zorv::site::quote_localhost_urls(text);
    // Sources are dropped from the tags a page keeps, after the stray "<" were escaped.
    const std::string sources = zorv::site::drop_relative_sources(zorv::site::escape_stray_lt(text), &site);
    if (zorv::site::drop_relative_sources(sources, &site) != sources) std::abort();
    return 0;
}
