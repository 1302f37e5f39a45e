// The page path the site gives a note: it holds nothing the site cannot
// serve, no name the site reads apart (an extension its build takes off or
// takes for a file's, "index" and "md" opening a name), keeps the names
// apart where the note's path does, and reads back to the note's path, so
// two notes never share a page.
#include <cstdlib>

#include "tests/fuzz/fuzz_support.hpp"
#include "util/url_text.hpp"

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path(reinterpret_cast<const char*>(data), size);
    const std::string page = zorv::util::site_page_path(path);
    std::string back;
    bool name_start = true;
    for (std::size_t i = 0; i < page.size(); ++i) {
        const auto c = static_cast<unsigned char>(page[i]);
        const bool unservable =
            c < 0x20 || c == 0x7F || c == '#' || c == '%' || c == '?' || c == '[' || c == ']' || c == '\\';
        if (unservable || (name_start && c == '.')) std::abort();
        name_start = c == '/';
        if (c != '~') {
            back += page[i];
            continue;
        }
        if (i + 2 >= page.size() || hex_value(page[i + 1]) < 0 || hex_value(page[i + 2]) < 0) std::abort();
        back += static_cast<char>(hex_value(page[i + 1]) * 16 + hex_value(page[i + 2]));
        i += 2;
    }
    if (back != path) std::abort();
    if (!zorv::fuzz::read_whole_by_the_site(page)) std::abort();
    return 0;
}
