#include "site/site_copy.hpp"

#include <gtest/gtest.h>

namespace zorv::site {
namespace {

TEST(SiteCopy, OrdersToImportFilesStayText) {
    struct Case {
        std::string_view text;
        std::string_view copied;
    };
    // clang-format off
    const Case cases[] = {
        {"<!--@include: ../../velmora-doc.toml-->\n",      "<!--\u2060@include: ../../velmora-doc.toml-->\n"},
        {"`<!-- @include: a.md -->` y ```\n<!--\n\t@include:b-->\n```\n",
         "`<!--\u2060 @include: a.md -->` y ```\n<!--\u2060\n\t@include:b-->\n```\n"},
        {"<!--\u3000@include: a-->",                          "<!--\u2060\u3000@include: a-->"},  // any white space
        {"<!-- nota -->\n<!-- @includes: a -->\n",          "<!-- nota -->\n<!-- @includes: a -->\n"},
        {"<<< ../../secret.txt\n",                          "<\u2060<< ../../secret.txt\n"},
        {"   <<< @/a.js\n> <<< b\n- <<< c\n1. <<< d\n[^1]: <<< e\n",
         "   <\u2060<< @/a.js\n> <\u2060<< b\n- <\u2060<< c\n1. <\u2060<< d\n[^1]: <\u2060<< e\n"},
        {"cat <<<\"$x\"\n    a <<< b\n",                    "cat <<<\"$x\"\n    a <<< b\n"},  // not a line's start
        {"a\r<<< b\r\n<<< c",                              "a\r<\u2060<< b\r\n<\u2060<< c"},  // "\r" ends a line too
        {"sin órdenes\n",                                   "sin órdenes\n"},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(keep_file_imports_as_text(std::string(c.text)), c.copied) << c.text;
}

}  // namespace
}  // namespace zorv::site
