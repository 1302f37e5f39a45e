#include "site/address_guard.hpp"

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
        {"/repo/docs", "const docs = \"/repo/docs\"\n"},
        {"/r/a\"; require('x'); \"/docs", "const docs = \"/r/a\\\"; require('x'); \\\"/docs\"\n"},
        {"/r/a\\\n//b", "const docs = \"/r/a\\\\\\n//b\"\n"},
        {"/r/a\u2028b", "const docs = \"/r/a\u2028b\"\n"},
    };
    for (const auto& c : cases) {
        const std::string script = address_guard_script(c.folder);
        EXPECT_NE(script.find(c.line), std::string::npos) << c.folder << "\n" << script.substr(0, 300);
        // The folder is named once, on its own line.
        EXPECT_EQ(script.find("const docs"), script.rfind("const docs")) << c.folder;
    }
}

}  // namespace
}  // namespace zorv::site
