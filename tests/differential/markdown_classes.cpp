// Reads Markdown texts separated by NUL bytes from standard input and prints,
// for each one, the line of word_classes: how the site copy's reader classes
// each word "w<digits>" of it. The differential test compares these lines
// with markdown-it's (markdown_it_classes.mjs).
#include <cstddef>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "tests/differential/word_classes.hpp"

int main() {
    std::string all((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        std::cout << zorv::differential::word_classes(std::string_view(all).substr(start, end - start)) << '\n';
        start = end + 1;
    }
    return 0;
}
