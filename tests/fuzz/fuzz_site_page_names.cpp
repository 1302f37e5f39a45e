// The page names the site gives a set of notes (one path a line; a line
// starting with "!" names a page of the docs folder instead): no two
// published notes share a module name of the site's build, nor one with a
// page of the docs folder; a note whose name no other note's and no docs
// page's meets keeps util::site_page_path, and so does one note of every
// group of notes that meet where no docs page holds their module name,
// unless that name is too long for the build's files, which then every
// page's fits (where the longest name leaves room for a short one);
// every note left out names one published in its place or the docs page,
// the names hold only what the site serves and no name it reads apart
// (tests/fuzz/fuzz_support.hpp), and each note gets the same
// name whatever order the notes come in.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_support.hpp"
#include "util/site_pages.hpp"
#include "util/url_text.hpp"

namespace {

bool servable(const std::string& page) {
    bool name_start = true;
    for (char ch : page) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F || c == '#' || c == '%' || c == '?' || c == '[' || c == ']' || c == '\\')
            return false;
        if (name_start && c == '.') return false;
        name_start = c == '/';
    }
    return zorv::fuzz::read_whole_by_the_site(page);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = zorv::fuzz::text_of(data, size);
    if (text.empty()) return 0;
    // The first byte picks how long a name may be, so that strict forms
    // that do not fit are reached too.
    const auto first = static_cast<unsigned char>(text[0]);
    const std::size_t max_name = first % 2 == 0 ? 255 : 8 + first % 32;
    std::vector<std::string> paths;
    std::vector<std::string> docs_pages;
    std::set<std::string> seen;
    std::size_t start = 1;
    while (start <= text.size() && paths.size() < 64) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string path(text.substr(start, end - start));
        if (path.starts_with('!')) {
            docs_pages.push_back(path.substr(1) + ".md");
        } else if (seen.insert(path).second) {
            paths.push_back(std::move(path));
        }
        start = end + 1;
    }
    const auto taken = zorv::util::site_modules_of(docs_pages);

    const zorv::util::SitePageNames names = zorv::util::site_page_names("wiki", paths, max_name, taken);
    if (names.pages.size() != paths.size()) std::abort();
    auto module_of = [](const std::string& page) { return zorv::util::site_module_name("wiki/" + page + ".md"); };
    // The longest name the build writes for a page: its module name, a hash
    // and ".lean.js"; a short name is "~~" and 8 digits.
    auto fits = [&](const std::string& page) { return ("wiki/" + page + ".md").size() + 17 <= max_name; };
    const bool shortens = fits(std::string(10, '~'));
    std::map<std::string, int> plain_modules;
    for (const auto& path : paths) ++plain_modules[module_of(zorv::util::site_page_path(path))];
    std::set<std::string> modules;
    std::set<std::size_t> dropped;
    for (const auto& [left, kept] : names.left_out) {
        if (names.pages[left] || !names.pages[kept] || !dropped.insert(left).second) std::abort();
    }
    for (const auto& [left, page] : names.left_out_by_taken) {
        if (names.pages[left] || !dropped.insert(left).second) std::abort();
        if (std::find(docs_pages.begin(), docs_pages.end(), page) == docs_pages.end()) std::abort();
    }
    std::map<std::string, int> kept_plain;  // plain module -> notes that kept their plain name
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const auto& page = names.pages[i];
        if (!page) {
            if (!dropped.contains(i)) std::abort();
            continue;
        }
        if (!servable(*page)) std::abort();
        if (shortens && !fits(*page)) std::abort();
        const std::string module = module_of(*page);
        if (!modules.insert(module).second || taken.contains(module)) std::abort();
        const std::string plain = zorv::util::site_page_path(paths[i]);
        if (*page == plain) ++kept_plain[module];
        // A name too long for the build's files is shortened.
        if (shortens && !fits(plain)) continue;
        if (plain_modules[module_of(plain)] == 1 && !taken.contains(module_of(plain)) && *page != plain) std::abort();
    }
    // Where a note's plain name is too long, its group's may have been the
    // one kept, and shortened.
    std::set<std::string> too_long;
    for (const auto& path : paths) {
        const std::string plain = zorv::util::site_page_path(path);
        if (shortens && !fits(plain)) too_long.insert(module_of(plain));
    }
    for (const auto& [module, count] : plain_modules) {
        if (kept_plain[module] > 1) std::abort();
        if (!taken.contains(module) && kept_plain[module] != 1 && !too_long.contains(module)) std::abort();
    }

    std::vector<std::string> reversed(paths.rbegin(), paths.rend());
    const zorv::util::SitePageNames again = zorv::util::site_page_names("wiki", reversed, max_name, taken);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (again.pages[paths.size() - 1 - i] != names.pages[i]) std::abort();
    }
    return 0;
}
