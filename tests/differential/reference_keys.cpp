// Reads reference labels separated by NUL bytes from standard input and
// prints, for each one, the hexadecimal bytes of its key as the site copy
// matches labels (util::reference_label_key), a line each. The differential
// test compares which labels share a key with markdown-it's keys
// (markdown_it_references.mjs).
#include <cstddef>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "util/markdown_text.hpp"

int main() {
    std::string all((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    std::size_t start = 0;
    static constexpr char kDigits[] = "0123456789abcdef";
    while (start < all.size()) {
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        std::string line;
        for (const char c : zorv::util::reference_label_key(std::string_view(all).substr(start, end - start))) {
            const auto byte = static_cast<unsigned char>(c);
            line += kDigits[byte >> 4];
            line += kDigits[byte & 15];
        }
        std::cout << line << '\n';
        start = end + 1;
    }
    return 0;
}
