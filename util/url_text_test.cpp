#include "util/url_text.hpp"

#include <gtest/gtest.h>

namespace zorv::util {
namespace {

TEST(UrlText, PercentEncodePath) {
    struct Case {
        std::string_view path;
        std::string_view encoded;
    };
    const Case cases[] = {
        {"notas/plain-name_1.md", "notas/plain-name_1.md"},
        {"f x.md", "f%20x.md"},
        {"f%20x.md", "f%2520x.md"},
        {"a#b?c.md", "a%23b%3Fc.md"},
        {"a(b).md", "a%28b%29.md"},
        {"x)](javascript:alert(1)", "x%29]%28javascript:alert%281%29"},
        {"línea\nnueva\t\x7f.md", "línea%0Anueva%09%7F.md"},
        {"a\\b.md", "a%5Cb.md"},
        {"ñandú/日本.md", "ñandú/日本.md"},
        {std::string_view("a\0b", 3), "a%00b"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(percent_encode_path(c.path), c.encoded) << c.path;
}

}  // namespace
}  // namespace zorv::util
