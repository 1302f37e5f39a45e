/*
 * Checks on Windows that an IoError made from a Windows code keeps that code, counts only the file
 * and path variants as not found, and has the message "<system text> (os error N)". It also checks
 * that IoError::last() takes the thread's last error.
 */
#include "platform/error.hpp"

#include <windows.h>

#include <gtest/gtest.h>

namespace zorv::platform {
namespace {

TEST(IoErrorWindowsTest, SystemTextWithTheCode) {
    struct Case {
        DWORD code;
        bool not_found;
    };
    const Case cases[] = {
        {ERROR_FILE_NOT_FOUND, true},
        {ERROR_PATH_NOT_FOUND, true},
        {ERROR_ACCESS_DENIED, false},
        {ERROR_SHARING_VIOLATION, false},
    };
    for (const auto& c : cases) {
        const IoError error(static_cast<int>(c.code));
        SCOPED_TRACE(error.message());
        EXPECT_EQ(error.is_not_found(), c.not_found);
        EXPECT_EQ(error.os_error(), static_cast<int>(c.code));
        const std::string suffix = " (os error " + std::to_string(c.code) + ")";
        // ASSERT ends this case when the suffix is missing, so the cut below always drops exactly
        // the suffix.
        ASSERT_TRUE(error.message().ends_with(suffix));
        // The system's own text, on one line, before the code.
        const std::string text = error.message().substr(0, error.message().size() - suffix.size());
        EXPECT_FALSE(text.empty());
        // system_text strips the trailing line break and spaces, so the text keeps neither.
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
        EXPECT_NE(text.back(), ' ');
    }
}

TEST(IoErrorWindowsTest, LastIsTheThreadsLastError) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_EQ(IoError::last().os_error(), static_cast<int>(ERROR_ACCESS_DENIED));
    ::SetLastError(ERROR_PATH_NOT_FOUND);
    try {
        throw_errno();
    } catch (const IoError& e) {
        // ERROR_PATH_NOT_FOUND counts as not found, like ERROR_FILE_NOT_FOUND, in
        // error_steps::is_failure.
        EXPECT_TRUE(e.is_not_found());
    }
}

}  // namespace
}  // namespace zorv::platform
