#include "platform/file_name.hpp"

#include <gtest/gtest.h>

#include "platform/os.hpp"

namespace zorv::platform {
namespace {

TEST(ReservedFileName, WindowsDeviceNamesAndNamesEndingInASpaceOrADot) {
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
