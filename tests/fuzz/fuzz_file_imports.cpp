// The last step of every copied page, which keeps VitePress's orders to put
// another file into a page ("<!--@include: path-->", a "<<< path" line) as
// text: it only ever adds word joiners (U+2060), no line (ended by "\n" or a
// lone "\r", as markdown-it reads it) opens with "<<<"
// behind indentation, quote or list markers, no "<!--" is followed by white
// space and "@include:", and a second pass changes nothing.
#include <cstdlib>
#include <string>

#include "site/page_rewrite.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace {

std::string without_joiners(std::string text) {
    const std::string joiner = "\u2060";
    for (std::size_t at = text.find(joiner); at != std::string::npos; at = text.find(joiner, at))
        text.erase(at, joiner.size());
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(zorv::fuzz::text_of(data, size));
    const std::string kept = zorv::site::keep_file_imports_as_text(text);
    if (without_joiners(kept) != without_joiners(text)) std::abort();
    if (zorv::site::keep_file_imports_as_text(kept) != kept) std::abort();
    std::size_t line = 0;
    while (line <= kept.size()) {
        std::size_t end = kept.find_first_of("\r\n", line);
        if (end == std::string::npos) end = kept.size();
        const std::string_view row = std::string_view(kept).substr(line, end - line);
        const std::size_t start = row.find_first_not_of(" \t>-*+0123456789.)");
        if (start != std::string_view::npos && row.substr(start).starts_with("<<<")) std::abort();
        line = end + 1;
    }
    for (std::size_t at = kept.find("<!--"); at != std::string::npos; at = kept.find("<!--", at + 1)) {
        const std::size_t next = kept.find_first_not_of(" \t\r\n\f\v", at + 4);
        if (next != std::string::npos && std::string_view(kept).substr(next).starts_with("@include:")) std::abort();
    }
    return 0;
}
