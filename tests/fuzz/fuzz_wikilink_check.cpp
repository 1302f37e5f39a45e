// The wikilinks `zorv check` looks up in a note's body are the ones the site
// copy turns into links, whatever the text: the same targets, each once, in
// the same order.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "knowledge/validate.hpp"
#include "site/page_rewrite.hpp"
#include "tests/fuzz/fuzz_support.hpp"
#include "util/utf8_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = zorv::fuzz::text_of(data, size);
    // The body alone: the copy leaves a front matter block as it is.
    if (zorv::util::without_byte_order_marks(text).starts_with("---")) return 0;
    std::vector<std::string> targets;
    for (const auto& link : zorv::knowledge::extract_wikilinks(text)) {
        const std::string_view raw = link;
        const std::string_view target = zorv::util::trim_unicode_ws(raw.substr(0, raw.find('|')));
        if (std::find(targets.begin(), targets.end(), target) == targets.end()) targets.emplace_back(target);
    }
    std::vector<std::string> unresolved;
    (void)zorv::site::rewrite_wiki_page(text, {}, unresolved);
    if (targets != unresolved) std::abort();
    return 0;
}
