#include "platform/path_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zorv::platform {
namespace {

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// Each kind of path has one spelling: a whole path the system's separators
// throughout, a relative one "/". On Linux every text is the path's bytes.
TEST(PathTextTest, OneSpellingPerKind) {
    struct Case {
        std::string text;     // as a joined text may build it
        std::string whole;    // shown_utf8_of on Windows
        std::string generic;  // generic_utf8_of on Windows
    };
    const Case cases[] = {
        {"Z:/tmp/proyecto ñandú/knowledge/findings/T-003.md", "Z:\\tmp\\proyecto ñandú\\knowledge\\findings\\T-003.md",
         "Z:/tmp/proyecto ñandú/knowledge/findings/T-003.md"},
        {"Z:\\tmp\\repo\\knowledge/módulo.md", "Z:\\tmp\\repo\\knowledge\\módulo.md",
         "Z:/tmp/repo/knowledge/módulo.md"},
        {"knowledge\\modules/módulo.md", "knowledge/modules/módulo.md", "knowledge/modules/módulo.md"},
        {"src/a.py", "src/a.py", "src/a.py"},
    };
    for (const auto& c : cases) {
        const auto path = path_from_utf8(c.text);
        EXPECT_EQ(shown_utf8_of(path), kWindows ? c.whole : c.text) << c.text;
        EXPECT_EQ(generic_utf8_of(path), kWindows ? c.generic : c.text) << c.text;
        if (path.has_root_path()) {
            EXPECT_EQ(utf8_of(path), shown_utf8_of(path)) << c.text;
            EXPECT_EQ(native_separators(c.text), shown_utf8_of(path)) << c.text;
        }
    }
}

// What older versions stored with "/" reads back as the whole path written
// today; on Linux a backslash is part of a name and stays.
TEST(PathTextTest, NativeSeparatorsOfStoredTexts) {
    EXPECT_EQ(native_separators("Z:/tmp/fd"), kWindows ? "Z:\\tmp\\fd" : "Z:/tmp/fd");
    EXPECT_EQ(native_separators("Z:\\tmp\\fd"), "Z:\\tmp\\fd");
    EXPECT_EQ(native_separators("/tmp/a\\b"), kWindows ? "\\tmp\\a\\b" : "/tmp/a\\b");
    EXPECT_EQ(native_separators(""), "");
}

// Paths written in files by a person or an agent: on Windows "\" separates
// as "/" does, on Linux it is part of a name.
TEST(PathTextTest, GenericSeparatorsOfWrittenPaths) {
    EXPECT_EQ(generic_separators("src\\main.rs"), kWindows ? "src/main.rs" : "src\\main.rs");
    EXPECT_EQ(generic_separators("src\\sub/a.rs:3-4"), kWindows ? "src/sub/a.rs:3-4" : "src\\sub/a.rs:3-4");
    EXPECT_EQ(generic_separators("C:\\src\\a.rs"), kWindows ? "C:/src/a.rs" : "C:\\src\\a.rs");
    EXPECT_EQ(generic_separators("src/main.rs"), "src/main.rs");
    EXPECT_EQ(generic_separators(""), "");
}

// A name as a listing gives it stays one name below its folder, even one
// that a path would read as a drive ("n:x.md", written by another system).
TEST(PathTextTest, ChildPathKeepsTheNameWhole) {
    struct Case {
        std::string folder;
        std::string name;
        std::string shown;  // on Windows; on Linux the folder, "/" and the name
    };
    const Case cases[] = {
        {"Z:\\tmp\\ñandú", "n:colon.md", "Z:\\tmp\\ñandú\\n:colon.md"},
        {"Z:\\tmp\\ñandú\\", "x:y", "Z:\\tmp\\ñandú\\x:y"},
        {"Z:/tmp/a", "b.md", "Z:\\tmp\\a\\b.md"},
        {"knowledge/modules", "n:colon.md", "knowledge/modules/n:colon.md"},
        {"Z:", "a", "Z:a"},
    };
    for (const auto& c : cases) {
        const auto child = child_path(path_from_utf8(c.folder), c.name);
        EXPECT_EQ(shown_utf8_of(child), kWindows ? c.shown : c.folder + (c.folder.ends_with('/') ? "" : "/") + c.name)
            << c.folder;
        EXPECT_EQ(utf8_of(child.filename()), c.name) << c.folder;
        if (kWindows) {
            EXPECT_EQ(child.root_name(), path_from_utf8(c.folder).root_name()) << c.folder;
        }
    }
}

}  // namespace
}  // namespace zorv::platform
