#include "platform/file_name.hpp"

#include <gtest/gtest.h>

#include "platform/os.hpp"

namespace zorv::platform {
namespace {

TEST(ReservedFileName, WindowsDeviceNamesNamesEndingInASpaceOrADotAndRefusedCharacters) {
    // clang-format off
    struct Case {
        const char* name;
        bool reserved;
    } cases[] = {
        {"con", true}, {"CON", true}, {"Con.md", true}, {"aux.tar.gz", true}, {"nul .txt", true},
        {"prn", true}, {"com1", true}, {"LPT9.log", true}, {"com\xC2\xB9", true}, {"lpt\xC2\xB3.md", true},
        {"carpeta ", true}, {"nota.", true}, {"con ", true},
        {"com0", false}, {"com10", false}, {"lpt", false}, {"console", false}, {"con-1.md", false},
        {"pregunta-con.md", false}, {"aux_", false}, {".con", false}, {"a.con", false}, {"conó", false},
        {".", false}, {"..", false}, {"", false}, {"nota.md", false}, {" nota", false},
        // Characters the system refuses inside a name, wherever they stand.
        {"q?.md", true}, {"st*r.md", true}, {"a|b.md", true}, {"lt<.md", true}, {"gt>", true},
        {"dq\".md", true}, {"back\\slash.md", true}, {"col:on.md", true}, {"dir?", true},
        {"tab\t.md", true}, {"nl\n.md", true}, {"cr\r", true}, {"\x01", true}, {"us\x1F.md", true},
        {"?", true}, {"*", true},
        // What the system takes: other punctuation, DEL, accented letters, the
        // private-use letters that stand for refused characters elsewhere (U+F03F).
        {"a+b,c;d=e[f]g.md", false}, {"del\x7F.md", false}, {"ñandú.md", false}, {"\xEF\x80\xBF.md", false},
        {"pregunta.md", false}, {"a'b`c~d.md", false},
    };
    // clang-format on
    const bool windows = current_os() == OsKind::Windows;
    for (const auto& c : cases) {
        EXPECT_EQ(is_windows_reserved_file_name(c.name), c.reserved) << c.name;
        EXPECT_EQ(is_reserved_file_name(c.name), windows && c.reserved) << c.name;
    }
}

}  // namespace
}  // namespace zorv::platform
