// Reads texts separated by NUL bytes from standard input and writes each one,
// as it is (not rewritten) but guarded as the site guards a page, to
// OUT/g<number>.md: the differential test then shows that the guard alone
// keeps the page's template compiler from compiling any of it.
#include <cstddef>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "site/page_rewrite.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: zorv_guard_pages OUT < texts\n";
        return 2;
    }
    const std::string all((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    std::size_t start = 0;
    for (std::size_t number = 0; start < all.size(); ++number) {
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        const std::string page =
            zorv::site::guard_page_text(std::string_view(all).substr(start, end - start), zorv::site::PageGuard::Page);
        std::ofstream out(std::string(argv[1]) + "/g" + std::to_string(number) + ".md", std::ios::binary);
        out << page;
        if (!out) {
            std::cerr << "zorv_guard_pages: no se pudo escribir en " << argv[1] << '\n';
            return 1;
        }
        start = end + 1;
    }
    return 0;
}
