/*
 * Checks behavior found only on Windows: junctions count as links unless followed, the FILETIME
 * conversion around 1970 gives the expected seconds and nanoseconds, and devices are kind other.
 */
#include "platform/file_status.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include "tests/support/e2e.hpp"
#include "tests/support/special_files.hpp"

namespace zorv::platform {
namespace {

namespace fs = std::filesystem;

TEST(FileStatusWindowsTest, JunctionsAreLinks) {
    testing::TempDir tmp;
    fs::create_directory(tmp.path() / "destino");
    testing::write_text(tmp.path() / "destino" / "nota.md", "x");
    // make_junction returns the system error code, which is nonzero when no junction was made; in
    // that case the test is skipped rather than failed.
    if (const unsigned long error = testing::make_junction(tmp.path() / "cruce", tmp.path() / "destino")) {
        GTEST_SKIP() << "the system made no junction (FSCTL_SET_REPARSE_POINT fails with error " << error
                     << ", as in wine 8)";
    }
    EXPECT_EQ(file_status(tmp.path() / "cruce", Links::no_follow).kind, FileKind::link);
    EXPECT_EQ(file_status(tmp.path() / "cruce").kind, FileKind::folder);
    // A junction in a leading component is followed, so the file behind it is reached.
    EXPECT_EQ(file_status(tmp.path() / "cruce" / "nota.md").kind, FileKind::regular);
    // Not followed as the last component, followed on the way.
    try {
        // With no_follow the junction itself is the last component, and open_regular_file must
        // refuse it with an IoError.
        open_regular_file(tmp.path() / "cruce", Links::no_follow);
        FAIL() << "opened a junction";
    } catch (const IoError& e) {
        EXPECT_EQ(e.message(), "no es un archivo regular");
    }
    EXPECT_EQ(read_file(tmp.path() / "cruce" / "nota.md", Links::no_follow), "x");
}

TEST(FileStatusWindowsTest, ModificationTimeSizeAndNoPermissions) {
    testing::TempDir tmp;
    const fs::path file = tmp.path() / "fecha.txt";
    testing::write_text(file, "1234567");
    struct Case {
        ULONGLONG ticks;  // 100-nanosecond intervals since 1601
        std::int64_t seconds;
        std::int64_t nanoseconds;
    };
    const Case cases[] = {
        {116444736000000000ULL + 10000000000000000ULL + 1234567ULL, 1000000000, 123456700},
        {116444736000000000ULL, 0, 0},
        {116444736000000000ULL - 5000000ULL, -1, 500000000},  // half a second before 1970
    };
    // Case one: 10^16 ticks past the offset are 10^9 seconds, and the extra 1234567 ticks of 100
    // ns give 123456700 ns. Case three lands before 1970, so seconds drop to −1 while the
    // nanoseconds stay positive.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        const HANDLE handle =
            ::CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        // FILETIME holds the low 32 bits first, then the high ones.
        FILETIME time{static_cast<DWORD>(c.ticks & 0xFFFFFFFF), static_cast<DWORD>(c.ticks >> 32)};
        ASSERT_TRUE(::SetFileTime(handle, nullptr, nullptr, &time));
        ::CloseHandle(handle);
        const FileStatus status = file_status(file);
        EXPECT_EQ(status.modified_seconds, c.seconds);
        EXPECT_EQ(status.modified_nanoseconds, c.nanoseconds);
        EXPECT_EQ(status.size, 7u);
        EXPECT_EQ(status.permissions, 0u);
    }
}

TEST(FileStatusWindowsTest, DevicesAreOther) {
    testing::TempDir tmp;
    // NUL names a device even inside a folder, so GetFileType reports it as not on disk.
    EXPECT_EQ(file_status(tmp.path() / "NUL").kind, FileKind::other);
    EXPECT_EQ(file_status(tmp.path() / "falta" / "x").kind, FileKind::missing);
}

}  // namespace
}  // namespace zorv::platform
