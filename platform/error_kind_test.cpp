#include "platform/error.hpp"

#include <gtest/gtest.h>

#include <future>
#include <system_error>

#include "platform/fs.hpp"
#include "tests/support/e2e.hpp"

namespace zorv::platform {
namespace {

namespace fs = std::filesystem;

// The errors made for each failure are recognised as that failure and no
// other, whatever codes the system uses.
TEST(IoErrorKindTest, MadeErrorsAreRecognisedAsTheirOwnKindOnly) {
    struct Case {
        const char* name;
        IoError error;
        bool not_found, not_a_folder, already_exists;
    };
    const Case cases[] = {
        {"not found", not_found_error(), true, false, false},
        {"not a folder", not_a_folder_error(), false, true, false},
        {"already exists", already_exists_error(), false, false, true},
        {"custom", IoError::custom("otra cosa"), false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The system's code and text, as any other error of the system.
        if (c.not_found || c.not_a_folder || c.already_exists) {
            EXPECT_NE(c.error.os_error(), 0);
            EXPECT_EQ(c.error.message(), IoError(c.error.os_error()).message());
        }
        EXPECT_EQ(c.error.is_not_found(), c.not_found);
        EXPECT_EQ(is_not_a_folder(c.error), c.not_a_folder);
        EXPECT_EQ(c.error.os_error() == already_exists_error().os_error(), c.already_exists);
    }
}

// A path that goes on below a file is missing, as far as callers that take
// "nothing there" for an answer are concerned, on every system.
TEST(IoErrorKindTest, APathBelowAFileIsMissingOrNotAFolder) {
    testing::TempDir tmp;
    testing::write_text(tmp.path() / "file", "x");
    try {
        read_file(tmp.path() / "file" / "below");
        FAIL() << "read below a file";
    } catch (const IoError& e) {
        EXPECT_TRUE(e.is_not_found() || is_not_a_folder(e)) << e.message();
    }
}

// An error code of the standard library becomes the system's error of the
// same kind, whether the library gave an errno value (generic category) or
// the system's own code: never a number read in the other system's table.
TEST(IoErrorKindTest, ErrorCodesOfTheLibraryKeepTheirKind) {
    struct Case {
        const char* name;
        std::error_code code;
        bool not_found, not_a_folder, already_exists;
    };
    const Case cases[] = {
        {"errno: not found", std::make_error_code(std::errc::no_such_file_or_directory), true, false, false},
        {"errno: not a folder", std::make_error_code(std::errc::not_a_directory), false, true, false},
        {"errno: exists", std::make_error_code(std::errc::file_exists), false, false, true},
        {"system: not found", std::error_code(not_found_error().os_error(), std::system_category()), true, false,
         false},
        {"system: exists", std::error_code(already_exists_error().os_error(), std::system_category()), false, false,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const IoError error = io_error_of(c.code);
        EXPECT_EQ(error.is_not_found(), c.not_found) << error.message();
        EXPECT_EQ(is_not_a_folder(error), c.not_a_folder) << error.message();
        EXPECT_EQ(error.os_error() == already_exists_error().os_error(), c.already_exists) << error.message();
        EXPECT_EQ(error.message().find("desconocido"), std::string::npos) << error.message();
        EXPECT_THROW(throw_error_code(c.code), IoError);
    }
    // What stands for no system error keeps the library's own text.
    const IoError other = io_error_of(std::make_error_code(std::future_errc::no_state));
    EXPECT_EQ(other.os_error(), 0);
    EXPECT_EQ(other.message(), std::make_error_code(std::future_errc::no_state).message());
}

// The errors made for a folder read as a file and for a link where none may be
// followed are the system's own, with a text that names the problem.
TEST(IoErrorKindTest, FolderAndLinkErrorsHaveATextOfTheirOwn) {
    for (const IoError& error : {is_a_folder_error(), is_a_link_error()}) {
        EXPECT_NE(error.os_error(), 0);
        EXPECT_EQ(error.message().find("desconocido"), std::string::npos) << error.message();
    }
    EXPECT_NE(is_a_folder_error().message(), is_a_link_error().message());
}

// Reading a folder as a file fails with the error made for that.
TEST(IoErrorKindTest, ReadingAFolderGivesTheFolderError) {
    testing::TempDir tmp;
    try {
        read_file(tmp.path());
        FAIL() << "read a folder";
    } catch (const IoError& e) {
        EXPECT_EQ(e.message(), is_a_folder_error().message());
    }
}

// A copy replaces what is at the target, an earlier copy included, and a
// missing source is reported as missing with the target left as it was.
TEST(CopyFileTest, ReplacesAnEarlierCopyAndReportsAMissingSource) {
    testing::TempDir tmp;
    const fs::path source = tmp.path() / "a.md";
    const fs::path target = tmp.path() / "out" / "a.md";
    fs::create_directories(target.parent_path());
    testing::write_text(source, "uno\n");
    platform::copy_file(source, target);
    EXPECT_EQ(testing::read_text(target), "uno\n");
    testing::write_text(source, "dos\n");
    platform::copy_file(source, target);
    EXPECT_EQ(testing::read_text(target), "dos\n");
    try {
        platform::copy_file(tmp.path() / "missing.md", target);
        FAIL() << "copied a missing file";
    } catch (const IoError& e) {
        EXPECT_TRUE(e.is_not_found()) << e.message();
    }
    EXPECT_EQ(testing::read_text(target), "dos\n");
}

}  // namespace
}  // namespace zorv::platform
