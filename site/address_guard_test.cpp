#include "site/address_guard.hpp"

#include "platform/path_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zorv::site {
namespace {

// The docs folder is written into the guard as a JavaScript string: no name
// of a folder can end it and become code.
TEST(AddressGuard, TheDocsFolderIsAStringWhateverItsName) {
    const struct {
        const char* folder;
        const char* line;
    } cases[] = {
        // No "/" in them: on Windows a path's "/" is written "\\".
        {"docs", "const docs = \"docs\"\n"},
        {"a\"; require('x'); \"b", "const docs = \"a\\\"; require('x'); \\\"b\"\n"},
        {"a\\\nb", "const docs = \"a\\\\\\nb\"\n"},
        {"a\xE2\x80\xA8"
         "b",
         "const docs = \"a\xE2\x80\xA8"
         "b\"\n"},  // U+2028
    };
    for (const auto& c : cases) {
        const std::string script = address_guard_script(platform::path_from_utf8(c.folder));
        EXPECT_NE(script.find(c.line), std::string::npos) << c.folder << "\n" << script.substr(0, 300);
        // The folder is named once, on its own line.
        EXPECT_EQ(script.find("const docs"), script.rfind("const docs")) << c.folder;
    }
}

}  // namespace
}  // namespace zorv::site
