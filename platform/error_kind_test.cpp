#include "platform/error.hpp"

#include <gtest/gtest.h>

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
        EXPECT_EQ(is_already_exists(c.error), c.already_exists);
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

}  // namespace
}  // namespace zorv::platform
