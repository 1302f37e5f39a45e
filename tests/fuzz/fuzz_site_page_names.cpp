// The page names the site gives a set of notes (one path a line): no two
// published notes share a module name of the site's build, a note whose
// name no other note's meets keeps util::site_page_path, every note left out
// names one published in its place, the names hold only what the site serves,
// and each note gets the same name whatever order the notes come in.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_support.hpp"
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
    return true;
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
    std::set<std::string> seen;
    std::size_t start = 1;
    while (start <= text.size() && paths.size() < 64) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string path(text.substr(start, end - start));
        if (seen.insert(path).second) paths.push_back(std::move(path));
        start = end + 1;
    }

    const zorv::util::SitePageNames names = zorv::util::site_page_names("wiki", paths, max_name);
    if (names.pages.size() != paths.size()) std::abort();
    std::map<std::string, int> plain_modules;
    for (const auto& path : paths)
        ++plain_modules[zorv::util::site_module_name("wiki/" + zorv::util::site_page_path(path) + ".md")];
    std::set<std::string> modules;
    std::set<std::size_t> dropped;
    for (const auto& [left, kept] : names.left_out) {
        if (names.pages[left] || !names.pages[kept] || !dropped.insert(left).second) std::abort();
    }
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const auto& page = names.pages[i];
        if (!page) {
            if (!dropped.contains(i)) std::abort();
            continue;
        }
        if (!servable(*page)) std::abort();
        if (!modules.insert(zorv::util::site_module_name("wiki/" + *page + ".md")).second) std::abort();
        const std::string plain = zorv::util::site_page_path(paths[i]);
        if (plain_modules[zorv::util::site_module_name("wiki/" + plain + ".md")] == 1 && *page != plain) std::abort();
    }

    std::vector<std::string> reversed(paths.rbegin(), paths.rend());
    const zorv::util::SitePageNames again = zorv::util::site_page_names("wiki", reversed, max_name);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (again.pages[paths.size() - 1 - i] != names.pages[i]) std::abort();
    }
    return 0;
}
